#pragma once

// What a web page says about a mod downloaded from it: the page's title,
// description and preview picture, written into the imported mod's record
// and, for a folder mod, into its asset folder. Also the two small text
// filters the Nexus game-domain lookup shares.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_layer.h"
#include "base/result.h"

namespace korvel::library {

// Only "0"-"9", "A"-"Z" and "a"-"z", in their order.
std::string keep_ascii_alnum(std::string_view text);
// Without ©, ® and ™.
std::string strip_trademark_signs(std::string_view text);

// The caller (the download task) holds the game's write lock.
Result<void> attach_web_download_metadata(FileLayer& files, std::string_view game_id,
    std::filesystem::path const& mod_path, std::optional<std::string> const& title,
    std::optional<std::string> const& description, std::optional<std::filesystem::path> const& picture);

}
