#pragma once

// The file layer of one deployment run: a path below one of the game's roots
// (its install and saves folders, the rules' absolute folders, the mod's own
// install root) is reached without a link, the root included; otherwise the
// call fails with ELOOP and nothing is done. Each root is held as an open
// descriptor from its first use, and every call below it is done inside a
// folder walked from that descriptor without a link (the call names
// /proc/self/fd/<folder>/<name>, which the kernel resolves from the open
// folder, never by the folder's path again). A folder checked so stays held
// for the calls after it (the last few folders), as the run's own open
// folders (for open_at, link_at, rename_no_replace_at) are: a later call in it
// acts in that very folder, wherever its name leads by then. So a game folder
// swapped for a link mid-run is never written through: a call in a folder the
// run holds lands in the folder it checked, and a walk that meets the link
// fails. A folder the run removes or moves through this layer is let go.
// Paths outside every root (the storage root, the library) pass unchanged.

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
        // Open from the root's first use on.
        platform::Fd fd;
    };
    struct OpenFolder {
        std::size_t root = 0;
        std::filesystem::path relative;
        platform::EntryIdentity identity;
    };
    // A folder below a root that recent calls were done in, kept open for the next ones.
    struct HeldFolder {
        std::size_t root = 0;
        std::string relative;
        std::shared_ptr<platform::Fd const> fd;
    };
    // Where a call on a path goes: the path itself, or a name inside a folder held open for the call.
    struct Reached {
        std::filesystem::path path;
        platform::Fd folder;
        std::shared_ptr<platform::Fd const> held;
    };

    // The root that holds the path (none for a path outside every root), and the path below it.
    HeldRoot* root_of(std::filesystem::path const& lexical, std::filesystem::path& relative);
    // The root held (from its first use on); false when it does not exist (yet).
    FileResult<bool> hold(HeldRoot& root);
    FileResult<Reached> reach(std::filesystem::path const& path, bool last_may_be_link);
    // The folder `relative` (not empty) below the held root: as a recent call held it, else walked.
    FileResult<std::shared_ptr<platform::Fd const>> folder_below(HeldRoot& root, std::filesystem::path const& relative);
    // A call that makes, removes or moves a root itself lets go of the root's hold.
    void let_go_if_root(std::filesystem::path const& path);
    // A call that removes or moves an entry lets go of the folders held for later calls at or below it: a
    // folder made in its place may be given the same identity.
    void let_go_of_folders_at(std::filesystem::path const& path);
    void let_go_of_folders_at(int folder, std::filesystem::path const& name);

    FileLayer& m_inner;
    std::vector<std::string> m_root_texts;
    std::vector<HeldRoot> m_roots;
    // The folders at or below a root this layer opened, by descriptor.
    std::map<int, OpenFolder> m_open_folders;
    // The folders the last calls below the roots were done in, the latest last.
    std::vector<HeldFolder> m_held_folders;
};

}
