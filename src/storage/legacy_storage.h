#pragma once

// Bringing in an older store (a `Storage` folder the user picks) and showing a
// path in the file manager.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::storage {

struct LegacyImportSummary {
    std::string message;
    std::string path;
};

// Copies the entries of `source` into `target` and answers how many. Entries
// merge into what is there; a file that exists on both sides with different
// content, or a file against a folder, refuses the import before anything is
// copied, so a current game folder is never replaced or deleted.
Result<std::size_t> import_legacy_dir_contents(std::filesystem::path const& source, std::filesystem::path const& target);

// The old store's `configs` go to the app data folder, its `mods` to the
// storage root. Game operations are held off while it copies.
Result<LegacyImportSummary> import_legacy_storage(StorageContext const& context, std::string const& source_path);

Result<void> open_path_in_file_manager(platform::Opener const& opener, std::string const& path);

}
