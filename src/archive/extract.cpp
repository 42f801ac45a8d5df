#include "archive/extract.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "archive/entry_paths.h"
#include "archive/rar_volumes.h"
#include "archive/seven_zip.h"
#include "archive/texts.h"
#include "archive/worker.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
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

// The copy buffer of one extraction, shared by its entries: a fresh one per
// entry cost a page-faulted, zeroed megabyte for every file.
struct CopyBuffer {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kCopyBlock);
    std::span<char> all() const { return {bytes.get(), kCopyBlock}; }
};

// A preview (`prefix_bytes`) writes only the start of a file but reads it to
// its end, so that its size and checksum are checked and its bytes counted
// against the bound as an import's are.
Result<void> write_file_entry(ArchiveReader& reader, ArchiveEntry const& entry, fs::path const& target,
    fs::path const& relative, std::string const& name, Counters& counters, CopyBuffer const& copy,
    ExtractSetup const& setup)
{
    fs::path const path = target / relative;
    FileLayer& files = files_of(setup);
    std::uint64_t const declared_size = entry.declared_size;
    std::uint64_t const keep = setup.prefix_bytes.value_or(std::numeric_limits<std::uint64_t>::max());
    bool const check_size = entry.size_known;
    if (declared_size > setup.limits.max_bytes - std::min(counters.bytes, setup.limits.max_bytes))
        return fail_text(limit_exceeded_text(setup.limits));
    TRY(clear_file_place(files, path));
    auto opened = open_file(files, path, OpenFor::NewFile, 0644);
    if (!opened)
        return fail_text(text_of(opened.error()));
    FileHandle file = std::move(*opened);
    std::span<char> const buffer = copy.all();
    std::uint64_t entry_bytes = 0;
    std::uint64_t written_bytes = 0;
    auto written = [&]() -> Result<void> {
        for (;;) {
            auto read = reader.read(buffer);
            // The reader's damage is this entry's, which has a name.
            if (!read && read.error() == damaged_archive_text())
                return fail_text(damaged_entry_text(name));
            std::size_t got = TRY(std::move(read));
            if (got == 0)
                break;
            if (got > setup.limits.max_bytes - std::min(counters.bytes, setup.limits.max_bytes))
                return fail_text(limit_exceeded_text(setup.limits));
            // More bytes than the archive lists: stop before writing them.
            if (check_size && got > declared_size - entry_bytes)
                return fail_text(damaged_entry_text(name));
            counters.bytes += got;
            entry_bytes += got;
            auto const kept = static_cast<std::size_t>(std::min<std::uint64_t>(got, keep - written_bytes));
            if (kept == 0)
                continue;
            if (auto done = files.write(file.get(), std::string_view(buffer.data(), kept)); !done)
                return fail_text(text_of(done.error()));
            written_bytes += kept;
        }
        if (auto closed = file.close(); !closed)
            return fail_text(text_of(closed.error()));
        if (check_size && entry_bytes != declared_size)
            return fail_text(damaged_entry_text(name));
        return {};
    }();
    if (!written) {
        // The file is this call's own: a half-written one does not stay.
        (void)file.close();
        (void)files.unlink(path);
        return written;
    }
    if (setup.report != nullptr)
        setup.report->files.push_back({relative.generic_string(), written_bytes});
    return written;
}

// A failure of the reader itself, which another reader may not share; a
// verdict on the archive's content or a bound is final.
bool is_reader_failure(std::string const& error)
{
    return error == zip_not_readable_text() || error == zip_method_unsupported_text() || error == zip_damaged_text()
        || cause_of(error) == Cause::UnsupportedMethod;
}

// One road's refusal: its kind, decided where the road's reader or tool
// said it, and the sentence the user reads when it is the answer.
struct RoadFailure {
    Cause cause = Cause::Other;
    std::string text;
};

RoadFailure failure_of(std::string text)
{
    Cause cause = cause_of(text);
    return {cause, std::move(text)};
}

// The refusal of every road in one sentence: the most specific cause any
// of them found, else the first road's own. The whole chain goes to the log.
std::string one_answer(std::string_view kind, std::vector<RoadFailure> const& failures)
{
    static constexpr std::array<std::string_view, 3> kLeads {"", "；外部 7-Zip 兜底也失败：", "；unar 兜底也失败："};
    std::string chain;
    RoadFailure const* answer = &failures.front();
    for (std::size_t i = 0; i < failures.size(); ++i) {
        chain += fmt::format("{}{}", kLeads[std::min(i, kLeads.size() - 1)], failures[i].text);
        if (failures[i].cause > answer->cause)
            answer = &failures[i];
    }
    logger()->info("extract_archive: every road failed, format={}, chain={}", kind, log::outside(chain));
    return answer->text;
}

// Empties a folder this extraction owns (the roads write into a fresh one).
Result<void> clear_folder(FileLayer& files, fs::path const& folder)
{
    auto names = files.read_dir(folder);
    if (!names)
        return fail_text(text_of(names.error()));
    for (auto const& name : *names)
        TRY(remove_tree(files, folder / name));
    return {};
}

// A name a broken archive produced: control characters, or bytes that no
// encoding could turn into text.
bool is_plain_entry_name(std::string_view name)
{
    if (!is_valid_utf8(name) || name.find("\xEF\xBF\xBD") != std::string_view::npos)
        return false;
    return std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string format_lower(std::string_view format)
{
    return ascii_lower(format);
}

// The in-process road of 7z and RAR: a copy of the archive (every volume of
// a RAR set) in a work folder of its own, read from there, the work folder
// removed whatever happens.
std::expected<void, RoadFailure> extract_copy_in_process(
    std::vector<fs::path> const& volumes, fs::path const& target, std::string_view kind, ExtractSetup const& setup)
{
    FileLayer& files = files_of(setup);
    std::string lead = kind == "7z" ? "7z" : "RAR";
    auto made = make_work_folder(setup, kind == "7z" ? "korvel-7z" : "korvel-rar");
    if (!made)
        return std::unexpected(failure_of(made.error()));
    fs::path const folder = *made;
    auto copy_name = [&](std::size_t i) -> std::string {
        if (kind == "7z")
            return "archive.7z";
        return volumes.size() == 1 ? std::string("archive.rar") : fmt::format("archive.part{}.rar", i + 1);
    };
    std::vector<fs::path> copies;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        fs::path copy = folder / copy_name(i);
        auto copied = copy_file_new(files, volumes[i], copy);
        if (!copied) {
            (void)remove_tree(files, folder);
            return std::unexpected(RoadFailure {Cause::Other, fmt::format("{} 临时复制失败：{}", lead, copied.error())});
        }
        copies.push_back(std::move(copy));
    }
    // The kind is the reader's sentence's; the road's lead goes only in front
    // of a sentence that names no cause of its own.
    auto refused = [&](std::string_view rar_lead, std::string sentence) {
        RoadFailure failure = failure_of(std::move(sentence));
        if (failure.cause == Cause::Other)
            failure.text = fmt::format("{}{}", kind == "7z" ? "7z 解压失败：" : rar_lead, failure.text);
        return std::unexpected(std::move(failure));
    };
    auto result = [&]() -> std::expected<void, RoadFailure> {
        auto reader = open_libarchive_reader(copies, LibarchiveOptions {});
        if (!reader)
            return refused("RAR 打开失败：", reader.error());
        auto written = write_entries(**reader, target, setup);
        if (!written)
            return refused("RAR 解压失败：", written.error());
        return {};
    }();
    (void)remove_tree(files, folder);
    return result;
}

// tar, alone or compressed: read in process with the same rules as every
// other archive (a traversal or a link is skipped and said), 7-Zip after.
bool is_tar_family(std::string_view kind)
{
    return kind == "tar" || kind == "gz" || kind == "tgz" || kind == "bz2" || kind == "tbz" || kind == "tbz2"
        || kind == "txz" || kind == "xz";
}

Result<void> extract_tar_in_process(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    LibarchiveOptions options;
    options.formats = LibarchiveOptions::Formats::Tar;
    auto reader = TRY(open_libarchive_reader(archive, options));
    TRY(write_entries(*reader, target, setup));
    // Compressed bytes that hold no tar (zeros read as its end blocks) are no
    // archive of ours: 7-Zip unpacks such a file.
    auto names = files_of(setup).read_dir(target);
    if (names && names->empty())
        return fail_text("压缩包格式无法识别。");
    return {};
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
    CopyBuffer const copy;
    // Every file's place as the target's letter-case rule sees it: two
    // entries that end at one place would leave one of them lost.
    std::map<std::string, std::string> places;
    bool const every = setup.entries == EntryPolicy::RequireEvery;
    for (;;) {
        auto entry = TRY(reader.next());
        if (!entry)
            return {};
        std::string name = entry->name ? *entry->name : decode_archive_path(entry->raw_name);
        std::ranges::replace(name, '\\', '/');
        // A junk name is no entry to name to the user.
        if (!is_plain_entry_name(name))
            return fail_text(damaged_archive_text());
        auto relative = sanitize_archive_entry_path(name);
        bool const special = entry->kind == EntryKind::Special;
        if (!relative || special) {
            if (every)
                return special ? fail("压缩包条目是链接或特殊文件，无法解压：{}", one_line(name))
                               : fail("压缩包条目路径不安全，无法解压：{}", one_line(name));
            logger()->info("archive entry skipped: kind={}, name={}", special ? "special" : "unsafe_path",
                log::outside(name));
            if (setup.report != nullptr)
                setup.report->skipped.push_back(name);
            continue;
        }
        if (++counters.entries > setup.limits.max_entries)
            return fail_text(limit_exceeded_text(setup.limits));
        fs::path path = target / *relative;
        if (entry->kind == EntryKind::Directory || name.ends_with('/')) {
            TRY(make_dirs(files, path));
            if (setup.report != nullptr)
                setup.report->folders.push_back(relative->generic_string());
            continue;
        }
        auto [place, fresh] = places.try_emplace(lower_case(relative->generic_string()), name);
        if (!fresh)
            return fail("压缩包中有两个条目解压后是同一个文件：{}、{}", one_line(place->second), one_line(name));
        TRY(make_dirs(files, path.parent_path()));
        TRY(write_file_entry(reader, *entry, target, *relative, name, counters, copy, setup));
    }
}

Result<void> extract_zip_to_dir(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    auto first = [&]() -> Result<void> {
        auto reader = TRY(open_zip_reader(archive));
        return write_entries(*reader, target, setup);
    }();
    if (first)
        return first;
    // What libzip cannot read (LZMA, PPMd, xz or zstd entries, a prefixed or
    // self-extracting ZIP) libarchive may, under the same rules. libzip trusts
    // the central directory: an entry it found damaged where the local
    // headers say otherwise (sizes off by 4 GiB) is read again from those.
    bool const retry = is_reader_failure(first.error())
        || (first.error().starts_with(damaged_entry_text("")) && zip_headers_disagree(archive));
    if (!retry)
        return first;
    logger()->info("extract_zip_to_dir: libzip failed, trying libarchive, error={}", log::outside(first.error()));
    TRY(make_dirs(files_of(setup), target));
    TRY(clear_folder(files_of(setup), target));
    if (setup.report != nullptr)
        setup.report->clear();
    LibarchiveOptions options;
    options.formats = LibarchiveOptions::Formats::Zip;
    auto second = [&]() -> Result<void> {
        auto reader = TRY(open_libarchive_reader(archive, options));
        return write_entries(*reader, target, setup);
    }();
    if (second)
        return {};
    if (auto cleared = clear_folder(files_of(setup), target); !cleared)
        return cleared;
    if (second.error() == password_needed_text() || second.error() == resource_limit_text())
        return second;
    return first;
}

Result<void> extract_archive(
    fs::path const& archive, fs::path const& target, std::string_view format, ExtractSetup const& setup)
{
    if (setup.worker)
        return extract_in_worker(archive, target, format, setup);
    std::string kind = format_lower(format);
    if (kind == "zip")
        return extract_zip_to_dir(archive, target, setup);
    bool const tar = is_tar_family(kind);
    if (kind != "7z" && kind != "rar" && !tar)
        return extract_with_seven_zip(archive, target, setup);

    std::vector<fs::path> volumes {archive};
    if (kind == "rar")
        volumes = TRY(rar_volume_set(archive));
    TRY(make_dirs(files_of(setup), target));
    std::expected<void, RoadFailure> first;
    if (tar) {
        if (auto done = extract_tar_in_process(archive, target, setup); !done)
            first = std::unexpected(failure_of(done.error()));
    } else {
        first = extract_copy_in_process(volumes, target, kind, setup);
    }
    if (first)
        return {};
    logger()->info("extract_archive: in-process reader failed, format={}, error={}", kind, log::outside(first.error().text));
    // Past a bound the archive is not offered to a tool, which would meet the same bound.
    if (first.error().cause == Cause::Bound)
        return fail_text(first.error().text);
    std::vector<RoadFailure> failures {first.error()};
    // What the failed road wrote does not mix with what the next one writes.
    auto restart = [&]() -> Result<void> {
        TRY(clear_folder(files_of(setup), target));
        if (setup.report != nullptr)
            setup.report->clear();
        return {};
    };
    TRY(restart());
    // After the reader failed, a tool counts only with a listing of files
    // that it wrote as listed; a compressed file that holds no tar is 7-Zip's
    // alone, and its listing names no file.
    auto seven = extract_with_seven_zip(archive, target, setup, tar ? ToolRoad::Only : ToolRoad::AfterReader);
    if (seven)
        return {};
    // A compressed file that holds no tar was only offered to the reader on
    // the way to 7-Zip, whose answer is the one that counts.
    if (tar)
        return seven;
    failures.push_back(failure_of(seven.error()));
    // Debian's 7-Zip has no RAR codec: its unsupported method says nothing of the archive.
    if (kind == "rar" && failures.back().cause == Cause::UnsupportedMethod)
        failures.back().cause = Cause::Other;
    bool const bound = failures.back().cause == Cause::Bound;
    if (kind == "rar" && !bound && setup.machine.environment && find_unar(*setup.machine.environment)) {
        TRY(restart());
        auto unpacked = extract_with_unar(archive, target, setup, ToolRoad::AfterReader);
        if (unpacked)
            return {};
        failures.push_back(failure_of(unpacked.error()));
    }
    return fail_text(one_answer(kind, failures));
}

}
