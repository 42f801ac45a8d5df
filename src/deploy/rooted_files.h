#pragma once

// The file layer of one deployment run: a path below one of the game's roots
// (its install and saves folders, the rules' absolute folders, the mod's own
// install root) is handed on only when it is reached without a link, the root
// included; otherwise the call fails with ELOOP and nothing is done. So a game
// folder swapped for a link to somewhere else is never written through.
// Paths outside every root (the storage root, the library) pass unchanged.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_layer.h"

namespace korvel::deploy {

class RootedFiles final : public FileLayer {
public:
    explicit RootedFiles(FileLayer& inner, std::vector<std::string> const& roots = {});

    void set_roots(std::vector<std::string> const& roots);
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
    FileResult<std::uint64_t> device_of(std::filesystem::path const& path) override;

private:
    FileLayer& m_inner;
    std::vector<std::string> m_root_texts;
    std::vector<std::filesystem::path> m_roots;
    // Folders found reachable without a link during this run.
    std::set<std::string> m_clear;
};

}
