#pragma once

// The logs folder under the storage root (shown, opened, exported into a
// folder the user picks) and opening a web address or local path outside the
// program with the desktop's default handler.

#include <string>

#include "base/result.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

Result<std::string> get_log_dir_path(storage::StorageContext const& context);
Result<void> open_log_dir(storage::StorageContext const& context);

// Copies the files lying directly in the logs folder into
// <target>/korvel-logs-<seconds>.
Result<model::MessageResult> export_logs(storage::StorageContext const& context, std::string const& target_dir);

// Only http and https addresses and existing absolute paths are handed over,
// each as one argument of the opener: a page cannot start another program
// through a scheme handler or an option.
Result<void> open_external_target(platform::Opener const& opener, std::string const& target);

}
