#pragma once

// How path texts from mods, rules, records and packs are read. Relative texts
// accept both "/" and "\"; paths made here use the separator of the flavour.
// The Windows flavour reads texts as Windows does (so Windows-made data can be
// reasoned about exactly); the POSIX flavour is this system's: a text is
// absolute only with a leading "/", and a drive-letter or UNC text names
// nothing here, so forming a real path from one is refused.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::storage {

enum class PathFlavour { Windows,
    Posix };

inline constexpr PathFlavour kNativeFlavour = PathFlavour::Posix;

char path_separator(PathFlavour flavour);

// Windows: a drive or UNC prefix followed by a root ("C:\x", "\\srv\share");
// "\x" and "C:x" are not absolute. POSIX: a leading "/".
bool is_absolute_path_text(std::string_view text, PathFlavour flavour);

// A drive-letter ("D:\x", "C:x") or UNC ("\\srv\share") text.
bool is_windows_path_text(std::string_view text);

// Fails where a real path would have to be formed from a text this flavour
// cannot use (a Windows text on POSIX).
Result<void> refuse_foreign_path(std::string_view text, PathFlavour flavour);

// Every "/" and "\" turned into the flavour's separator.
std::string with_separators(std::string_view text, PathFlavour flavour);

// The folder joined with a relative text, with the flavour's separators; an
// absolute relative part replaces the folder, an empty one leaves it.
std::string join_path_text(std::string_view folder, std::string_view relative, PathFlavour flavour);

// Whether the path ends with the tail, segment by segment, ASCII letter case
// ignored; an empty tail ends nothing.
bool rel_path_ends_with(std::string_view path, std::string_view tail);

// A path of the trimmed text.
std::filesystem::path path_buf_from(std::string_view text);

}
