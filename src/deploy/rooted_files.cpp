/*
 * Wraps another file layer so that path calls below the given roots cannot be led elsewhere by a
 * link put in the way. A path is matched to its root, the root and the folder below it are held
 * open, and the inner layer gets a path built on that descriptor. Paths outside the roots pass
 * unchanged, and calls on open descriptors go straight through. A few held folders are cached, so
 * calls that move or remove a folder must first let go of those at or below it. Roots are referred
 * to by index, which ties the caches to the current list of roots.
 */
#include "deploy/rooted_files.h"

#include <algorithm>

#include "base/text/normal_path_text.h"
#include "deploy/file_steps.h"
#include "platform/beneath.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

RootedFiles::RootedFiles(FileLayer& inner, std::vector<std::string> const& roots)
    : m_inner(inner)
{
    set_roots(roots);
}

void RootedFiles::set_roots(std::vector<std::string> const& roots)
{
    m_root_texts.clear();
    m_roots.clear();
    // Entries in both lists name their root by index, so any kept across a change of roots would
    // point at the wrong one.
    m_open_folders.clear();
    m_held_folders.clear();
    for (auto const& text : roots) {
        if (text.empty() || std::ranges::find(m_root_texts, text) != m_root_texts.end())
            continue;
        // Texts and roots grow together and keep the same order, which sibling() relies on.
        m_root_texts.push_back(text);
        auto path = normal(fs::path(text));
        bool const plain = is_normal_absolute_text(path.native());
        m_roots.push_back({std::move(path), plain, {}});
    }
}

// Makes a layer with the same roots and inner layer but folder caches of its own. The texts were
// already freed of duplicates, so index i means the same root in both, and copied descriptors keep
// both working in the same root folders.
std::unique_ptr<RootedFiles> RootedFiles::sibling() const
{
    auto other = std::make_unique<RootedFiles>(m_inner, m_root_texts);
    for (std::size_t i = 0; i < m_roots.size(); ++i) {
        if (!m_roots[i].fd)
            continue;
        // A root whose descriptor cannot be shared is held anew at its first use there.
        auto copy = m_roots[i].fd.duplicate();
        if (!copy)
            continue;
        other->m_roots[i].fd = std::move(copy);
    }
    return other;
}

// Answers the root that holds the path and sets `relative` to the part below it, empty for the
// root itself; null means the path is outside all roots. With the roots "/g" and "/g/saves",
// "/g/saves/a" belongs to "/g" with "saves/a" below it, so "saves" is checked for a link too.
RootedFiles::HeldRoot* RootedFiles::root_of(fs::path const& lexical, fs::path& relative)
{
    // A path and roots in normal form (as most are) are compared as texts,
    // and the part below the root is the text after it.
    std::string_view const text = lexical.native();
    bool const plain = is_normal_absolute_text(text);
    auto plain_root = [&](HeldRoot const& candidate) { return plain && candidate.plain; };
    // The outermost root that holds the path: every component below it counts.
    HeldRoot* root = nullptr;
    for (auto& candidate : m_roots) {
        bool const inside = plain_root(candidate) ? normal_absolute_within(text, candidate.path.native())
                                                  : storage::path_within(lexical, candidate.path);
        // Roots that hold the same path lie inside one another, so the shorter text is the outer
        // one.
        if (inside && (!root || candidate.path.native().size() < root->path.native().size()))
            root = &candidate;
    }
    if (!root)
        return root;
    if (plain_root(*root)) {
        std::string_view const root_text = root->path.native();
        if (text.size() == root_text.size())
            relative.clear();
        else
            relative = text.substr(root_text == "/" ? 1 : root_text.size() + 1);
        return root;
    }
    // lexically_relative would give "." for the root itself, while callers test for an empty path.
    relative = storage::same_path(lexical, root->path) ? fs::path() : lexical.lexically_relative(root->path);
    return root;
}

FileResult<bool> RootedFiles::hold(HeldRoot& root)
{
    // Held from its first use on: what a later call reaches below it lies in this very folder.
    if (root.fd)
        return true;
    auto held = platform::hold_root(root.path, platform::RootLink::Refused);
    if (!held) {
        // A missing root is not an error, and the answer is not remembered: the next call looks
        // again, so a root made meanwhile is held from then on.
        if (held.error() == std::errc::no_such_file_or_directory)
            return false;
        return std::unexpected(held.error());
    }
    root.fd = std::move(*held);
    return true;
}

// Turns a path into one that starts at a held descriptor. For "/g/a/f" below the root "/g", with
// `last_may_be_link` the folder "a" is held and "f" is added by name; without it the walk goes
// through "f" itself. The path is good only while the answer lives, as the answer may own the
// descriptor behind it.
FileResult<RootedFiles::Reached> RootedFiles::reach(fs::path const& path, bool last_may_be_link)
{
    Reached reached {path, {}, {}};
    fs::path relative;
    // A path in normal form is used as it is, not made normal again.
    fs::path made_normal;
    bool const plain_path = is_normal_absolute_text(path.native());
    // `made_normal` is declared outside because `lexical` may refer to it until the end of the
    // method.
    auto const& lexical = plain_path ? path : (made_normal = normal(path));
    auto* root = m_roots.empty() ? nullptr : root_of(lexical, relative);
    if (!root)
        return reached;
    auto held = hold(*root);
    if (!held)
        return std::unexpected(held.error());
    // Nothing below a root that is not there yet can be reached through a link.
    if (!*held)
        return reached;
    if (relative.empty()) {
        // The root itself is acted on by its name, and opened or listed as the folder held.
        if (!last_may_be_link)
            reached.path = platform::held_path(root->fd.get());
        return reached;
    }
    // Below a root in normal form the relative text is one too, and is cut
    // at its last separator instead of being taken apart.
    std::string_view const below_text = relative.native();
    auto const cut = below_text.rfind('/');
    bool const plain = plain_path && root->plain;
    fs::path folder;
    // "a/b/f" is cut at 3, leaving the folder "a/b". A plain "f" leaves it empty, and the root's
    // own descriptor is then used.
    if (!last_may_be_link)
        folder = relative;
    else if (!plain)
        folder = relative.parent_path();
    else if (cut != std::string_view::npos)
        folder = below_text.substr(0, cut);
    int at = root->fd.get();
    if (!folder.empty() && last_may_be_link) {
        auto below = folder_below(*root, folder);
        if (!below)
            return std::unexpected(below.error());
        // The descriptor is shared with the cache. Reaching the second path of a link or rename
        // may push this folder out, and the descriptor must stay open until the inner call is
        // done.
        reached.held = std::move(*below);
        at = reached.held->get();
    } else if (!folder.empty()) {
        // The entry itself is opened or listed: walked every time.
        auto below = platform::hold_below(root->fd.get(), folder);
        if (!below)
            return std::unexpected(below.error());
        reached.folder = std::move(*below);
        at = reached.folder.get();
    }
    reached.path = platform::held_path(at);
    if (last_may_be_link) {
        if (plain)
            reached.path /= cut == std::string_view::npos ? below_text : below_text.substr(cut + 1);
        else
            reached.path /= relative.filename();
    }
    return reached;
}

FileResult<std::shared_ptr<platform::Fd const>> RootedFiles::folder_below(HeldRoot& root, fs::path const& relative)
{
    // A run works a folder at a time, and a few folders alternate (a target's and its backup's).
    constexpr std::size_t kHeldFolders = 4;
    // `root` must be an element of m_roots, since its index is worked out from its address.
    auto const index = static_cast<std::size_t>(&root - m_roots.data());
    auto held = std::ranges::find_if(m_held_folders,
        [&](HeldFolder const& folder) { return folder.root == index && folder.relative == relative.native(); });
    if (held != m_held_folders.end()) {
        // Copied before the rotation, after which `held` refers to another entry unless it was the
        // last.
        auto fd = held->fd;
        // The latest last, so the one left longest unused goes first.
        std::rotate(held, held + 1, m_held_folders.end());
        return fd;
    }
    // A failed walk is not cached, so the next call walks again.
    auto below = platform::hold_below(root.fd.get(), relative);
    if (!below)
        return std::unexpected(below.error());
    auto fd = std::make_shared<platform::Fd const>(std::move(*below));
    // With A, B, C and D held, a use of B gives A, C, D, B; a new E then drops A. A call still
    // using A keeps it open through its own share.
    if (m_held_folders.size() == kHeldFolders)
        m_held_folders.erase(m_held_folders.begin());
    m_held_folders.push_back({index, relative.native(), fd});
    return fd;
}

namespace {

bool at_or_below(std::string_view relative, std::string_view moved)
{
    // With "a/b" moved, "a/b" and "a/b/c" match but "a/bc" does not. An empty `moved` stands for
    // the root and matches everything held below it.
    return moved.empty()
        || (relative.starts_with(moved) && (relative.size() == moved.size() || relative[moved.size()] == '/'));
}

}

// A held descriptor follows its folder when that is renamed. Were it kept under the old text,
// later calls for that path would act in the folder at its new place.
void RootedFiles::let_go_of_folders_at(fs::path const& path)
{
    if (m_held_folders.empty())
        return;
    fs::path relative;
    auto* root = root_of(normal(path), relative);
    if (!root)
        return;
    auto const index = static_cast<std::size_t>(root - m_roots.data());
    std::erase_if(m_held_folders, [&](HeldFolder const& folder) {
        return folder.root == index && at_or_below(folder.relative, relative.native());
    });
}

// The same for a name given relative to an open folder, whose place was noted when open() opened
// it.
void RootedFiles::let_go_of_folders_at(int folder, fs::path const& name)
{
    if (m_held_folders.empty())
        return;
    auto found = m_open_folders.find(folder);
    if (found == m_open_folders.end())
        return;
    // A descriptor closed past this layer and its number given to another folder: where that lies is not known.
    if (auto identity = platform::identity_of(folder); !identity || *identity != found->second.identity) {
        m_open_folders.erase(found);
        // With the place unknown, any held folder might be the one concerned, so all go; they are
        // walked again at their next use.
        m_held_folders.clear();
        return;
    }
    // If the descriptor is of "mods" and the name is "x", the folders held as "mods/x" and
    // anything below it are dropped.
    auto const moved = found->second.relative / name;
    std::erase_if(m_held_folders, [&](HeldFolder const& held) {
        return held.root == found->second.root && at_or_below(held.relative, moved.native());
    });
}

// For a root that is itself moved, removed or made: its descriptor would stay with the old folder,
// so the next use must hold whatever then has the name.
void RootedFiles::let_go_if_root(fs::path const& path)
{
    auto lexical = normal(path);
    for (auto& root : m_roots) {
        if (storage::same_path(lexical, root.path))
            root.fd.reset();
    }
}

// Does the walk of a real call and drops the result, so a path can be refused before anything is
// done with it.
FileResult<void> RootedFiles::check(fs::path const& path, bool last_may_be_link)
{
    auto reached = reach(path, last_may_be_link);
    if (!reached)
        return std::unexpected(reached.error());
    return {};
}

// Declares `name` in the calling method rather than in a block, because the descriptors behind its
// path must stay open until the inner call returns.
#define KORVEL_REACHED(name, path, last) \
    auto name = reach(path, last);       \
    if (!name)                           \
        return std::unexpected(name.error());

FileResult<FileInfo> RootedFiles::stat(fs::path const& path)
{
    KORVEL_REACHED(at, path, true);
    return m_inner.stat(at->path);
}

FileResult<FileInfo> RootedFiles::lstat(fs::path const& path)
{
    KORVEL_REACHED(at, path, true);
    return m_inner.lstat(at->path);
}

// The folder is already open, so there is no path to match to a root; the other calls taking a
// descriptor pass through for the same reason.
FileResult<FileInfo> RootedFiles::lstat_at(int folder, fs::path const& name)
{
    return m_inner.lstat_at(folder, name);
}

FileResult<void> RootedFiles::link_at(int from_folder, fs::path const& from_name, int to_folder, fs::path const& to_name)
{
    return m_inner.link_at(from_folder, from_name, to_folder, to_name);
}

FileResult<int> RootedFiles::open_at(int folder, fs::path const& name, OpenFor mode, std::uint32_t permissions)
{
    return m_inner.open_at(folder, name, mode, permissions);
}

FileResult<void> RootedFiles::rename_no_replace_at(int from_folder, fs::path const& from_name, int to_folder,
    fs::path const& to_name)
{
    // Done before the rename, while the names still stand for the folders that were held under
    // them.
    let_go_of_folders_at(from_folder, from_name);
    let_go_of_folders_at(to_folder, to_name);
    return m_inner.rename_no_replace_at(from_folder, from_name, to_folder, to_name);
}

FileResult<int> RootedFiles::open(fs::path const& path, OpenFor mode, std::uint32_t permissions)
{
    // A file is made or locked at the name itself, never through a link there; anything else opened is
    // the entry the walk reached.
    bool const by_name = mode == OpenFor::NewFile || mode == OpenFor::LockFile;
    KORVEL_REACHED(at, path, by_name);
    auto opened = m_inner.open(at->path, mode, permissions);
    // The place and identity are noted for later renames relative to this descriptor. The identity
    // shows when the number has come to mean another folder.
    if (opened && mode == OpenFor::Folder) {
        fs::path relative;
        if (auto* root = root_of(normal(path), relative); root && root->fd) {
            if (auto identity = platform::identity_of(*opened))
                m_open_folders[*opened] = {static_cast<std::size_t>(root - m_roots.data()), relative, *identity};
        }
    }
    return opened;
}

FileResult<void> RootedFiles::close(int fd)
{
    // Forgotten before the close, as the system may give the number out again as soon as it is
    // free.
    m_open_folders.erase(fd);
    return m_inner.close(fd);
}
FileResult<void> RootedFiles::write(int fd, std::string_view bytes)
{
    return m_inner.write(fd, bytes);
}
FileResult<void> RootedFiles::write_at(int fd, std::uint64_t offset, std::string_view bytes)
{
    return m_inner.write_at(fd, offset, bytes);
}
FileResult<void> RootedFiles::reserve(int fd, std::uint64_t length, Reservation how)
{
    return m_inner.reserve(fd, length, how);
}
FileResult<void> RootedFiles::fsync(int fd)
{
    return m_inner.fsync(fd);
}
FileResult<void> RootedFiles::sync_file_system(int fd)
{
    return m_inner.sync_file_system(fd);
}
FileResult<FileInfo> RootedFiles::fstat(int fd)
{
    return m_inner.fstat(fd);
}
FileResult<std::size_t> RootedFiles::read(int fd, std::span<char> into)
{
    return m_inner.read(fd, into);
}
FileResult<void> RootedFiles::set_permissions(int fd, std::uint32_t permissions)
{
    return m_inner.set_permissions(fd, permissions);
}
FileResult<void> RootedFiles::lock(int fd)
{
    return m_inner.lock(fd);
}

FileResult<void> RootedFiles::link(fs::path const& existing, fs::path const& created)
{
    KORVEL_REACHED(from, existing, true);
    KORVEL_REACHED(to, created, true);
    return m_inner.link(from->path, to->path);
}

FileResult<void> RootedFiles::symlink(fs::path const& target, fs::path const& created)
{
    // Only the new link's own place is reached. The target is text to be stored in the link and is
    // passed on as given.
    KORVEL_REACHED(at, created, true);
    return m_inner.symlink(target, at->path);
}

FileResult<fs::path> RootedFiles::read_link(fs::path const& path)
{
    KORVEL_REACHED(at, path, true);
    return m_inner.read_link(at->path);
}

FileResult<void> RootedFiles::rename_no_replace(fs::path const& from, fs::path const& to)
{
    // The target needs no such step, as this rename succeeds only where nothing has the name yet.
    let_go_of_folders_at(from);
    KORVEL_REACHED(source, from, true);
    KORVEL_REACHED(target, to, true);
    // This must follow the two reaches: reaching a root holds it, so letting go earlier would
    // leave the old folder held again after the rename.
    let_go_if_root(from);
    return m_inner.rename_no_replace(source->path, target->path);
}

FileResult<void> RootedFiles::rename(fs::path const& from, fs::path const& to)
{
    let_go_of_folders_at(from);
    let_go_of_folders_at(to);
    KORVEL_REACHED(source, from, true);
    KORVEL_REACHED(target, to, true);
    let_go_if_root(from);
    let_go_if_root(to);
    return m_inner.rename(source->path, target->path);
}

FileResult<void> RootedFiles::rename_exchange(fs::path const& a, fs::path const& b)
{
    // Both names stand for something else after an exchange, so the folders held under either are
    // let go.
    let_go_of_folders_at(a);
    let_go_of_folders_at(b);
    KORVEL_REACHED(first, a, true);
    KORVEL_REACHED(second, b, true);
    let_go_if_root(a);
    let_go_if_root(b);
    return m_inner.rename_exchange(first->path, second->path);
}

FileResult<void> RootedFiles::unlink(fs::path const& path)
{
    // No held folder is let go here, since unlink does not remove folders.
    KORVEL_REACHED(at, path, true);
    return m_inner.unlink(at->path);
}

FileResult<void> RootedFiles::mkdir(fs::path const& path, std::uint32_t permissions)
{
    KORVEL_REACHED(at, path, true);
    // A descriptor from a folder that had this name before must not serve for the one made now.
    let_go_if_root(path);
    return m_inner.mkdir(at->path, permissions);
}

FileResult<void> RootedFiles::rmdir(fs::path const& path)
{
    let_go_of_folders_at(path);
    KORVEL_REACHED(at, path, true);
    let_go_if_root(path);
    return m_inner.rmdir(at->path);
}

FileResult<std::vector<std::string>> RootedFiles::read_dir(fs::path const& path)
{
    // A listing goes into the entry itself, so the walk includes the last component.
    KORVEL_REACHED(at, path, false);
    return m_inner.read_dir(at->path);
}

FileResult<std::uint64_t> RootedFiles::copy_file_range(int from, int to, std::uint64_t length)
{
    return m_inner.copy_file_range(from, to, length);
}

FileResult<void> RootedFiles::clone_file(int from, int to, std::uint64_t length)
{
    return m_inner.clone_file(from, to, length);
}

FileResult<std::uint64_t> RootedFiles::device_of(fs::path const& path)
{
    // A look only, and at a path that may not exist yet: checked, then asked by its name.
    fs::path relative;
    if (auto* root = m_roots.empty() ? nullptr : root_of(normal(path), relative)) {
        if (auto error = platform::check_no_link_below(root->path, normal(path), platform::LastComponent::MayBeLink))
            return std::unexpected(error);
    }
    // The plain path is handed on, as folders along it may be missing and could not be held.
    return m_inner.device_of(path);
}

#undef KORVEL_REACHED

}
