#include "base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/file_lock.h"

namespace korvel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

Failure failed(std::error_code const& error)
{
    return fail_text(os_error_text(error));
}

Result<void> write_temp(FileLayer& files, std::filesystem::path const& temp, std::filesystem::path const& target,
    std::string_view content)
{
    auto opened = open_file(files, temp, OpenFor::NewFile);
    if (!opened)
        return failed(opened.error());
    auto fd = *std::move(opened);
    // A replaced file keeps its permissions.
    if (auto existing = files.stat(target); existing && existing->type == FileType::Regular)
        (void)files.set_permissions(fd.get(), existing->permissions);
    FileResult<void> written = files.write(fd.get(), content);
    if (written)
        written = files.fsync(fd.get());
    if (written)
        written = fd.close();
    // Only a temp file that this call created is removed.
    if (!written) {
        (void)files.unlink(temp);
        return failed(written.error());
    }
    return {};
}

void sync_folder(FileLayer& files, std::filesystem::path const& folder)
{
    // Makes the rename itself durable; the new content is already in place,
    // so a folder that cannot be synced is not a failed write.
    auto fd = open_file(files, folder.empty() ? std::filesystem::path(".") : folder, OpenFor::Folder);
    if (!fd)
        return;
    (void)files.fsync(fd->get());
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reading changes nothing on the disk, so it needs no layer; the C library's
// errno is the system's own.
Result<std::optional<std::string>> read_bytes(std::filesystem::path const& path)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail_text(os_error_text(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, count);
        if (count < sizeof buffer) {
            if (std::ferror(file.get()))
                return fail_text(os_error_text(errno));
            break;
        }
    }
    return std::optional<std::string>(std::move(content));
}

std::string apply_mark(std::string content, ByteOrderMark mark)
{
    if (mark == ByteOrderMark::Skip) {
        auto kept = skip_byte_order_marks(content);
        content.erase(0, content.size() - kept.size());
    }
    return content;
}

}

std::filesystem::path temp_path_for(std::filesystem::path const& target)
{
    auto temp = target;
    temp += ".tmp";
    return temp;
}

Result<void> write_file_atomic(FileLayer& files, std::filesystem::path const& target, std::string_view content)
{
    FileLock lock(target);
    auto temp = temp_path_for(target);
    // Under the lock no writer of ours owns the temp name, so a file there is
    // left from a run that stopped mid-write.
    if (auto removed = files.unlink(temp); !removed && removed.error() != std::errc::no_such_file_or_directory)
        return failed(removed.error());
    TRY(write_temp(files, temp, target, content));
    if (auto renamed = files.rename(temp, target); !renamed) {
        (void)files.unlink(temp);
        return failed(renamed.error());
    }
    sync_folder(files, target.parent_path());
    return {};
}

std::string_view skip_byte_order_marks(std::string_view text)
{
    while (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    return text;
}

Result<std::string> read_file(std::filesystem::path const& path, ByteOrderMark mark)
{
    auto content = TRY(read_bytes(path));
    if (!content)
        return fail_text(os_error_text(ENOENT));
    return apply_mark(*std::move(content), mark);
}

Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path, ByteOrderMark mark)
{
    auto content = TRY(read_bytes(path));
    if (!content)
        return std::optional<std::string>();
    return std::optional<std::string>(apply_mark(*std::move(content), mark));
}

Result<void> update_file(FileLayer& files, std::filesystem::path const& path, ByteOrderMark mark,
    FileChange const& change, LockScope scope)
{
    FileLock lock(path, scope, files);
    auto current = TRY(read_file_if_exists(path, mark));
    auto next = TRY(change(current));
    return write_file_atomic(files, path, next);
}

}
