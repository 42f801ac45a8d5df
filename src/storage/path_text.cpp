/*
 * Treats paths as plain text, so a Windows path can be judged on a POSIX system without
 * std::filesystem splitting it by the local rules. Private helpers classify prefixes and cut a
 * text into segments; the public functions build on them, testing for an absolute text before
 * joining and comparing segments from the end. They keep no state between calls.
 */
#include "storage/path_text.h"

#include <algorithm>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "storage/fs_helpers.h"

namespace korvel::storage {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool has_drive_prefix(std::string_view text)
{
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Both slash kinds count here, so callers also ask for two leading backslashes: "//srv/share" is
// an ordinary POSIX path. The third character must not be a separator, which rules out "\\\x".
bool is_unc_text(std::string_view text)
{
    return text.size() > 2 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

// The parts are views into `normalized`, which must outlive them. A leading slash gives an empty
// first part, a trailing one adds none: "a/b/" gives "a" and "b".
std::vector<std::string_view> segments_of(std::string const& normalized)
{
    std::vector<std::string_view> parts;
    std::string_view rest = normalized;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

}

char path_separator(PathFlavour flavour)
{
    return flavour == PathFlavour::Windows ? '\\' : '/';
}

bool is_absolute_path_text(std::string_view text, PathFlavour flavour)
{
    if (flavour == PathFlavour::Posix)
        return text.starts_with('/');
    bool drive_root = has_drive_prefix(text) && text.size() >= 3 && is_separator(text[2]);
    return drive_root || (text.starts_with("\\\\") && is_unc_text(text));
}

bool is_windows_path_text(std::string_view text)
{
    return has_drive_prefix(text) || (text.starts_with("\\\\") && is_unc_text(text));
}

Result<void> refuse_foreign_path(std::string_view text, PathFlavour flavour)
{
    // Trimmed as path_buf_from trims, so blanks before "D:\x" do not hide the drive prefix from
    // the test.
    if (flavour == PathFlavour::Posix && is_windows_path_text(trim_text(text)))
        return fail("该路径是 Windows 路径，在本系统上无法使用：{}", trim_text(text));
    return {};
}

std::string with_separators(std::string_view text, PathFlavour flavour)
{
    std::string out(text);
    std::ranges::replace_if(out, is_separator, path_separator(flavour));
    return out;
}

std::string join_path_text(std::string_view folder, std::string_view relative, PathFlavour flavour)
{
    if (is_absolute_path_text(relative, flavour))
        return with_separators(relative, flavour);
    std::string out = with_separators(folder, flavour);
    std::string tail = with_separators(relative, flavour);
    if (tail.empty())
        return out;
    char separator = path_separator(flavour);
    if (!out.empty() && out.back() != separator)
        out.push_back(separator);
    return out + tail;
}

bool rel_path_ends_with(std::string_view path, std::string_view tail)
{
    auto path_text = normalize_rel_path(path);
    auto tail_text = normalize_rel_path(tail);
    auto path_parts = segments_of(path_text);
    auto tail_parts = segments_of(tail_text);
    if (tail_parts.empty() || path_parts.size() < tail_parts.size())
        return false;
    // Lines the tail up with the end of the path: with three parts against two the comparison
    // starts at part 1. Whole parts must match, so "xPaks/a.pak" does not end with "Paks/a.pak".
    auto offset = path_parts.size() - tail_parts.size();
    for (std::size_t i = 0; i < tail_parts.size(); ++i) {
        if (!ascii_iequals(path_parts[offset + i], tail_parts[i]))
            return false;
    }
    return true;
}

std::filesystem::path path_buf_from(std::string_view text)
{
    return std::filesystem::path(trim_text(text));
}

}
