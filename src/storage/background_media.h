#pragma once

// The main page's background picture or video: a remote source the page loads
// itself, or a local file kept in "background-media" under the storage root
// under a content-derived name, and stored relative to that root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::storage {

inline constexpr char kBackgroundMediaDir[] = "background-media";

bool is_remote_media_source(std::string_view value);
std::string to_forward_slashes(std::string_view value);

// The form the settings file keeps (relative for media under the root).
std::string normalize_media_source(std::string_view storage_root, std::string_view value);
// The form the page uses (absolute, canonical when the file exists).
std::string normalize_media_path(std::string_view storage_root, std::string_view value);

// Copies a local file from outside the root into the managed folder and
// answers the form to store; nothing for no value.
Result<std::optional<std::string>> import_background_media(std::string_view storage_root,
    std::optional<std::string> const& value);

// The configured file, only when it lies inside the managed folder.
Result<std::filesystem::path> resolve_background_media_path(std::string_view storage_root, std::string_view value);

}
