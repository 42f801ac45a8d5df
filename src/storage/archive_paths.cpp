/*
 * Turns names taken from archives into relative paths, lists folders as sorted relative texts, and
 * empties folders. decode_archive_path settles the encoding and slashes of a raw name, while
 * sanitize_archive_entry_path works on decoded text and gives a usable path or nothing. Both
 * listings share one walk, which build_mod_analysis_entry also uses to count a mod's files. No
 * state is kept between calls.
 */
#include "storage/archive_paths.h"

#include <algorithm>

#include "base/text/gbk.h"
#include "base/text/utf8.h"
#include "storage/fs_helpers.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

std::string with_forward_slashes(std::string text)
{
    std::ranges::replace(text, '\\', '/');
    return text;
}

bool is_drive_component(std::string_view component)
{
    return component.size() >= 2 && component[1] == ':'
        && ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

enum class WalkKeep { Folders,
    Files };

Result<std::vector<std::string>> list_relative_sorted(fs::path const& root, WalkKeep keep)
{
    std::vector<std::string> listed;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // A root that cannot be opened, a missing one included, gives an empty list and no error.
    if (error)
        return listed;
    for (fs::recursive_directory_iterator end; it != end;) {
        std::error_code kind_error;
        bool link = it->is_symlink(kind_error);
        bool folder = !link && it->is_directory(kind_error);
        // Links go into neither list, and Files takes whatever is neither link nor folder unless
        // its type could not be read.
        bool keep_it = keep == WalkKeep::Folders ? folder : (!link && !folder && !kind_error);
        if (keep_it) {
            fs::path relative = it->path().lexically_relative(root);
            if (relative.empty())
                return fail("无法得到相对路径：{}", path_to_string(it->path()));
            listed.push_back(with_forward_slashes(path_to_string(relative)));
        }
        it.increment(error);
        // An unreadable entry only hides its own contents.
        if (error)
            error.clear();
    }
    // Walk order is unspecified, so sorting makes the result repeatable; it compares bytes, which
    // puts "B.txt" before "a.txt".
    std::ranges::stable_sort(listed);
    return listed;
}

}

std::string decode_archive_path(std::string_view raw_name)
{
    return with_forward_slashes(decode_text_utf8_or_gbk(raw_name));
}

std::optional<fs::path> sanitize_archive_entry_path(std::string_view entry_name)
{
    // Slashes are unified before the split, so "..\x" is caught as a ".." component.
    std::string name = with_forward_slashes(std::string(entry_name));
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
        // Tested on each component, so "a/C:/b" is refused as well.
        if (is_drive_component(component))
            return std::nullopt;
        if (component.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!component.empty() && component != ".")
            safe /= std::string(component);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Names such as "", "." or "./" leave nothing to extract to.
    if (safe.empty())
        return std::nullopt;
    return safe;
}

Result<std::vector<std::string>> list_relative_entries_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Folders);
}

Result<std::vector<std::string>> list_relative_files_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Files);
}

Result<model::ModAnalysisEntry> build_mod_analysis_entry(model::ModListEntry const& mod)
{
    model::ModAnalysisEntry entry;
    entry.file_name = mod.file_name;
    entry.enabled = mod.enabled;
    entry.kind = mod.kind;
    std::error_code error;
    // A path that is missing or cannot be checked counts as a file mod and gets a count of 1,
    // while an empty folder gets 0.
    if (fs::is_directory(fs::path(mod.path), error))
        entry.relative_files = TRY(list_relative_files_sorted(fs::path(mod.path)));
    else
        entry.relative_files = {mod.file_name};
    entry.file_count = entry.relative_files.size();
    return entry;
}

Result<void> clear_dir_contents(fs::path const& folder)
{
    std::error_code error;
    auto status = fs::symlink_status(folder, error);
    if (error || !fs::exists(status))
        return {};
    fs::directory_iterator it(folder, error);
    if (error)
        return fail_text(os_error_text(error));
    // All paths are gathered before the first removal, since removing entries during a directory
    // walk makes what it returns next unspecified.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        entries.push_back(it->path());
    }
    // A failed increment may leave the iterator at its end, which stops the loop before its own
    // check runs.
    if (error)
        return fail_text(os_error_text(error));
    for (auto const& entry : entries)
        TRY(remove_path(entry));
    return {};
}

}
