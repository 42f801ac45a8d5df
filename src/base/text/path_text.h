#pragma once

// Paths as texts, worked out without the disk: the pieces of a path, relative
// texts from mods and rules (either separator), and the checks a name that
// comes from outside passes before it touches the disk.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel {

// The parent as text; none for a root or an empty path; "" for a bare name.
std::optional<std::string> parent_path_string(std::filesystem::path const& path);

// The name less its last extension, and that extension; a name whose only
// dot is its first character has no extension.
std::string file_stem_text(std::string_view name);
std::string file_extension_text(std::string_view name);

// The last component when it is a normal name and valid UTF-8.
std::optional<std::string> file_name_str(std::filesystem::path const& path);
Result<std::string> file_name_string(std::filesystem::path const& path);

// Trimmed, "\" turned into "/", empty, "." and ".." segments dropped; the
// result normalises to itself.
std::string normalize_rel_path(std::string_view text);
// Whether normalize_rel_path gives the text back as it is: valid UTF-8, no
// "\", every segment kept whole (not empty, "." or "..", nothing to trim at
// its ends). Most texts from a folder's walk are such.
bool is_normal_rel_path(std::string_view text);
std::vector<std::string> normalized_path_segments(std::string_view relative_path);

// Records an absolute folder of an import rule under its path text.
void insert_normalized_path(std::map<std::string, std::filesystem::path>& paths, std::string_view text);

std::vector<std::string> lowercase_path_components(std::filesystem::path const& path);
std::vector<std::filesystem::path> join_relative_paths(
    std::filesystem::path const& base, std::vector<std::string> const& relative_texts);

// The trimmed name, or why it cannot be one file name. Besides the Windows
// characters, ".", ".." and names made only of dots are refused: used as a
// path component they would name the folder itself or its parent.
Result<std::string> validate_file_name(std::string_view name);

// A name that comes from outside and is joined as exactly one path component:
// never empty, "." or "..", no separator of either system, no NUL and no drive
// prefix ("C:x" is relative to a drive's current folder on Windows).
bool is_one_path_component(std::string_view name);

// How path texts from mods, rules, records and packs are read. Relative texts
// accept both "/" and "\"; paths made here use the separator of the flavour.
// The Windows flavour reads texts as Windows does (so Windows-made data can be
// reasoned about exactly); the POSIX flavour is this system's: a text is
// absolute only with a leading "/", and a drive-letter or UNC text names
// nothing here, so forming a real path from one is refused.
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
