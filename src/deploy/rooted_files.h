#pragma once

// The file layer of one deployment run: a path below one of the game's roots
// (its install and saves folders, the rules' absolute folders, the mod's own
// install root) is reached without a link, the root included; otherwise the
// call fails with ELOOP and nothing is done. Each root is held as an open
// descriptor from its first use, and every call below it is walked from that
// descriptor and done inside the folder the walk opened (the call names
// /proc/self/fd/<folder>/<name>, which the kernel resolves from the open
// folder, never by the folder's path again). A folder of the run's own (an
// open_at, link_at or rename_no_replace_at folder) is checked to be still the
// one its path reaches before each call in it. So a game folder swapped for a
// link mid-run is never written through, and the call that meets the swap
// fails. Paths outside every root (the storage root, the library) pass
// unchanged.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/file_layer.h"
#include "platform/beneath.h"

namespace korvel::deploy {

class RootedFiles final : public FileLayer {
public:
    explicit RootedFiles(FileLayer& inner, std::vector<std::string> const& roots = {});

    void set_roots(std::vector<std::string> const& roots);
    // A layer for another thread of the same run (this one's state is not
    // shared): the same inner layer and roots, each root this one holds held
    // there as the very same folder, so no thread reaches a root that moved
    // since this one checked it.
    std::unique_ptr<RootedFiles> sibling() const;
    std::vector<std::string> const& roots() const { return m_root_texts; }
    // The check alone, for a look that must fail before a run starts.
    FileResult<void> check(std::filesystem::path const& path, bool last_may_be_link = true);

    FileResult<FileInfo> stat(std::filesystem::path const& path) override;
    FileResult<FileInfo> lstat(std::filesystem::path const& path) override;
    FileResult<FileInfo> lstat_at(int folder, std::filesystem::path const& name) override;
    FileResult<void> link_at(int from_folder, std::filesystem::path const& from_name, int to_folder,
        std::filesystem::path const& to_name) override;
    FileResult<int> open_at(int folder, std::filesystem::path const& name, OpenFor mode,
        std::uint32_t permissions) override;
    FileResult<void> rename_no_replace_at(int from_folder, std::filesystem::path const& from_name, int to_folder,
        std::filesystem::path const& to_name) override;
    FileResult<int> open(std::filesystem::path const& path, OpenFor mode, std::uint32_t permissions) override;
    FileResult<void> close(int fd) override;
    FileResult<void> write(int fd, std::string_view bytes) override;
    FileResult<void> write_at(int fd, std::uint64_t offset, std::string_view bytes) override;
    FileResult<void> reserve(int fd, std::uint64_t length, Reservation how) override;
    FileResult<void> fsync(int fd) override;
    FileResult<void> sync_file_system(int fd) override;
    FileResult<FileInfo> fstat(int fd) override;
    FileResult<std::size_t> read(int fd, std::span<char> into) override;
    FileResult<void> set_permissions(int fd, std::uint32_t permissions) override;
    FileResult<void> lock(int fd) override;
    FileResult<void> link(std::filesystem::path const& existing, std::filesystem::path const& created) override;
    FileResult<void> symlink(std::filesystem::path const& target, std::filesystem::path const& created) override;
    FileResult<std::filesystem::path> read_link(std::filesystem::path const& path) override;
    FileResult<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) override;
    FileResult<void> rename(std::filesystem::path const& from, std::filesystem::path const& to) override;
    FileResult<void> rename_exchange(std::filesystem::path const& a, std::filesystem::path const& b) override;
    FileResult<void> unlink(std::filesystem::path const& path) override;
    FileResult<void> mkdir(std::filesystem::path const& path, std::uint32_t permissions) override;
    FileResult<void> rmdir(std::filesystem::path const& path) override;
    FileResult<std::vector<std::string>> read_dir(std::filesystem::path const& path) override;
    FileResult<std::uint64_t> copy_file_range(int from, int to, std::uint64_t length) override;
    FileResult<void> clone_file(int from, int to, std::uint64_t length) override;
    FileResult<std::uint64_t> device_of(std::filesystem::path const& path) override;

private:
    struct HeldRoot {
        std::filesystem::path path;
        // Whether the path's text is in normal absolute form, so that paths below it compare as texts.
        bool plain = false;
        // Open from the root's first use on; every later call must find it still at its path.
        platform::Fd fd;
        platform::EntryIdentity identity;
    };
    struct OpenFolder {
        std::size_t root = 0;
        std::filesystem::path relative;
        platform::EntryIdentity identity;
    };
    // Where a call on a path goes: the path itself, or a name inside a folder held open for the call.
    struct Reached {
        std::filesystem::path path;
        platform::Fd folder;
    };

    // The root that holds the path (none for a path outside every root), and the path below it.
    HeldRoot* root_of(std::filesystem::path const& lexical, std::filesystem::path& relative);
    // The root held, and still the folder at its path; false when it does not exist (yet).
    FileResult<bool> hold(HeldRoot& root);
    FileResult<Reached> reach(std::filesystem::path const& path, bool last_may_be_link);
    // A call that makes, removes or moves a root itself lets go of the root's hold.
    void let_go_if_root(std::filesystem::path const& path);
    // A folder this layer opened below a root is still what its path reaches.
    FileResult<void> still_there(int folder);

    FileLayer& m_inner;
    std::vector<std::string> m_root_texts;
    std::vector<HeldRoot> m_roots;
    // The folders at or below a root this layer opened, by descriptor.
    std::map<int, OpenFolder> m_open_folders;
};

}
