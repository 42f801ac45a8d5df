#include "deploy/rooted_files.h"

#include <algorithm>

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
    m_clear.clear();
    for (auto const& text : roots) {
        if (text.empty() || std::ranges::find(m_root_texts, text) != m_root_texts.end())
            continue;
        m_root_texts.push_back(text);
        m_roots.push_back(normal(fs::path(text)));
    }
}

FileResult<void> RootedFiles::check(fs::path const& path, bool last_may_be_link)
{
    if (m_roots.empty())
        return {};
    auto lexical = normal(path);
    // The outermost root that holds the path: every component below it counts.
    fs::path const* root = nullptr;
    for (auto const& candidate : m_roots) {
        if (storage::path_within(lexical, candidate)
            && (!root || candidate.native().size() < root->native().size()))
            root = &candidate;
    }
    if (!root)
        return {};
    auto key = last_may_be_link ? lexical.parent_path().native() : lexical.native();
    if (storage::same_path(lexical, *root))
        key = root->native();
    if (m_clear.contains(key))
        return {};
    auto error = platform::check_no_link_below(*root, lexical,
        last_may_be_link ? platform::LastComponent::MayBeLink : platform::LastComponent::NoLink);
    if (error)
        return std::unexpected(error);
    m_clear.insert(key);
    return {};
}

#define KORVEL_CHECKED(path, last)                  \
    if (auto checked = check(path, last); !checked) \
        return std::unexpected(checked.error());

FileResult<FileInfo> RootedFiles::stat(fs::path const& path)
{
    KORVEL_CHECKED(path, true);
    return m_inner.stat(path);
}

FileResult<FileInfo> RootedFiles::lstat(fs::path const& path)
{
    KORVEL_CHECKED(path, true);
    return m_inner.lstat(path);
}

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
    return m_inner.rename_no_replace_at(from_folder, from_name, to_folder, to_name);
}

FileResult<int> RootedFiles::open(fs::path const& path, OpenFor mode, std::uint32_t permissions)
{
    // A new file is made at the name itself; anything else opened is read through its last component.
    KORVEL_CHECKED(path, mode == OpenFor::NewFile);
    return m_inner.open(path, mode, permissions);
}

FileResult<void> RootedFiles::close(int fd)
{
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
    KORVEL_CHECKED(existing, true);
    KORVEL_CHECKED(created, true);
    return m_inner.link(existing, created);
}

FileResult<void> RootedFiles::symlink(fs::path const& target, fs::path const& created)
{
    KORVEL_CHECKED(created, true);
    return m_inner.symlink(target, created);
}

FileResult<fs::path> RootedFiles::read_link(fs::path const& path)
{
    KORVEL_CHECKED(path, true);
    return m_inner.read_link(path);
}

FileResult<void> RootedFiles::rename_no_replace(fs::path const& from, fs::path const& to)
{
    KORVEL_CHECKED(from, true);
    KORVEL_CHECKED(to, true);
    return m_inner.rename_no_replace(from, to);
}

FileResult<void> RootedFiles::rename(fs::path const& from, fs::path const& to)
{
    KORVEL_CHECKED(from, true);
    KORVEL_CHECKED(to, true);
    return m_inner.rename(from, to);
}

FileResult<void> RootedFiles::rename_exchange(fs::path const& a, fs::path const& b)
{
    KORVEL_CHECKED(a, true);
    KORVEL_CHECKED(b, true);
    return m_inner.rename_exchange(a, b);
}

FileResult<void> RootedFiles::unlink(fs::path const& path)
{
    KORVEL_CHECKED(path, true);
    return m_inner.unlink(path);
}

FileResult<void> RootedFiles::mkdir(fs::path const& path, std::uint32_t permissions)
{
    KORVEL_CHECKED(path, true);
    return m_inner.mkdir(path, permissions);
}

FileResult<void> RootedFiles::rmdir(fs::path const& path)
{
    KORVEL_CHECKED(path, true);
    return m_inner.rmdir(path);
}

FileResult<std::vector<std::string>> RootedFiles::read_dir(fs::path const& path)
{
    KORVEL_CHECKED(path, false);
    return m_inner.read_dir(path);
}

FileResult<std::uint64_t> RootedFiles::copy_file_range(int from, int to, std::uint64_t length)
{
    return m_inner.copy_file_range(from, to, length);
}

FileResult<std::uint64_t> RootedFiles::device_of(fs::path const& path)
{
    KORVEL_CHECKED(path, true);
    return m_inner.device_of(path);
}

#undef KORVEL_CHECKED

}
