/*
 * Reads text of unknown encoding, tidies its lines, and checks or takes apart file names and
 * relative paths. The readers build on each other: raw bytes up to a limit, then decoding, then
 * line tidying. The name functions work on the text alone and never look at the disk, so their
 * answers do not depend on what exists there.
 */
#include "storage/name_helpers.h"

#include <array>
#include <cerrno>
#include <fstream>

#include "base/text/gbk.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "base/text/ascii.h"
#include "storage/fs_helpers.h"

namespace korvel::storage {

namespace {

constexpr std::string_view kDisabledSuffix = ".disabled";
constexpr std::array<std::string_view, 4> kManagerFolders {"misc", "orders", "metadata", "conflicts"};

std::string_view without_disabled_suffix(std::string_view name)
{
    // Removed once and only in lower case: "a.disabled.disabled" keeps one suffix.
    if (name.ends_with(kDisabledSuffix))
        name.remove_suffix(kDisabledSuffix.size());
    return name;
}

bool is_prefix_filler(char c)
{
    return c == ' ' || c == '-' || c == '_';
}

}

Result<std::string> read_text_file_utf8_or_gbk(std::filesystem::path const& path, std::size_t max_bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail_text(os_error_text(errno));
    std::string bytes(max_bytes, '\0');
    // A longer file is cut at the limit without an error. The limit counts bytes before decoding,
    // so GBK text can come back longer than max_bytes, as a two-byte Chinese character usually
    // takes three bytes in UTF-8.
    file.read(bytes.data(), static_cast<std::streamsize>(max_bytes));
    if (file.bad())
        return fail_text(os_error_text(errno));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    std::string text = decode_text_utf8_or_gbk(bytes);
    std::erase(text, '\r');
    return text;
}

Result<std::string> read_text_file_normalized(std::filesystem::path const& path)
{
    return normalize_text_lines(TRY(read_text_file_utf8_or_gbk(path, kNormalizedReadLimit)));
}

std::string normalize_text_lines(std::string_view text)
{
    auto lines = split_lines(text);
    // At most one empty last line is dropped; empty lines before it stay.
    if (!lines.empty() && lines.back().empty() && !text.empty())
        lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

std::string compact_text_lines(std::string_view text)
{
    std::string out;
    for (auto line : split_lines(text)) {
        std::string trimmed = trim_text(line);
        if (trimmed.empty())
            continue;
        // Testing the output rather than a line index keeps skipped blank lines at the start from
        // leaving a line break there.
        if (!out.empty())
            out.push_back('\n');
        out.append(trimmed);
    }
    return out;
}

Result<std::string> validate_file_name(std::string_view name)
{
    std::string trimmed = trim_text(name);
    if (trimmed.empty())
        return fail_text("新的文件名不能为空。");
    // NUL too: the system reads a name only up to it, so "..\0x" would be "..".
    if (trimmed.find_first_of(std::string_view("*/:<>?\\|\"\0", 10)) != std::string::npos)
        return fail_text("文件名包含 Windows 不允许的字符。");
    // Spaces between dots do not help a name through: ". ." leaves only a space and is refused,
    // while ".a" passes.
    std::string without_dots = trimmed;
    std::erase(without_dots, '.');
    if (trim_text(without_dots).empty())
        return fail("文件名不能是“{}”。", trimmed);
    return trimmed;
}

bool is_one_path_component(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The system reads a path only up to a NUL: "..\0" would be "..".
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return false;
    // Any byte before the colon counts as a drive, so "1:x" is refused too; "ab:c" passes.
    return !(name.size() >= 2 && name[1] == ':');
}

std::string strip_sequence_prefix(std::string_view name)
{
    // A prefix is four digits, one filler and at least one more character. "0012 - Foo" gives
    // "Foo", "12-Foo" and "0012-" stay whole, and "0012--" gives an empty name, because the
    // fillers after the first are skipped as well.
    if (name.size() < 6)
        return std::string(name);
    for (std::size_t i = 0; i < 4; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::string(name);
    }
    if (!is_prefix_filler(name[4]))
        return std::string(name);
    std::size_t rest = 5;
    while (rest < name.size() && is_prefix_filler(name[rest]))
        ++rest;
    return std::string(name.substr(rest));
}

std::optional<std::string> managed_subfolder_name(std::string_view name)
{
    // "0003_misc.disabled" loses its suffix, then its prefix, and matches "misc"; the comparison
    // is case-sensitive, so "Misc" does not.
    std::string bare = strip_sequence_prefix(without_disabled_suffix(name));
    for (auto folder : kManagerFolders) {
        if (bare == folder)
            return std::string(folder);
    }
    return std::nullopt;
}

std::vector<std::string> normalized_path_segments(std::string_view relative_path)
{
    std::string normalized = normalize_rel_path(relative_path);
    std::vector<std::string> segments;
    std::size_t start = 0;
    // For "a//b/" the steps start at 0, 2 and 3: "a" is kept, the empty piece dropped, "b" kept.
    // The start then equals the length and the loop ends, so a closing slash adds no segment.
    while (start < normalized.size()) {
        auto slash = normalized.find('/', start);
        auto segment = normalized.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!segment.empty())
            segments.push_back(segment);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

}
