#include "archive/extract.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "archive/entry_paths.h"
#include "archive/rar_volumes.h"
#include "archive/seven_zip.h"
#include "archive/texts.h"
#include "archive/worker.h"
#include "archive/zip_entry_reader.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/process.h"
#include "platform/thread_budget.h"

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
    // Shared by the threads of a parallel ZIP extraction.
    std::atomic<std::uint64_t> bytes = 0;
};

// The failure of a file that stopped because another failed first; never
// the answer, since that other failure is.
constexpr std::string_view kStoppedText = "stopped";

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

// Where a file entry goes: its safe relative path and its name as the
// user reads it.
struct PlacedFile {
    fs::path relative;
    std::string name;
    // Below a preview's depth: only listed.
    bool unread = false;
};

// A preview (`prefix_bytes`) writes only the start of a file but reads it to
// its end, so that its size and checksum are checked and its bytes counted
// against the bound as an import's are. Writes are positioned, each at its
// own offset. Answers the bytes written. The copy ends early once `stop_at`
// (when given) falls below `position`.
Result<std::uint64_t> write_file_entry(ArchiveReader& reader, ArchiveEntry const& entry, fs::path const& target,
    PlacedFile const& placed, Counters& counters, CopyBuffer const& copy, ExtractSetup const& setup,
    std::atomic<std::size_t> const* stop_at = nullptr, std::size_t position = 0)
{
    fs::path const path = target / placed.relative;
    std::string const& name = placed.name;
    FileLayer& files = files_of(setup);
    std::uint64_t const declared_size = entry.declared_size;
    std::uint64_t const keep = setup.prefix_bytes.value_or(std::numeric_limits<std::uint64_t>::max());
    bool const check_size = entry.size_known;
    std::uint64_t const max_bytes = setup.limits.max_bytes;
    if (declared_size > max_bytes - std::min(counters.bytes.load(), max_bytes))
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
            if (stop_at != nullptr && stop_at->load(std::memory_order_relaxed) < position)
                return fail_text(std::string(kStoppedText));
            auto read = reader.read(buffer);
            // The reader's damage is this entry's, which has a name.
            if (!read && read.error() == damaged_archive_text())
                return fail_text(damaged_entry_text(name));
            std::size_t got = TRY(std::move(read));
            if (got == 0)
                break;
            std::uint64_t const before = counters.bytes.fetch_add(got);
            if (got > max_bytes - std::min(before, max_bytes))
                return fail_text(limit_exceeded_text(setup.limits));
            // More bytes than the archive lists: stop before writing them.
            if (check_size && got > declared_size - entry_bytes)
                return fail_text(damaged_entry_text(name));
            entry_bytes += got;
            auto const kept = static_cast<std::size_t>(std::min<std::uint64_t>(got, keep - written_bytes));
            if (kept == 0)
                continue;
            if (auto done = files.write_at(file.get(), written_bytes, std::string_view(buffer.data(), kept)); !done)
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
        return std::unexpected(written.error());
    }
    return written_bytes;
}

// A name a broken archive produced: control characters, or bytes that no
// encoding could turn into text.
bool is_plain_entry_name(std::string_view name)
{
    if (!is_valid_utf8(name) || name.find("\xEF\xBF\xBD") != std::string_view::npos)
        return false;
    return std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The checks every entry passes in the archive's order before its bytes are
// read: a junk name fails, an unsafe name or a special entry is skipped (or
// fails), the entry bound, two files at one place. A folder is made here.
class EntryPlaces {
public:
    // `list_deep`: a preview's files below its depth are placed unread.
    EntryPlaces(fs::path const& target, ExtractSetup const& setup, Counters& counters, bool list_deep = false)
        : m_target(target)
        , m_setup(setup)
        , m_counters(counters)
        , m_list_deep(list_deep && setup.prefix_bytes && setup.prefix_depth)
    {
    }

    // The file's place; none for a folder or an entry left out.
    Result<std::optional<PlacedFile>> place(ArchiveEntry const& entry)
    {
        FileLayer& files = files_of(m_setup);
        std::string name = entry.name ? *entry.name : decode_archive_path(entry.raw_name);
        std::ranges::replace(name, '\\', '/');
        // A junk name is no entry to name to the user.
        if (!is_plain_entry_name(name))
            return fail_text(damaged_archive_text());
        auto relative = sanitize_archive_entry_path(name);
        bool const special = entry.kind == EntryKind::Special;
        if (!relative || special) {
            if (m_setup.entries == EntryPolicy::RequireEvery)
                return special ? fail("压缩包条目是链接或特殊文件，无法解压：{}", one_line(name))
                               : fail("压缩包条目路径不安全，无法解压：{}", one_line(name));
            logger()->info("archive entry skipped: kind={}, name={}", special ? "special" : "unsafe_path",
                log::outside(name));
            if (m_setup.report != nullptr)
                m_setup.report->skipped.push_back(name);
            return std::optional<PlacedFile>();
        }
        if (++m_counters.entries > m_setup.limits.max_entries)
            return fail_text(limit_exceeded_text(m_setup.limits));
        fs::path path = m_target / *relative;
        if (entry.kind == EntryKind::Directory || name.ends_with('/')) {
            TRY(make_dirs(files, path));
            if (m_setup.report != nullptr)
                m_setup.report->folders.push_back(relative->generic_string());
            return std::optional<PlacedFile>();
        }
        auto [place, fresh] = m_places.try_emplace(lower_case(relative->generic_string()), name);
        if (!fresh)
            return fail("压缩包中有两个条目解压后是同一个文件：{}、{}", one_line(place->second), one_line(name));
        if (m_list_deep
            && static_cast<std::size_t>(std::ranges::distance(*relative)) > *m_setup.prefix_depth)
            return std::optional<PlacedFile>(PlacedFile {std::move(*relative), std::move(name), true});
        TRY(make_dirs(files, path.parent_path()));
        return std::optional<PlacedFile>(PlacedFile {std::move(*relative), std::move(name)});
    }

private:
    fs::path const& m_target;
    ExtractSetup const& m_setup;
    Counters& m_counters;
    bool m_list_deep = false;
    // Every file's place as the target's letter-case rule sees it: two
    // entries that end at one place would leave one of them lost.
    std::map<std::string, std::string> m_places;
};

// A ZIP's file entries, placed in the archive's order, then written on
// several threads, each with a reader of its own, the largest first.
struct ZipFile {
    zip_uint64_t index = 0;
    ArchiveEntry entry;
    PlacedFile placed;
    std::uint64_t written = 0;
};

// Per thread beyond the first: its stack, its copy buffer, what one entry's
// decompressor holds, and its reader's copy of the central directory.
constexpr std::uint64_t kDecoderBytes = 512 << 10;
constexpr std::uint64_t kReaderBytesPerEntry = 1024;

// As many threads as there are cores and files, and no more than fit in half
// of the address-space limit, so that the limit still stops an archive, not
// the threads.
std::size_t zip_threads(std::size_t files, zip_int64_t entries)
{
    std::size_t threads = std::min(platform::usable_cores(), files);
    auto limit = platform::address_space_limit();
    if (limit) {
        std::uint64_t const per_thread = platform::thread_stack_bytes() + kCopyBlock + kDecoderBytes
            + static_cast<std::uint64_t>(std::max<zip_int64_t>(entries, 0)) * kReaderBytesPerEntry;
        threads = std::min<std::size_t>(threads, 1 + static_cast<std::size_t>(*limit / 2 / per_thread));
    }
    return std::max<std::size_t>(threads, 1);
}

Result<void> write_zip_entries(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    auto first_reader = TRY(open_zip_entry_reader(archive));
    TRY(make_dirs(files_of(setup), target));
    Counters counters;
    EntryPlaces places(target, setup, counters, true);
    std::vector<ZipFile> planned;
    std::uint64_t planned_bytes = 0;
    std::uint64_t const max_bytes = setup.limits.max_bytes;
    // An entry that fails before its bytes are read ends the list: the files
    // before it are still written, and one of them failing is the answer, as
    // when the entries are read one after the other.
    std::optional<std::string> listing_failure;
    std::size_t to_write = 0;
    for (zip_int64_t i = 0; i < first_reader->count(); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        auto entry = first_reader->describe(index);
        if (!entry) {
            listing_failure = entry.error();
            break;
        }
        auto placed = places.place(*entry);
        if (!placed) {
            listing_failure = placed.error();
            break;
        }
        if (!*placed)
            continue;
        if (entry->size_known && entry->declared_size > max_bytes - std::min(planned_bytes, max_bytes)) {
            listing_failure = limit_exceeded_text(setup.limits);
            break;
        }
        planned_bytes += entry->declared_size;
        std::uint64_t const listed = (*placed)->unread ? entry->declared_size : 0;
        to_write += (*placed)->unread ? 0 : 1;
        planned.push_back({index, std::move(*entry), std::move(**placed), listed});
    }
    // The largest entries start first, so that no thread is left with a long one at the end.
    std::vector<std::size_t> order(planned.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return planned[a].entry.declared_size > planned[b].entry.declared_size; });

    // The answer is the one reading the entries in order gives: after a
    // failure, the entries behind it in the archive stop at once (and their
    // files go), those before it are still written, and the failure first in
    // the archive is the one said.
    std::atomic<std::size_t> next {0};
    std::atomic<std::size_t> stop_at {std::numeric_limits<std::size_t>::max()};
    std::mutex failed_lock;
    std::optional<std::pair<std::size_t, std::string>> failed;
    auto record = [&](std::size_t at, std::string text) {
        std::lock_guard guard(failed_lock);
        if (!failed || at < failed->first) {
            failed.emplace(at, std::move(text));
            stop_at = at;
        }
    };
    auto work = [&](ZipEntryReader& reader) {
        CopyBuffer const copy;
        for (;;) {
            std::size_t const k = next.fetch_add(1);
            if (k >= order.size())
                return;
            std::size_t const position = order[k];
            if (stop_at.load() < position)
                continue;
            ZipFile& file = planned[position];
            if (file.placed.unread)
                continue;
            auto opened = reader.open(file.index);
            if (!opened) {
                record(position, opened.error());
                continue;
            }
            auto written
                = write_file_entry(reader, file.entry, target, file.placed, counters, copy, setup, &stop_at, position);
            if (!written) {
                if (written.error() != kStoppedText)
                    record(position, written.error());
                continue;
            }
            file.written = *written;
        }
    };
    std::size_t const threads = zip_threads(to_write, first_reader->count());
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([&] {
                    // A helper without a reader leaves its share to the others.
                    auto reader = open_zip_entry_reader(archive);
                    if (!reader) {
                        logger()->info("write_zip_entries: a helper's reader did not open, error={}", reader.error());
                        return;
                    }
                    work(**reader);
                });
            } catch (std::system_error const&) {
                // A thread that cannot start leaves its share to the others.
                break;
            }
        }
        work(*first_reader);
    }
    if (failed)
        return fail_text(std::move(failed->second));
    if (listing_failure)
        return fail_text(std::move(*listing_failure));
    if (setup.report != nullptr) {
        for (auto const& file : planned)
            setup.report->files.push_back({file.placed.relative.generic_string(), file.written, file.placed.unread});
    }
    return {};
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
    TRY(make_dirs(files_of(setup), target));
    Counters counters;
    CopyBuffer const copy;
    EntryPlaces places(target, setup, counters);
    for (;;) {
        auto entry = TRY(reader.next());
        if (!entry)
            return {};
        auto placed = TRY(places.place(*entry));
        if (!placed)
            continue;
        auto written = TRY(write_file_entry(reader, *entry, target, *placed, counters, copy, setup));
        if (setup.report != nullptr)
            setup.report->files.push_back({placed->relative.generic_string(), written});
    }
}

Result<void> extract_zip_to_dir(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    auto first = [&]() -> Result<void> {
        return write_zip_entries(archive, target, setup);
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
