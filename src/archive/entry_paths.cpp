/*
 * Turns raw entry names into text, and names into relative paths, refusing a doubtful name instead
 * of repairing it. The path check converts backslashes itself, so it also holds for names that did
 * not come through the decoder.
 */
#include "archive/entry_paths.h"

#include <algorithm>

#include "base/text/gbk.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

std::string with_forward_slashes(std::string text)
{
    std::ranges::replace(text, '\\', '/');
    return text;
}

// Matches "C:" and also "c:file", which Windows reads as relative to that drive.
bool is_drive_component(std::string_view component)
{
    return component.size() >= 2 && component[1] == ':'
        && ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

}

std::string decode_archive_path(std::string_view raw_name)
{
    return with_forward_slashes(decode_text_utf8_or_gbk(raw_name));
}

std::optional<fs::path> sanitize_archive_entry_path(std::string_view entry_name)
{
    std::string name = with_forward_slashes(std::string(entry_name));
    // With the slashes converted, this one test also catches UNC and device prefixes.
    if (name.starts_with('/'))
        return std::nullopt;
    fs::path safe;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        std::string_view component
            = std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component == "..")
            return std::nullopt;
        if (is_drive_component(component))
            return std::nullopt;
        if (component.find('\0') != std::string_view::npos)
            return std::nullopt;
        // Empty and "." parts are dropped, so "a//./b/" becomes "a/b".
        if (!component.empty() && component != ".")
            safe /= std::string(component);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Names such as "" or "./" leave no part and would otherwise mean the extraction folder
    // itself.
    if (safe.empty())
        return std::nullopt;
    return safe;
}

}
