#pragma once

// Names and texts several files of this area share, defined once: files that
// each defined them for themselves could not share a unity batch
// (docs/decisions/0011).

#include <string_view>

namespace korvel::library {

// What a disabled mod's folder or file name ends in.
inline constexpr std::string_view kDisabledSuffix = ".disabled";
// The answer of a mod operation when the current game has no mods folder.
inline constexpr std::string_view kNoModsDir = "当前游戏还没有配置模组目录。";

} // namespace korvel::library
