#pragma once

// The main page's background picture or video: a remote source the page loads
// itself, or a local file kept in "background-media" under the storage root
// under a content-derived name, and stored relative to that root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "platform/file_layer.h"

namespace korvel::storage {

inline constexpr char kBackgroundMediaDir[] = "background-media";

bool is_remote_media_source(std::string_view value);
std::string to_forward_slashes(std::string_view value);

// The form the settings file keeps (relative for media under the root).
std::string normalize_media_source(std::string_view storage_root, std::string_view value);
// The form the page uses (absolute, canonical when the file exists).
std::string normalize_media_path(std::string_view storage_root, std::string_view value);

// The one text for a file that may not be a background: only pictures (PNG,
// JPEG, GIF, WebP, BMP) and videos (MP4, WebM, OGG), judged by their bytes, and
// nothing of the program's own settings or key folders.
std::string unfit_background_media_text(std::string_view path);

// What a file that is no fit background does to an import: a choice of the
// user's is refused; a value already stored is kept as it is (never copied,
// never served), so the settings still load and can be changed.
enum class UnfitMedia {
    Refuse,
    KeepValue,
};

struct MediaImport {
    FileLayer* files = &platform::posix_file_layer();
    // Folders whose files are never taken, whatever their bytes.
    std::vector<std::filesystem::path> closed_folders;
    UnfitMedia unfit = UnfitMedia::Refuse;
};

// Copies a local picture or video from outside the root into the managed
// folder, named after its content and its real kind, and answers the form to
// store; nothing for no value.
Result<std::optional<std::string>> import_background_media(std::string_view storage_root,
    std::optional<std::string> const& value, MediaImport const& how = {});

// The configured file, only when it lies inside the managed folder and its
// bytes are a picture or video.
Result<std::filesystem::path> resolve_background_media_path(std::string_view storage_root, std::string_view value);

}
