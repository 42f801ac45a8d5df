#pragma once

// A file layer for tests: it passes every call to the real one and counts it,
// and can fail the k-th call with a chosen errno, end the process at the k-th
// call (as a crash there would), or answer a rule for each call (fail every
// rename with EXDEV, or pause a call until the test lets it go on).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"

namespace korvel::test {

enum class FileCall {
    Stat,
    Lstat,
    LstatAt,
    LinkAt,
    OpenAt,
    RenameNoReplaceAt,
    Open,
    Close,
    Write,
    Fsync,
    SyncFileSystem,
    Fstat,
    Read,
    SetPermissions,
    Lock,
    Link,
    Symlink,
    ReadLink,
    RenameNoReplace,
    Rename,
    Unlink,
    Mkdir,
    Rmdir,
    ReadDir,
    CopyFileRange,
    DeviceOf,
    RenameExchange,
    WriteAt,
    Reserve,
    CloneFile,
};

std::string_view file_call_name(FileCall call);

struct FileCallRecord {
    FileCall call;
    // 1 for the first call the layer saw.
    int index = 0;
    // The paths the call names; empty for calls on a descriptor, the bare
    // names for calls inside an open folder.
    std::filesystem::path path;
    std::filesystem::path second;
    // The bytes a positional write names.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::string describe() const;
};

// The status a child ends with when the layer stops it.
inline constexpr int kCrashExitStatus = 86;

class FaultFileLayer final : public FileLayer {
public:
    FaultFileLayer();
    explicit FaultFileLayer(FileLayer& real);

    // Answers the errno the call fails with, or nullopt to run it. Runs
    // outside the layer's lock, so it may block.
    using Rule = std::function<std::optional<int>(FileCallRecord const&)>;

    void fail_at(int k, int error_number);
    void exit_at(int k);
    void set_rule(Rule rule);
    // Forgets the counts, the log and every fault.
    void reset();

    int calls() const;
    // The calls so far, in order.
    std::vector<FileCallRecord> log() const;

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
    // The errno an injected fault answers for this call, after counting it.
    std::optional<int> enter(FileCall call, std::filesystem::path const& path = {},
        std::filesystem::path const& second = {});
    std::optional<int> enter(FileCallRecord record);

    FileLayer& m_real;
    mutable std::mutex m_mutex;
    int m_calls = 0;
    std::vector<FileCallRecord> m_log;
    int m_fail_at = 0;
    int m_fail_errno = 0;
    int m_exit_at = 0;
    Rule m_rule;
};

}
