/*
 * Turns std::filesystem calls into Result values and reshapes path texts into one form with "/".
 * The three sorted listings share one walk, list_relative_sorted, and differ only in the WalkKeep
 * they pass. That walk does not report what it cannot read, while copying, measuring and clearing
 * stop at the first failure and undo nothing already done. Copying makes its folders through
 * ensure_dir, and clearing deletes through remove_path, so both follow the rules of those two. No
 * state is kept between calls.
 */
#include "storage/fs_helpers.h"

#include <algorithm>
#include <chrono>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "base/text/ascii.h"
#include "storage/file_classes.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

// The path's components without "." and empty ones ("a/b/" and "a/b/." end in "b").
std::vector<fs::path> meaningful_components(fs::path const& path)
{
    std::vector<fs::path> parts;
    for (auto const& part : path) {
        if (part.empty() || part == ".")
            continue;
        parts.push_back(part);
    }
    return parts;
}

// Files takes whatever is neither a link nor a folder, so a socket or pipe is listed too; Readmes
// takes regular files only.
enum class WalkKeep { Folders,
    Files,
    Readmes };

Result<std::vector<std::string>> list_relative_sorted(fs::path const& root, WalkKeep keep)
{
    std::vector<std::string> listed;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // A root that cannot be opened, a missing one included, gives an empty list and not a failure.
    if (error)
        return listed;
    for (fs::recursive_directory_iterator end; it != end;) {
        std::error_code kind_error;
        // The link test comes first because is_directory follows links: a link to a folder would
        // otherwise be listed as a folder.
        bool link = it->is_symlink(kind_error);
        bool folder = !link && it->is_directory(kind_error);
        bool file = !link && !folder && !kind_error && it->is_regular_file(kind_error);
        bool keep_it = keep == WalkKeep::Folders ? folder
            : keep == WalkKeep::Files            ? (!link && !folder && !kind_error)
                                                 : file && is_readme_text_file(it->path());
        if (keep_it) {
            fs::path relative = it->path().lexically_relative(root);
            if (relative.empty())
                return fail("无法得到相对路径：{}", path_to_string(it->path()));
            auto text = path_to_string(relative);
            std::ranges::replace(text, '\\', '/');
            listed.push_back(std::move(text));
        }
        it.increment(error);
        // An unreadable entry only hides its own contents.
        if (error)
            error.clear();
    }
    // Sorted after the separators are made alike, and by bytes: "a-b" comes before "a/b" because
    // "-" is smaller than "/", so a folder's contents need not follow it directly.
    std::ranges::stable_sort(listed);
    return listed;
}

}

std::string io_error_to_string(std::error_code const& error)
{
    return os_error_text(error);
}

std::optional<std::string> parent_path_string(fs::path const& path)
{
    auto parts = meaningful_components(path);
    // A lone root has no parent, whereas a lone name such as "a" passes on to the empty loop below
    // and gives "". "/a/b/" has the parts "/", "a" and "b" and gives "/a".
    if (parts.empty() || (parts.size() == 1 && path.has_root_directory()))
        return std::nullopt;
    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        parent /= parts[i];
    return path_to_string(parent);
}

std::optional<std::string> file_name_str(fs::path const& path)
{
    auto parts = meaningful_components(path);
    if (parts.empty())
        return std::nullopt;
    std::string name = parts.back().string();
    if (name == ".." || name == "/" || !is_valid_utf8(name))
        return std::nullopt;
    return name;
}

Result<std::string> file_name_string(fs::path const& path)
{
    auto name = file_name_str(path);
    if (!name)
        return fail_text("无法解析文件名。");
    return *name;
}

bool is_directory_path(fs::path const& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

Result<void> ensure_dir(fs::path const& path)
{
    std::error_code error;
    // create_directories answers false when the folder is already there, which is no error, so
    // only the error code is looked at.
    fs::create_directories(path, error);
    if (error)
        return fail_text(os_error_text(error));
    return {};
}

Result<void> remove_path(fs::path const& path)
{
    std::error_code error;
    bool folder = fs::is_directory(path, error);
    error.clear();
    // is_directory followed the link, so this second test sends a link to a folder to the plain
    // remove below, which takes the link and leaves its target.
    if (folder && !fs::is_symlink(path, error)) {
        fs::remove_all(path, error);
    } else {
        // fs::remove reports a missing path as false without an error; the error is made here so
        // that it does not pass for a success.
        if (!fs::remove(path, error) && !error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error)
        return fail_text(os_error_text(error));
    return {};
}

Result<void> copy_dir_recursive(fs::path const& source, fs::path const& target)
{
    TRY(ensure_dir(target));
    std::error_code error;
    fs::recursive_directory_iterator it(source, error);
    if (error)
        return fail_text(os_error_text(error));
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        fs::path relative = it->path().lexically_relative(source);
        if (relative.empty() || relative == ".")
            continue;
        fs::path destination = target / relative;
        std::error_code kind_error;
        // A link to a file falls through to copy_file, which copies the contents it points to. A
        // link to a folder also falls through and fails the whole copy, since copy_file takes
        // regular files only.
        if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) {
            TRY(ensure_dir(destination));
            continue;
        }
        TRY(ensure_dir(destination.parent_path()));
        fs::copy_file(it->path(), destination, fs::copy_options::overwrite_existing, error);
        if (error)
            return fail_text(os_error_text(error));
    }
    // A failed increment turns the iterator into the end one and so leaves the loop; this check
    // keeps a walk cut short from counting as a full copy.
    if (error)
        return fail_text(os_error_text(error));
    return {};
}

Result<std::uint64_t> directory_size_bytes(fs::path const& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error)
        return fail_text(os_error_text(error));
    auto add = [](std::uint64_t total, std::uint64_t size) {
        // Stops at the largest value and does not wrap round: with total at UINT64_MAX - 10 and
        // size 20, total is above UINT64_MAX - 20, so the answer is UINT64_MAX.
        return total > UINT64_MAX - size ? UINT64_MAX : total + size;
    };
    if (fs::is_regular_file(status)) {
        auto size = fs::file_size(path, error);
        if (error)
            return fail_text(os_error_text(error));
        return static_cast<std::uint64_t>(size);
    }
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(path, error);
    if (error)
        return fail_text(os_error_text(error));
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        auto entry_status = it->symlink_status(error);
        if (error)
            return fail_text(os_error_text(error));
        // The status is that of the entry itself, so links add nothing to the total.
        if (!fs::is_regular_file(entry_status))
            continue;
        auto size = it->file_size(error);
        if (error)
            return fail_text(os_error_text(error));
        total = add(total, size);
    }
    if (error)
        return fail_text(os_error_text(error));
    return total;
}

std::uint64_t unix_now_secs()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which would become a huge number when cast.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string normalize_rel_path(std::string_view text)
{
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
        // The trimmed copy only decides whether the segment stays; the segment is added with its
        // inner blanks. ".." is dropped, not resolved: "a/../b" gives "a/b", and "a /./b" gives "a
        // /b".
        if (!trimmed.empty() && trimmed != "." && trimmed != "..") {
            if (!out.empty())
                out.push_back('/');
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
    // Here ".." is resolved, by text alone without looking at links: "/mods/x/../y/" becomes
    // "/mods/y/", and the loop below takes off the last slash. Spellings of one folder thus share
    // one key.
    path = path.lexically_normal();
    std::string key = path_to_string(path);
    // The size test keeps the root "/" from becoming an empty key.
    while (key.size() > 1 && key.ends_with('/'))
        key.pop_back();
    paths.insert_or_assign(key, fs::path(key));
}

std::vector<std::string> lowercase_path_components(fs::path const& path)
{
    std::vector<std::string> parts;
    for (auto const& part : path) {
        std::string text = part.string();
        if (text.empty() || !is_valid_utf8(text))
            continue;
        // Only ASCII letters are lowered. The root stays as a part of its own: "/Mods/A" gives
        // "/", "mods", "a".
        parts.push_back(ascii_lower(text));
    }
    return parts;
}

std::vector<fs::path> join_relative_paths(fs::path const& base, std::vector<std::string> const& relative_texts)
{
    std::vector<fs::path> paths;
    for (auto const& text : relative_texts) {
        // Empty texts are left out, so the result can be shorter than the input and positions need
        // not match.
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

bool mod_entry_exists(fs::path const& mods_dir, std::string const& key)
{
    std::error_code error;
    if (fs::exists(mods_dir / key, error))
        return true;
    // A failed look-up answers false just as a missing entry does, and retain_existing_mod_rows
    // erases the row on that answer.
    return fs::exists(mods_dir / (key + ".disabled"), error);
}

Result<std::vector<std::string>> list_relative_entries_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Folders);
}

Result<std::vector<std::string>> list_relative_files_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Files);
}

Result<std::vector<std::string>> list_relative_readme_files_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Readmes);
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
    // The entries are gathered before the first is removed, because deleting during the walk
    // leaves it unspecified what the iterator still returns.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        entries.push_back(it->path());
    }
    if (error)
        return fail_text(os_error_text(error));
    for (auto const& entry : entries)
        TRY(remove_path(entry));
    return {};
}

std::string file_stem_text(std::string_view name)
{
    // "a.tar.gz" gives "a.tar" here and "gz" from file_extension_text; ".hidden" stays whole.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string file_extension_text(std::string_view name)
{
    auto dot = name.rfind('.');
    // "name" and "name." both give an empty extension, so stem and extension alone do not tell
    // whether there was a dot.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot + 1));
}

}
