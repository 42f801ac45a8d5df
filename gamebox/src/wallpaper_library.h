#pragma once

// The wallpaper library: a folder of the user's most recent wallpapers under
// the game box's data folder, pruned to the three newest after each import and
// seeded once from the `wallpapers` folder shipped beside the program.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "gamebox_environment.h"

namespace korvel::gamebox {

struct WallpaperItem {
    std::string path;
    std::string name;
    std::uint64_t mtime = 0; // last write, milliseconds since the epoch
};

json::RecordCodec<WallpaperItem> const& json_codec(json::Tag<WallpaperItem>);

inline constexpr std::size_t kWallpapersKept = 3;
inline constexpr char kSeedMarker[] = ".wallpapers_seeded";

// "<ms>_<sanitised stem>.<lower-case extension>", or the unsupported-format text.
Result<std::string> stored_wallpaper_name(std::int64_t now_ms, std::filesystem::path const& source);

Result<std::filesystem::path> wallpapers_dir(GameboxEnvironment const& env);
Result<std::vector<WallpaperItem>> list_wallpapers(GameboxEnvironment const& env);
Result<std::string> import_wallpaper(GameboxEnvironment const& env, std::string const& src);
Result<void> delete_wallpaper(GameboxEnvironment const& env, std::string const& path);
void seed_wallpapers(GameboxEnvironment const& env);

}
