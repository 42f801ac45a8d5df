#pragma once

// import-rules.json in the app data folder: every game's import and install
// rules in one file, read and written as a whole. Writers go through
// update_import_rules_file, which holds the file's process-wide lock from the
// read to the write, so two changes never lose one another; the file is
// replaced by rename, so it is never seen half-written. A damaged file is
// never replaced by a writer: the read fails and the error reaches the user.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/import_rules.h"
#include "storage/storage_root.h"

namespace korvel::storage {

inline constexpr std::string_view kImportRulesFileName = "import-rules.json";

Result<std::filesystem::path> import_rules_path(StorageContext const& context);

// A missing file is the empty record.
Result<model::ImportRulesFile> load_import_rules_file(StorageContext const& context);
Result<void> save_import_rules_file(StorageContext const& context, model::ImportRulesFile const& file);

// Read-change-write under the file's lock; nothing is written when `change` fails.
using ImportRulesChange = std::function<Result<void>(model::ImportRulesFile&)>;
Result<void> update_import_rules_file(StorageContext const& context, ImportRulesChange const& change);

// The game's stored rules (by exact id), else the default record.
Result<model::ImportInstallRules> get_import_rules(StorageContext const& context, std::string_view game_id);

}
