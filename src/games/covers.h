#pragma once

// A game's cover: one cached picture under <storage root>/covers/<game id>
// (from a local file, a web address or a data URL), or a picture found where
// it lies in the install folder or Steam's library cache. SVG pictures are
// never cached: shown as a document they could run scripts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::games {

inline constexpr std::size_t kMaxCoverBytes = 20 * 1024 * 1024;

Result<std::filesystem::path> game_covers_dir(storage::StorageContext const& context, std::string_view game_id);
// Empties the folder and answers <folder>/cover.<extension>; the caller writes it.
Result<std::filesystem::path> reset_game_cover_file(
    storage::StorageContext const& context, std::string_view game_id, std::string_view extension);
// The picked file's extension in ASCII lower case; "png" when it has none or
// one that is not valid text.
std::string cover_extension_of(std::filesystem::path const& picked);
// Copies the picked picture to <covers>/<game>/cover.<extension>, then clears
// the older files of the folder; answers the new file's path. The picture is
// not checked here (persist_game_cover checks it first).
Result<std::string> copy_game_cover_file(
    storage::StorageContext const& context, std::string_view game_id, std::filesystem::path const& source);
Result<void> remove_game_covers_dir(storage::StorageContext const& context, std::string_view game_id);

std::optional<std::string> find_game_cover(std::filesystem::path const& install_dir);
// None for a blank text; "安装目录不存在。" for a missing folder.
Result<std::optional<std::string>> detect_game_cover(std::string const& install_dir);

std::optional<std::string> image_extension_for_mime(std::string_view media_type);

struct CoverDownloadLimits {
    std::size_t max_bytes = kMaxCoverBytes;
    std::chrono::seconds connect_timeout {10};
    std::chrono::seconds total_timeout {60};
};

// The text to record as the game's cover, or none (the covers folder is then
// removed). An absent input changes nothing and answers none. A web address
// whose picture cannot be cached is kept as the address.
Result<std::optional<std::string>> persist_game_cover(storage::StorageContext const& context, std::string_view game_id,
    std::optional<std::string> const& input, CoverDownloadLimits const& limits = {});

// How a cover reference appears in a log line: a data URL only by its length,
// also behind leading white space (persist_game_cover reads it trimmed).
std::string cover_for_log(std::string_view reference);

}
