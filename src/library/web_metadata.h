#pragma once

// What a web page says about a mod downloaded from it: the page's title,
// description and preview picture, written into the imported mod's record
// and, for a folder mod, into its asset folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_layer.h"
#include "base/result.h"

namespace korvel::library {

// The caller (the download task) holds the game's write lock.
Result<void> attach_web_download_metadata(FileLayer& files, std::string_view game_id,
    std::filesystem::path const& mod_path, std::optional<std::string> const& title,
    std::optional<std::string> const& description, std::optional<std::filesystem::path> const& picture);

}
