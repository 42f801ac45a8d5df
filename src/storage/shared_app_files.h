#pragma once

// The files of the app data folder that all games share besides the settings,
// the registry and the import rules: how each mod is deployed
// (mod-install-modes.json) and which pak names deployments gave out
// (pak-assignments.json). Every korvel of the user may rewrite them, so each
// read-change-write holds the file's lock against other processes as well as
// other threads; the file is replaced by rename, so a plain read never sees it
// half-written and takes no lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::storage {

inline constexpr std::string_view kModInstallModesFileName = "mod-install-modes.json";
inline constexpr std::string_view kPakAssignmentsFileName = "pak-assignments.json";

enum class SharedAppFile { ModInstallModes,
    PakAssignments };

// <app data folder>/<file name>; the folder is created.
Result<std::filesystem::path> shared_app_file_path(StorageContext const& context, SharedAppFile file);

// None when the file is missing. Leading byte-order marks are dropped from the
// install modes; the pak assignments keep theirs, so that their reader treats
// such a file as unreadable.
Result<std::optional<std::string>> read_shared_app_file(StorageContext const& context, SharedAppFile file);

// `change` gets what read_shared_app_file would answer; nothing is written when it fails.
Result<void> update_shared_app_file(StorageContext const& context, SharedAppFile file, FileChange const& change);

}
