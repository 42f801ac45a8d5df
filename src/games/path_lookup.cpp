/*
 * Turns path components into the paths of existing entries, falling back to a match that ignores
 * letter case when the exact name is absent. The free functions look at the disk for each
 * component, while CaseInsensitiveJoin asks FolderListings, which keeps one listing per folder
 * text, and remembers the folder part it resolved last. Both joins carry a flag that turns false
 * at the first component that cannot be resolved; from there on the rest is appended as written.
 * The helpers at the end report file system errors as false or as an empty optional.
 */
#include "games/path_lookup.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/log.h"
#include "base/text/unicode.h"

namespace korvel::games {

namespace fs = std::filesystem;

std::vector<std::string> relative_components(std::string_view text)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            // Leading, doubled and trailing separators leave an empty component, which is dropped:
            // "/a\b//" gives "a" and "b".
            if (!current.empty())
                parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // component is collected in it.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

namespace {

void warn_ambiguous(fs::path const& folder, std::string const& name, std::size_t matches, fs::path const& chosen)
{
    log::get("korvel_lib::mod_manager")
        ->warn("case-insensitive lookup ambiguous: folder={}, name={}, matches={}, chosen={}",
            log::outside(folder.string()), log::outside(name), matches, log::outside(chosen.string()));
}

std::optional<fs::path> resolve_component(fs::path const& folder, std::string const& name)
{
    // In a join this refusal ends the resolving, so of "a/../b" the ".." and the "b" are kept as
    // written.
    if (name == "." || name == "..")
        return std::nullopt;
    std::error_code error;
    fs::path exact = folder / name;
    // The link itself is looked at, so a dangling link counts as present here, unlike in
    // path_exists. A status error does not end the search; the folder's listing gets its turn.
    if (fs::symlink_status(exact, error).type() != fs::file_type::not_found && !error)
        return exact;
    auto entries = list_folder(folder);
    if (!entries)
        return std::nullopt;
    auto key = fold_case(name);
    std::vector<fs::path> matches;
    for (auto const& entry : *entries) {
        if (fold_case(entry.path().filename().string()) == key)
            matches.push_back(entry.path());
    }
    if (matches.empty())
        return std::nullopt;
    // Listing order differs between file systems; byte order keeps the pick
    // the same everywhere when a Linux folder holds names Windows would merge.
    std::ranges::sort(matches);
    if (matches.size() > 1)
        warn_ambiguous(folder, name, matches.size(), matches.front().filename());
    return matches.front();
}

}

// Gives up at the first missing component. Without components the base comes back without a look
// at the disk.
std::optional<fs::path> lookup_case_insensitive(fs::path const& base, std::vector<std::string> const& components)
{
    fs::path current = base;
    for (auto const& component : components) {
        auto next = resolve_component(current, component);
        if (!next)
            return std::nullopt;
        current = std::move(*next);
    }
    return current;
}

fs::path join_case_insensitive(fs::path const& base, std::vector<std::string> const& components)
{
    fs::path current = base;
    bool resolving = true;
    for (auto const& component : components) {
        if (resolving) {
            if (auto next = resolve_component(current, component)) {
                current = std::move(*next);
                continue;
            }
            // Nothing below a missing folder can be resolved, so the remaining components skip the
            // disk. With "Data" on disk and nothing named "new" in it, "data/new/x" becomes
            // "Data/new/x".
            resolving = false;
        }
        current /= component;
    }
    return current;
}

FolderListings::Folder const& FolderListings::folder(std::string const& path)
{
    Listing* listing = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The mutex covers only finding or making the slot. The listing itself is made outside it,
        // so a slow folder holds up just those threads that want the same folder.
        listing = &m_listings.try_emplace(path).first->second;
    }
    std::call_once(listing->made, [&] {
        auto& folder = listing->folder;
        auto entries = list_folder(fs::path(path));
        // Returning normally still completes the call_once: the folder stays marked as not listed
        // and is not tried again by these listings.
        if (!entries)
            return;
        folder.listed = true;
        for (auto const& entry : *entries) {
            auto name = entry.path().filename().string();
            // The name is copied here before the next line moves it away, so the two lines cannot
            // change places.
            folder.by_folded[fold_case(name)].push_back(name);
            folder.names.insert(std::move(name));
        }
        // With the names sorted, the front one is the same pick that resolve_component makes.
        for (auto& [folded, names] : folder.by_folded)
            std::ranges::sort(names);
    });
    return listing->folder;
}

// m_listings is read from m_own_listings, which works because the class declares the owner first
// and members are initialized in that order.
CaseInsensitiveJoin::CaseInsensitiveJoin()
    : m_own_listings(std::make_unique<FolderListings>())
    , m_listings(m_own_listings.get())
{
}

// Only the address is kept, so the shared listings must outlive this join.
CaseInsensitiveJoin::CaseInsensitiveJoin(FolderListings& shared)
    : m_listings(&shared)
{
}

CaseInsensitiveJoin::Folder const& CaseInsensitiveJoin::folder(std::string const& path)
{
    auto [it, inserted] = m_folders.try_emplace(path, nullptr);
    // Keeping the address is enough, since FolderListings never erases a listing and a rehash does
    // not move the elements.
    if (inserted)
        it->second = &m_listings->folder(path);
    return *it->second;
}

namespace {

// A joined text as fs::path's `/=` makes it on this system.
void append_component(std::string& path, std::string const& name)
{
    // No second slash after a base such as "/", and none in front when the path is still empty:
    // "/" and "x" give "/x", "" and "x" give "x".
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path += name;
}

}

std::optional<std::string> CaseInsensitiveJoin::resolve(std::string const& path, std::string const& name)
{
    if (name == "." || name == "..")
        return std::nullopt;
    auto const& listed = folder(path);
    // A folder that cannot be listed may still be passed through.
    if (!listed.listed) {
        // The look at the disk can still find the exact name, as in a folder that may be entered
        // but not read.
        auto found = resolve_component(fs::path(path), name);
        return found ? std::optional<std::string>(found->native()) : std::nullopt;
    }
    if (listed.names.contains(name)) {
        std::string joined = path;
        append_component(joined, name);
        return joined;
    }
    if (listed.by_folded.empty())
        return std::nullopt;
    auto found = listed.by_folded.find(fold_case(name));
    if (found == listed.by_folded.end())
        return std::nullopt;
    if (found->second.size() > 1)
        warn_ambiguous(fs::path(path), name, found->second.size(), found->second.front());
    std::string joined = path;
    append_component(joined, found->second.front());
    return joined;
}

// One component of the join, with its state held by the caller, so that the state after the folder
// part can be stored and continued from later.
void CaseInsensitiveJoin::step(std::string& current, bool& resolving, std::string const& component)
{
    if (resolving) {
        if (auto next = resolve(current, component)) {
            current = std::move(*next);
            return;
        }
        resolving = false;
    }
    append_component(current, component);
}

std::string CaseInsensitiveJoin::join_text(std::string base, std::vector<std::string> const& components)
{
    if (components.empty())
        return base;
    auto const folder_part = components.begin() + static_cast<std::ptrdiff_t>(components.size() - 1);
    // Only a different base or folder part resolves the folders again. After "mods/a/x.txt", the
    // text "mods/a/y.txt" starts from the stored result for "mods/a".
    if (!m_parent.known || m_parent.base != base
        || !std::equal(components.begin(), folder_part, m_parent.components.begin(), m_parent.components.end())) {
        m_parent.known = true;
        m_parent.base = base;
        m_parent.components.assign(components.begin(), folder_part);
        // The base is moved only now, after the comparison and the copy above have used it.
        m_parent.joined = std::move(base);
        m_parent.resolving = true;
        for (auto const& component : m_parent.components)
            step(m_parent.joined, m_parent.resolving, component);
    }
    std::string current;
    current.reserve(m_parent.joined.size() + 1 + components.back().size());
    current = m_parent.joined;
    // A copy of the flag, as is the text above: a last component that does not exist must not stop
    // the resolving for its siblings.
    bool resolving = m_parent.resolving;
    step(current, resolving, components.back());
    return current;
}

std::string CaseInsensitiveJoin::join_relative(std::string const& base, std::string_view relative)
{
    if (relative.empty())
        return base;
    auto const slash = relative.rfind('/');
    auto const folder_part = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    auto& parent = m_parent_text;
    if (!parent.known || parent.base != base || parent.folder != folder_part) {
        parent.known = true;
        parent.base = base;
        parent.folder.assign(folder_part);
        parent.joined = base;
        parent.resolving = true;
        std::string component;
        for (std::size_t start = 0; start < folder_part.size();) {
            // The min turns "no further slash" into the end of the text. For "a/b" the components
            // are cut at 0 to 1 and 2 to 3, and start then becomes 4, which ends the loop.
            auto end = std::min(folder_part.find('/', start), folder_part.size());
            component.assign(folder_part.substr(start, end - start));
            step(parent.joined, parent.resolving, component);
            start = end + 1;
        }
    }
    std::string const name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    std::string current;
    current.reserve(parent.joined.size() + 1 + name.size());
    current = parent.joined;
    bool resolving = parent.resolving;
    step(current, resolving, name);
    return current;
}

fs::path CaseInsensitiveJoin::join(fs::path const& base, std::vector<std::string> const& components)
{
    return fs::path(join_text(base.native(), components));
}

bool is_regular_file_path(fs::path const& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool path_exists(fs::path const& path)
{
    std::error_code error;
    return fs::status(path, error).type() != fs::file_type::not_found && !error;
}

std::optional<std::vector<fs::directory_entry>> list_folder(fs::path const& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    std::vector<fs::directory_entry> entries;
    // An error while advancing ends the walk, and the entries gathered up to then are still
    // returned; only a folder that cannot be opened gives none.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        entries.push_back(*it);
    }
    return entries;
}

std::optional<std::string> read_text_file(fs::path const& path)
{
    // Binary mode keeps the bytes as they are. An empty file gives an empty text, which callers
    // can tell from the missing value of a file that would not open.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

}
