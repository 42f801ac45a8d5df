/*
 * Wraps another file layer so that each call first passes through enter(), which numbers it, logs
 * it and decides whether it may run. An errno from enter() becomes the call's error and the
 * wrapped layer is not reached, except by close; nullopt forwards the call with its arguments
 * unchanged. The counter, the log and the fault settings share one mutex, which is released before
 * a rule or the real call runs. Call numbers run from construction or the last reset().
 */
#include "support/fault_file_layer.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/file_layer.h"

namespace korvel::test {

namespace fs = std::filesystem;

std::string_view file_call_name(FileCall call)
{
    switch (call) {
    case FileCall::Stat:
        return "stat";
    case FileCall::Lstat:
        return "lstat";
    case FileCall::LstatAt:
        return "fstatat";
    case FileCall::LinkAt:
        return "linkat";
    case FileCall::OpenAt:
        return "openat";
    case FileCall::RenameNoReplaceAt:
        return "renameat_noreplace";
    case FileCall::Open:
        return "open";
    case FileCall::Close:
        return "close";
    case FileCall::Write:
        return "write";
    case FileCall::Fsync:
        return "fsync";
    case FileCall::SyncFileSystem:
        return "syncfs";
    case FileCall::Fstat:
        return "fstat";
    case FileCall::Read:
        return "read";
    case FileCall::SetPermissions:
        return "fchmod";
    case FileCall::Lock:
        return "flock";
    case FileCall::Link:
        return "link";
    case FileCall::Symlink:
        return "symlink";
    case FileCall::ReadLink:
        return "readlink";
    case FileCall::RenameNoReplace:
        return "rename_noreplace";
    case FileCall::Rename:
        return "rename";
    case FileCall::RenameExchange:
        return "rename_exchange";
    case FileCall::Unlink:
        return "unlink";
    case FileCall::Mkdir:
        return "mkdir";
    case FileCall::Rmdir:
        return "rmdir";
    case FileCall::ReadDir:
        return "readdir";
    case FileCall::CopyFileRange:
        return "copy_file_range";
    case FileCall::DeviceOf:
        return "device_of";
    case FileCall::WriteAt:
        return "pwrite";
    case FileCall::Reserve:
        return "reserve";
    case FileCall::CloneFile:
        return "clone_file";
    }
    // Reached only by a value outside the enumeration. Without a default label, the compiler can
    // warn when a new enumerator has no name here.
    return "?";
}

std::string FileCallRecord::describe() const
{
    // A third call that renames a to b reads "#3 rename a -> b"; a call on a descriptor has no
    // paths and reads "#4 fsync".
    auto text = fmt::format("#{} {}", index, file_call_name(call));
    if (!path.empty())
        text += " " + path.string();
    if (!second.empty())
        text += " -> " + second.string();
    return text;
}

FaultFileLayer::FaultFileLayer()
    : FaultFileLayer(platform::posix_file_layer())
{
}

// Keeps only a reference, so the wrapped layer must outlive this object.
FaultFileLayer::FaultFileLayer(FileLayer& real)
    : m_real(real)
{
}

// `k` is a call's absolute number, not a distance from now: after five calls, fail_at(6) hits the
// next one, while fail_at(5) hits nothing until reset() starts the count again. One number is held
// at a time, so a second call replaces the first, and 0 disarms it because numbering starts at 1.
void FaultFileLayer::fail_at(int k, int error_number)
{
    std::lock_guard guard(m_mutex);
    m_fail_at = k;
    m_fail_errno = error_number;
}

void FaultFileLayer::exit_at(int k)
{
    std::lock_guard guard(m_mutex);
    m_exit_at = k;
}

// An empty rule removes the present one. A call that has already taken its copy in enter() still
// asks the old rule.
void FaultFileLayer::set_rule(Rule rule)
{
    std::lock_guard guard(m_mutex);
    m_rule = std::move(rule);
}

void FaultFileLayer::reset()
{
    std::lock_guard guard(m_mutex);
    m_calls = 0;
    m_log.clear();
    m_fail_at = m_fail_errno = m_exit_at = 0;
    m_rule = nullptr;
}

int FaultFileLayer::calls() const
{
    std::lock_guard guard(m_mutex);
    return m_calls;
}

// Returns a copy made under the lock, so a test can walk it while other threads go on adding
// calls.
std::vector<FileCallRecord> FaultFileLayer::log() const
{
    std::lock_guard guard(m_mutex);
    return m_log;
}

namespace {

// A path a deployment run names below a folder it holds open (/proc/self/fd/<folder>/<name>) is
// logged and matched as the folder's own path joined with the name, as the test wrote it.
fs::path as_the_test_names_it(fs::path const& path)
{
    std::string_view const held = "/proc/self/fd/";
    std::string_view text = path.native();
    if (!text.starts_with(held))
        return path;
    // For "/proc/self/fd/7/a.txt" the search starts at the 7 and finds the slash behind it, so the
    // folder is "/proc/self/fd/7" and the rest "a.txt". With no such slash, `end` is npos and the
    // substring takes the whole text.
    auto const end = text.find('/', held.size());
    auto const folder = std::string(text.substr(0, end));
    std::error_code error;
    // The link of an open descriptor gives the path of what it refers to. If it can't be read, say
    // because the descriptor is closed, the path is logged as it came.
    auto named = fs::read_symlink(folder, error);
    if (error)
        return path;
    if (end == std::string_view::npos)
        return named;
    return named / fs::path(std::string(text.substr(end + 1)));
}

}

std::optional<int> FaultFileLayer::enter(FileCall call, fs::path const& path, fs::path const& second)
{
    // Only the record gets the translated paths; the caller still hands the original ones to the
    // real layer. The index 0 is overwritten in the other overload.
    return enter(FileCallRecord {call, 0, as_the_test_names_it(path), as_the_test_names_it(second), 0, 0});
}

std::optional<int> FaultFileLayer::enter(FileCallRecord record)
{
    Rule rule;
    {
        std::lock_guard guard(m_mutex);
        // Numbering and logging happen under one lock, so even with several threads the entry at
        // position i of the log has index i + 1. The entry is added before the faults are checked,
        // so a call that is made to fail also counts and shows up in the log.
        record.index = ++m_calls;
        m_log.push_back(record);
        if (record.index == m_exit_at) {
            // A crash: no destructor, no buffered output, nothing flushed.
            std::_Exit(kCrashExitStatus);
        }
        // Comes after the exit test and before the rule: if both numbers name the same call the
        // process ends, and a call failed by number never reaches the rule.
        if (record.index == m_fail_at)
            return m_fail_errno;
        // Copied so that the rule runs without the lock. It can then block, or call log() or
        // fail_at() on this layer, without a deadlock, but calls from several threads may run it
        // at the same time.
        rule = m_rule;
    }
    if (rule)
        return rule(record);
    return std::nullopt;
}

FileResult<FileInfo> FaultFileLayer::stat(fs::path const& path)
{
    if (auto error = enter(FileCall::Stat, path))
        return file_error(*error);
    return m_real.stat(path);
}

FileResult<FileInfo> FaultFileLayer::lstat(fs::path const& path)
{
    if (auto error = enter(FileCall::Lstat, path))
        return file_error(*error);
    return m_real.lstat(path);
}

FileResult<FileInfo> FaultFileLayer::lstat_at(int folder, fs::path const& name)
{
    // The record holds the bare name without the folder's descriptor, so a rule can't tell equal
    // names in two folders apart. The same goes for the other calls made inside an open folder.
    if (auto error = enter(FileCall::LstatAt, name))
        return file_error(*error);
    return m_real.lstat_at(folder, name);
}

FileResult<void> FaultFileLayer::link_at(int from_folder, fs::path const& from_name, int to_folder,
    fs::path const& to_name)
{
    if (auto error = enter(FileCall::LinkAt, from_name, to_name))
        return file_error(*error);
    return m_real.link_at(from_folder, from_name, to_folder, to_name);
}

FileResult<int> FaultFileLayer::open_at(int folder, fs::path const& name, OpenFor mode, std::uint32_t permissions)
{
    // The mode and permissions are not recorded, so a rule sees no difference between opening to
    // read and opening to write.
    if (auto error = enter(FileCall::OpenAt, name))
        return file_error(*error);
    return m_real.open_at(folder, name, mode, permissions);
}

FileResult<void> FaultFileLayer::rename_no_replace_at(int from_folder, fs::path const& from_name, int to_folder,
    fs::path const& to_name)
{
    if (auto error = enter(FileCall::RenameNoReplaceAt, from_name, to_name))
        return file_error(*error);
    return m_real.rename_no_replace_at(from_folder, from_name, to_folder, to_name);
}

FileResult<int> FaultFileLayer::open(fs::path const& path, OpenFor mode, std::uint32_t permissions)
{
    if (auto error = enter(FileCall::Open, path))
        return file_error(*error);
    return m_real.open(path, mode, permissions);
}

FileResult<void> FaultFileLayer::close(int fd)
{
    // A failed close has released the descriptor all the same.
    if (auto error = enter(FileCall::Close)) {
        (void)m_real.close(fd);
        // Reports the injected errno, whatever the real close returned.
        return file_error(*error);
    }
    return m_real.close(fd);
}

FileResult<void> FaultFileLayer::write(int fd, std::string_view bytes)
{
    // An injected failure comes before any byte is written, so it never leaves a partial write
    // behind.
    if (auto error = enter(FileCall::Write))
        return file_error(*error);
    return m_real.write(fd, bytes);
}

FileResult<void> FaultFileLayer::write_at(int fd, std::uint64_t offset, std::string_view bytes)
{
    // Builds the record itself to carry the offset and length, which lets a rule pick a write by
    // its byte range, for example only the one at offset 4096. No path translation is needed, as
    // the call names none.
    if (auto error = enter(FileCallRecord {FileCall::WriteAt, 0, {}, {}, offset, bytes.size()}))
        return file_error(*error);
    return m_real.write_at(fd, offset, bytes);
}

FileResult<void> FaultFileLayer::reserve(int fd, std::uint64_t length, Reservation how)
{
    // The record's length stays 0 here, so a rule can't choose by the size asked for.
    if (auto error = enter(FileCall::Reserve))
        return file_error(*error);
    return m_real.reserve(fd, length, how);
}

FileResult<void> FaultFileLayer::fsync(int fd)
{
    // When a fault is injected the real sync is skipped too, so earlier writes are not forced to
    // disk by this call.
    if (auto error = enter(FileCall::Fsync))
        return file_error(*error);
    return m_real.fsync(fd);
}

FileResult<void> FaultFileLayer::sync_file_system(int fd)
{
    if (auto error = enter(FileCall::SyncFileSystem))
        return file_error(*error);
    return m_real.sync_file_system(fd);
}

FileResult<FileInfo> FaultFileLayer::fstat(int fd)
{
    if (auto error = enter(FileCall::Fstat))
        return file_error(*error);
    return m_real.fstat(fd);
}

FileResult<std::size_t> FaultFileLayer::read(int fd, std::span<char> into)
{
    if (auto error = enter(FileCall::Read))
        return file_error(*error);
    return m_real.read(fd, into);
}

FileResult<void> FaultFileLayer::set_permissions(int fd, std::uint32_t permissions)
{
    if (auto error = enter(FileCall::SetPermissions))
        return file_error(*error);
    return m_real.set_permissions(fd, permissions);
}

FileResult<void> FaultFileLayer::lock(int fd)
{
    // The mutex is free again once enter() returns, so a real lock call that waits does not hold
    // up calls from other threads.
    if (auto error = enter(FileCall::Lock))
        return file_error(*error);
    return m_real.lock(fd);
}

FileResult<void> FaultFileLayer::link(fs::path const& existing, fs::path const& created)
{
    if (auto error = enter(FileCall::Link, existing, created))
        return file_error(*error);
    return m_real.link(existing, created);
}

FileResult<void> FaultFileLayer::symlink(fs::path const& target, fs::path const& created)
{
    // The new link goes first and its target second, the reverse of the parameters, so a rule
    // finds the entry being created in `path`.
    if (auto error = enter(FileCall::Symlink, created, target))
        return file_error(*error);
    return m_real.symlink(target, created);
}

FileResult<fs::path> FaultFileLayer::read_link(fs::path const& path)
{
    if (auto error = enter(FileCall::ReadLink, path))
        return file_error(*error);
    return m_real.read_link(path);
}

FileResult<void> FaultFileLayer::rename_no_replace(fs::path const& from, fs::path const& to)
{
    if (auto error = enter(FileCall::RenameNoReplace, from, to))
        return file_error(*error);
    return m_real.rename_no_replace(from, to);
}

FileResult<void> FaultFileLayer::rename_exchange(fs::path const& a, fs::path const& b)
{
    if (auto error = enter(FileCall::RenameExchange, a, b))
        return file_error(*error);
    return m_real.rename_exchange(a, b);
}

FileResult<void> FaultFileLayer::rename(fs::path const& from, fs::path const& to)
{
    if (auto error = enter(FileCall::Rename, from, to))
        return file_error(*error);
    return m_real.rename(from, to);
}

FileResult<void> FaultFileLayer::unlink(fs::path const& path)
{
    if (auto error = enter(FileCall::Unlink, path))
        return file_error(*error);
    return m_real.unlink(path);
}

FileResult<void> FaultFileLayer::mkdir(fs::path const& path, std::uint32_t permissions)
{
    if (auto error = enter(FileCall::Mkdir, path))
        return file_error(*error);
    return m_real.mkdir(path, permissions);
}

FileResult<void> FaultFileLayer::rmdir(fs::path const& path)
{
    if (auto error = enter(FileCall::Rmdir, path))
        return file_error(*error);
    return m_real.rmdir(path);
}

FileResult<std::vector<std::string>> FaultFileLayer::read_dir(fs::path const& path)
{
    // Counts as one call however many entries the folder has.
    if (auto error = enter(FileCall::ReadDir, path))
        return file_error(*error);
    return m_real.read_dir(path);
}

FileResult<std::uint64_t> FaultFileLayer::copy_file_range(int from, int to, std::uint64_t length)
{
    if (auto error = enter(FileCall::CopyFileRange))
        return file_error(*error);
    return m_real.copy_file_range(from, to, length);
}

FileResult<void> FaultFileLayer::clone_file(int from, int to, std::uint64_t length)
{
    // Has its own kind, so a rule can refuse clones and still let copy_file_range run.
    if (auto error = enter(FileCall::CloneFile))
        return file_error(*error);
    return m_real.clone_file(from, to, length);
}

FileResult<std::uint64_t> FaultFileLayer::device_of(fs::path const& path)
{
    // A fault can only make the query fail; it can't pretend that the path lies on another device.
    if (auto error = enter(FileCall::DeviceOf, path))
        return file_error(*error);
    return m_real.device_of(path);
}

}
