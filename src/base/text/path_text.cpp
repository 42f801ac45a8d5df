/*
 * Takes paths apart, normalises and joins them as texts, and checks names, all without asking the
 * disk. Relative texts go through normalize_rel_path, which returns early when is_normal_rel_path
 * finds nothing to do; splitting into segments and comparing tails build on its result. The
 * functions that take a flavour share a few small tests for separators, drive letters and UNC
 * prefixes. No state is kept between calls, and problems come back as an empty optional, false or
 * a failed Result.
 */
#include "base/text/path_text.h"

#include <algorithm>
#include <cctype>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// The path's components without "." and empty ones ("a/b/" and "a/b/." end in "b").
std::vector<fs::path> meaningful_components(fs::path const& path)
{
    // The root directory counts as a component of its own: "/a/b" gives "/", "a" and "b".
    std::vector<fs::path> parts;
    for (auto const& part : path) {
        if (part.empty() || part == ".")
            continue;
        parts.push_back(part);
    }
    return parts;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool has_drive_prefix(std::string_view text)
{
    // isalpha is undefined for a negative char, hence the cast.
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Accepts either separator in both places. Callers that want only the backslash form test for it
// themselves.
bool is_unc_text(std::string_view text)
{
    return text.size() > 2 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

}

// Joins all components but the last, so a trailing separator makes no difference: "/a/b/" gives
// "/a". ".." counts as a component like another and is not resolved.
std::optional<std::string> parent_path_string(fs::path const& path)
{
    auto parts = meaningful_components(path);
    if (parts.empty() || (parts.size() == 1 && path.has_root_directory()))
        return std::nullopt;
    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        parent /= parts[i];
    return path_to_string(parent);
}

// Expects a bare name, since separators are not looked at. "a.tar.gz" gives "a.tar", and
// ".profile" stays whole.
std::string file_stem_text(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

// The dot is not part of the result, so "name." and "name" both give an empty extension.
std::string file_extension_text(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot + 1));
}

std::optional<std::string> file_name_str(fs::path const& path)
{
    // A path that ends in a plain name is read off its text.
    std::string_view const text = path.native();
    auto const slash = text.rfind('/');
    std::string_view const last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // The text after the last separator names nothing for "a/b/" or "a/."; the components below
    // then give "b" and "a".
    if (!last.empty() && last != "." && last != "..") {
        if (!is_valid_utf8(last))
            return std::nullopt;
        return std::string(last);
    }
    auto parts = meaningful_components(path);
    if (parts.empty())
        return std::nullopt;
    std::string name = parts.back().string();
    // "/" is the only component of the root, and ".." names no entry of its own.
    if (name == ".." || name == "/" || !is_valid_utf8(name))
        return std::nullopt;
    return name;
}

// For callers that need a failure with a message instead of an empty optional.
Result<std::string> file_name_string(fs::path const& path)
{
    auto name = file_name_str(path);
    if (!name)
        return fail_text("无法解析文件名。");
    return *name;
}

namespace {

// An ASCII byte that trimming never takes away.
bool is_untrimmed_ascii(char c)
{
    // A byte from 0x80 up gets false, since a single byte does not tell whether it belongs to a
    // Unicode space.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D);
}

}

// A quick test that normalize_rel_path makes first. It leans to false: a segment that begins or
// ends with a non-ASCII character is refused even with nothing to trim, and the full pass then
// decides.
bool is_normal_rel_path(std::string_view text)
{
    if (text.empty() || text.find('\\') != std::string_view::npos || !is_valid_utf8(text))
        return false;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        auto segment = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The empty test must come first, because front and back need a character. It also refuses
        // a leading, doubled or trailing "/".
        if (segment.empty() || segment == "." || segment == ".." || !is_untrimmed_ascii(segment.front())
            || !is_untrimmed_ascii(segment.back()))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// ".." is dropped, not resolved: "a/../b" gives "a/b", not "b". A leading separator disappears
// too, so the result is always relative.
std::string normalize_rel_path(std::string_view text)
{
    if (is_normal_rel_path(text))
        return std::string(text);
    std::string slashed = trim_text(text);
    for (char& c : slashed) {
        if (c == '\\')
            c = '/';
    }
    std::string out;
    std::size_t start = 0;
    while (start <= slashed.size()) {
        auto slash = slashed.find('/', start);
        std::string_view segment = std::string_view(slashed).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string trimmed = trim_text(segment);
        if (!trimmed.empty() && trimmed != "." && trimmed != "..") {
            if (!out.empty())
                out.push_back('/');
            // The trimmed copy only decides whether the segment counts; the segment itself is kept
            // with its blanks. "a/ b /c" stays as it is, while "a/ .. /c" becomes "a/c".
            out.append(segment);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Blanks before the first or after the last kept segment would be trimmed
    // by the next pass; trimming them now keeps the form a fixed point.
    return trim_text(out);
}

// Gives no segments when normalising leaves nothing, as for "", "/" or "../.".
std::vector<std::string> normalized_path_segments(std::string_view relative_path)
{
    std::string normalized = normalize_rel_path(relative_path);
    std::vector<std::string> segments;
    std::size_t start = 0;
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

// Relative and blank texts are ignored without an error. Unlike normalize_rel_path, this resolves
// "..": "/a/x/../b" and "/a/b/" share the key "/a/b", so the folder is recorded once.
void insert_normalized_path(std::map<std::string, fs::path>& paths, std::string_view text)
{
    std::string trimmed = trim_text(text);
    if (trimmed.empty())
        return;
    for (char& c : trimmed) {
        if (c == '\\')
            c = '/';
    }
    fs::path path(trimmed);
    if (!path.is_absolute())
        return;
    path = path.lexically_normal();
    std::string key = path_to_string(path);
    // lexically_normal keeps a trailing separator, which would make a second key for the same
    // folder. The size test leaves the root as "/".
    while (key.size() > 1 && key.ends_with('/'))
        key.pop_back();
    paths.insert_or_assign(key, fs::path(key));
}

// Only ASCII letters change. A component that is not valid UTF-8 is left out, so the result can be
// shorter than the path; an absolute path starts with "/".
std::vector<std::string> lowercase_path_components(fs::path const& path)
{
    std::vector<std::string> parts;
    for (auto const& part : path) {
        std::string text = part.string();
        if (text.empty() || !is_valid_utf8(text))
            continue;
        parts.push_back(ascii_lower(text));
    }
    return parts;
}

// Empty texts are skipped, so a result's index need not match that of its text.
std::vector<fs::path> join_relative_paths(fs::path const& base, std::vector<std::string> const& relative_texts)
{
    std::vector<fs::path> paths;
    for (auto const& text : relative_texts) {
        if (text.empty())
            continue;
        std::string native = text;
        for (char& c : native) {
            if (c == '\\')
                c = '/';
        }
        paths.push_back(base / native);
    }
    return paths;
}

Result<std::string> validate_file_name(std::string_view name)
{
    std::string trimmed = trim_text(name);
    if (trimmed.empty())
        return fail_text("新的文件名不能为空。");
    // NUL too: the system reads a name only up to it, so "..\0x" would be "..".
    if (trimmed.find_first_of(std::string_view("*/:<>?\\|\"\0", 10)) != std::string::npos)
        return fail_text("文件名包含 Windows 不允许的字符。");
    // Without its dots a name such as "..." or ". ." has nothing left but blanks, and is refused.
    std::string without_dots = trimmed;
    std::erase(without_dots, '.');
    if (trim_text(without_dots).empty())
        return fail("文件名不能是“{}”。", trimmed);
    return trimmed;
}

// Judges the name as it stands, without trimming, and refuses less than validate_file_name: "a?b"
// passes here.
bool is_one_path_component(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The system reads a path only up to a NUL: "..\0" would be "..".
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return false;
    // Whatever the first character is, a colon in second place is refused: "C:x" fails, "ab:c"
    // passes.
    return !(name.size() >= 2 && name[1] == ':');
}

char path_separator(PathFlavour flavour)
{
    return flavour == PathFlavour::Windows ? '\\' : '/';
}

bool is_absolute_path_text(std::string_view text, PathFlavour flavour)
{
    if (flavour == PathFlavour::Posix)
        return text.starts_with('/');
    // Either separator may follow the drive, so "C:/x" is absolute too. A UNC text must start with
    // two backslashes; "//srv/share" is not absolute here.
    bool drive_root = has_drive_prefix(text) && text.size() >= 3 && is_separator(text[2]);
    return drive_root || (text.starts_with("\\\\") && is_unc_text(text));
}

// Wider than the absolute test: "C:" and "C:x" count as well, as neither can name anything on
// POSIX.
bool is_windows_path_text(std::string_view text)
{
    return has_drive_prefix(text) || (text.starts_with("\\\\") && is_unc_text(text));
}

// Only the POSIX flavour refuses anything. The text is trimmed first, so blanks before a drive
// letter do not hide it.
Result<void> refuse_foreign_path(std::string_view text, PathFlavour flavour)
{
    if (flavour == PathFlavour::Posix && is_windows_path_text(trim_text(text)))
        return fail("该路径是 Windows 路径，在本系统上无法使用：{}", trim_text(text));
    return {};
}

namespace {

// Every separator from `from` on as the flavour writes it. Only the other
// flavour's separator needs a change, and most texts hold none.
void set_separators(std::string& text, std::size_t from, PathFlavour flavour)
{
    char const separator = path_separator(flavour);
    char const other = separator == '/' ? '\\' : '/';
    for (auto at = text.find(other, from); at != std::string::npos; at = text.find(other, at + 1))
        text[at] = separator;
}

}

std::string with_separators(std::string_view text, PathFlavour flavour)
{
    std::string out(text);
    set_separators(out, 0, flavour);
    return out;
}

std::string join_path_text(std::string_view folder, std::string_view relative, PathFlavour flavour)
{
    if (is_absolute_path_text(relative, flavour))
        return with_separators(relative, flavour);
    char const separator = path_separator(flavour);
    std::string out;
    out.reserve(folder.size() + 1 + relative.size());
    out.append(folder);
    set_separators(out, 0, flavour);
    if (relative.empty())
        return out;
    // No separator is doubled after a folder that ends in one, and none is put after an empty
    // folder, which would turn "a" into the absolute "/a".
    if (!out.empty() && out.back() != separator)
        out.push_back(separator);
    // The folder's part is converted already, so only the text from here on is looked through.
    auto const tail = out.size();
    out.append(relative);
    set_separators(out, tail, flavour);
    return out;
}

// Whole segments are compared: "Mods/Foo/Bar" ends with "foo\bar" but not with "oo/Bar".
bool rel_path_ends_with(std::string_view path, std::string_view tail)
{
    auto path_parts = normalized_path_segments(path);
    auto tail_parts = normalized_path_segments(tail);
    // The size test also keeps the subtraction below from wrapping round.
    if (tail_parts.empty() || path_parts.size() < tail_parts.size())
        return false;
    auto offset = path_parts.size() - tail_parts.size();
    for (std::size_t i = 0; i < tail_parts.size(); ++i) {
        if (!ascii_iequals(path_parts[offset + i], tail_parts[i]))
            return false;
    }
    return true;
}

// Only the ends are trimmed; separators stay as written.
std::filesystem::path path_buf_from(std::string_view text)
{
    return std::filesystem::path(trim_text(text));
}

}
