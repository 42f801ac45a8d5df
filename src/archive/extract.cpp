#include "archive/extract.h"

#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "archive/entry_paths.h"
#include "archive/seven_zip.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "platform/process.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

auto logger()
{
    return log::get("korvel_lib::mod_manager");
}

FileLayer& files_of(ExtractSetup const& setup)
{
    return *setup.machine.files;
}

std::string text_of(std::error_code const& error)
{
    return os_error_text(error);
}

struct Counters {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Removes what stands at a file's place (a file or a link, never what a link
// points to) so that the file is made new there.
Result<void> clear_file_place(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    if (!info) {
        if (info.error().value() == ENOENT)
            return {};
        return fail_text(text_of(info.error()));
    }
    if (info->type == FileType::Directory)
        return fail_text(os_error_text(EISDIR));
    if (auto removed = files.unlink(path); !removed)
        return fail_text(text_of(removed.error()));
    return {};
}

Result<void> write_file_entry(ArchiveReader& reader, fs::path const& path, std::uint64_t declared_size,
    Counters& counters, ExtractSetup const& setup)
{
    FileLayer& files = files_of(setup);
    if (declared_size > setup.limits.max_bytes - std::min(counters.bytes, setup.limits.max_bytes))
        return fail_text(limit_exceeded_text(setup.limits));
    TRY(clear_file_place(files, path));
    auto opened = open_file(files, path, OpenFor::NewFile, 0644);
    if (!opened)
        return fail_text(text_of(opened.error()));
    FileHandle file = std::move(*opened);
    std::vector<char> buffer(kCopyBlock);
    std::uint64_t entry_bytes = 0;
    auto written = [&]() -> Result<void> {
        for (;;) {
            std::size_t got = TRY(reader.read(buffer));
            if (got == 0)
                break;
            if (got > setup.limits.max_bytes - std::min(counters.bytes, setup.limits.max_bytes))
                return fail_text(limit_exceeded_text(setup.limits));
            counters.bytes += got;
            entry_bytes += got;
            if (auto done = files.write(file.get(), std::string_view(buffer.data(), got)); !done)
                return fail_text(text_of(done.error()));
        }
        if (auto closed = file.close(); !closed)
            return fail_text(text_of(closed.error()));
        if (setup.entries == EntryPolicy::RequireEvery && entry_bytes != declared_size)
            return fail("压缩包条目大小不符：{}（应为 {} 字节，实际 {} 字节）", path_to_string(path.filename()),
                declared_size, entry_bytes);
        return {};
    }();
    if (!written) {
        // The file is this call's own: a half-written one does not stay.
        (void)file.close();
        (void)files.unlink(path);
    }
    return written;
}

std::string format_lower(std::string_view format)
{
    return ascii_lower(format);
}

// The in-process road of 7z and RAR: a copy of the archive in a work folder
// of its own, read from there, the work folder removed whatever happens.
Result<void> extract_copy_in_process(
    fs::path const& archive, fs::path const& target, std::string_view kind, ExtractSetup const& setup)
{
    FileLayer& files = files_of(setup);
    std::string lead = kind == "7z" ? "7z" : "RAR";
    fs::path folder = TRY(make_work_folder(setup, kind == "7z" ? "korvel-7z" : "korvel-rar"));
    fs::path copy = folder / (kind == "7z" ? "archive.7z" : "archive.rar");
    auto copied = copy_file_new(files, archive, copy);
    if (!copied) {
        (void)remove_tree(files, folder);
        return fail("{} 临时复制失败：{}", lead, copied.error());
    }
    auto result = [&]() -> Result<void> {
        auto reader = open_libarchive_reader(copy);
        if (!reader)
            return kind == "7z" ? fail("7z 解压失败：{}", reader.error()) : fail("RAR 打开失败：{}", reader.error());
        auto written = write_entries(**reader, target, setup);
        if (!written) {
            if (written.error() == limit_exceeded_text(setup.limits))
                return written;
            return kind == "7z" ? fail("7z 解压失败：{}", written.error()) : fail("RAR 解压失败：{}", written.error());
        }
        return {};
    }();
    (void)remove_tree(files, folder);
    return result;
}

}

std::string limit_exceeded_text(ExtractLimits const& limits)
{
    return fmt::format("压缩包内容超过安全上限（{} 个文件或 {} 字节），已停止解压。", limits.max_entries, limits.max_bytes);
}

Result<fs::path> make_work_folder(ExtractSetup const& setup, std::string_view prefix)
{
    static std::atomic<std::uint64_t> sequence {0};
    FileLayer& files = files_of(setup);
    TRY(make_dirs(files, setup.work_root));
    Clock const& clock = setup.machine.clock != nullptr ? *setup.machine.clock : system_clock();
    auto since_epoch = clock.now().time_since_epoch();
    auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    for (;;) {
        fs::path folder = setup.work_root
            / fmt::format("{}-{}-{}-{}", prefix, nanos, platform::current_process_id(), sequence.fetch_add(1));
        auto made = files.mkdir(folder, 0700);
        if (made)
            return folder;
        if (made.error().value() != EEXIST)
            return fail_text(text_of(made.error()));
    }
}

Result<void> write_entries(ArchiveReader& reader, fs::path const& target, ExtractSetup const& setup)
{
    FileLayer& files = files_of(setup);
    TRY(make_dirs(files, target));
    Counters counters;
    for (;;) {
        auto entry = TRY(reader.next());
        if (!entry)
            return {};
        std::string name = decode_archive_path(entry->raw_name);
        auto relative = sanitize_archive_entry_path(name);
        bool const every = setup.entries == EntryPolicy::RequireEvery;
        if (!relative) {
            if (every)
                return fail("压缩包条目路径不安全，无法解压：{}", name);
            continue;
        }
        if (entry->kind == EntryKind::Special) {
            if (every)
                return fail("压缩包条目是链接或特殊文件，无法解压：{}", name);
            logger()->info("archive entry skipped: kind=special, name={}", log::outside(name));
            continue;
        }
        if (++counters.entries > setup.limits.max_entries)
            return fail_text(limit_exceeded_text(setup.limits));
        fs::path path = target / *relative;
        if (entry->kind == EntryKind::Directory || name.ends_with('/')) {
            TRY(make_dirs(files, path));
            continue;
        }
        TRY(make_dirs(files, path.parent_path()));
        TRY(write_file_entry(reader, path, entry->declared_size, counters, setup));
    }
}

Result<void> extract_zip_to_dir(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    auto reader = TRY(open_zip_reader(archive));
    return write_entries(*reader, target, setup);
}

Result<void> extract_archive(
    fs::path const& archive, fs::path const& target, std::string_view format, ExtractSetup const& setup)
{
    std::string kind = format_lower(format);
    if (kind == "zip")
        return extract_zip_to_dir(archive, target, setup);
    if (kind != "7z" && kind != "rar")
        return extract_with_seven_zip(archive, target, setup);

    Result<void> first = kind == "rar" ? [&]() -> Result<void> {
        TRY(make_dirs(files_of(setup), target));
        return extract_copy_in_process(archive, target, kind, setup);
    }()
        : extract_copy_in_process(archive, target, kind, setup);
    if (first)
        return {};
    logger()->info("extract_archive: in-process reader failed, format={}, error={}", kind, first.error());
    auto seven = extract_with_seven_zip(archive, target, setup);
    if (seven)
        return {};
    if (kind == "rar" && setup.machine.environment) {
        if (auto unar = find_unar(*setup.machine.environment)) {
            auto unpacked = extract_with_unar(archive, target, setup);
            if (unpacked)
                return {};
            return fail("{}；外部 7-Zip 兜底也失败：{}；unar 兜底也失败：{}", first.error(), seven.error(),
                unpacked.error());
        }
    }
    return fail("{}；外部 7-Zip 兜底也失败：{}", first.error(), seven.error());
}

}
