/*
 * Unpacks a mod pack into a folder, choosing the reader by format. The in-process branches for
 * ZIP, 7z and RAR each open a reader, give it their own error wording and hand it to one shared
 * write loop, which checks, counts and writes entry by entry. A failed 7z or RAR run clears the
 * folder and moves on to external programs; other formats go straight to those. An external
 * program must first list the pack, and extraction starts only once that listing has passed the
 * checks. Failures travel as ready-to-show texts in Result values, so the place that adds a prefix
 * matters.
 */
#include "archive/pack_extract.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zip.h>

#include "archive/entry_paths.h"
#include "archive/reader.h"
#include "archive/zip_entry_reader.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/process.h"

#ifndef KORVEL_PACK_PASSWORD
// Used only when the build defines no value of its own; configured_pack_password() hands it out as
// the default of PackExtractSetup.
#define KORVEL_PACK_PASSWORD "pelwun"
#endif

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

// 1 MiB, the most that write_pack_file asks of a reader at once.
constexpr std::size_t kCopyBlock = 1 << 20;

auto logger()
{
    return log::get("korvel_lib::mod_manager::integrated_pack");
}

// Adds first and judges afterwards, so the total grows even when the answer is false. The
// comparison is made against the room left, because total + amount could wrap to a small number
// and pass: with total at UINT64_MAX - 5 and amount 10, 10 > 5 holds and the total stays at
// UINT64_MAX. Reaching the limit exactly still passes.
bool add_saturating(std::uint64_t& total, std::uint64_t amount, std::uint64_t limit)
{
    total = amount > UINT64_MAX - total ? UINT64_MAX : total + amount;
    return total <= limit;
}

// libarchive names a missing, wrong or unsupported passphrase in its texts:
// "Incorrect passphrase", "Passphrase required", "... is encrypted, but
// currently not supported".
bool names_password_problem(std::string_view text)
{
    // Lower-casing lets one search match both "Incorrect passphrase" and "Passphrase required";
    // "encrypt" also covers "encrypted" and "encryption".
    std::string lower = ascii_lower(text);
    return lower.find("passphrase") != std::string::npos || lower.find("encrypt") != std::string::npos;
}

// How one road words the failures of its reader.
struct ReaderTexts {
    // Applied when next() fails, so to errors met while moving to an entry.
    std::function<std::string(std::string const&)> at_entry;
    // Applied when read() fails, so to errors met inside an entry's data, where a wrong password
    // can show itself.
    std::function<std::string(std::string const&)> at_data;
};

// Reader errors are worded by the road; the checks and the file system
// answer their own texts.
class WordedReader final : public ArchiveReader {
public:
    // Keeps a reference to the inner reader, which must outlive this object; the callers hold both
    // in the same scope.
    WordedReader(ArchiveReader& inner, ReaderTexts texts)
        : m_inner(inner)
        , m_texts(std::move(texts))
    {
    }
    Result<std::optional<ArchiveEntry>> next() override
    {
        auto entry = m_inner.next();
        if (!entry)
            return fail_text(m_texts.at_entry(entry.error()));
        return entry;
    }
    Result<std::size_t> read(std::span<char> buffer) override
    {
        auto got = m_inner.read(buffer);
        if (!got)
            return fail_text(m_texts.at_data(got.error()));
        return got;
    }

private:
    ArchiveReader& m_inner;
    ReaderTexts m_texts;
};

// Makes room for a new file at path. lstat looks at a link itself, so unlink removes the link and
// leaves its target alone. A missing path counts as success, while a directory is refused with
// EISDIR instead of being removed. When two entries share a path, the later file therefore
// replaces the earlier one.
Result<void> clear_file_place(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    if (!info)
        return info.error().value() == ENOENT ? Result<void>() : fail_text(os_error_text(info.error()));
    if (info->type == FileType::Directory)
        return fail_text(os_error_text(EISDIR));
    if (auto removed = files.unlink(path); !removed)
        return fail_text(os_error_text(removed.error()));
    return {};
}

// Copies the current entry's data to path. The caller has already counted the declared size, so
// only bytes past it are added to the counter here.
Result<void> write_pack_file(ArchiveReader& reader, FileLayer& files, fs::path const& path,
    std::uint64_t declared, PackCounter& counter)
{
    TRY(clear_file_place(files, path));
    auto opened = open_file(files, path, OpenFor::NewFile, 0644);
    if (!opened)
        return fail_text(os_error_text(opened.error()));
    FileHandle file = std::move(*opened);
    std::vector<char> buffer(kCopyBlock);
    // Bytes stored so far, from which each block's excess is worked out. With declared = 100,
    // written = 90 and got = 30, the excess is 120 - max(90, 100) = 20; a next block of 10 gives
    // 130 - max(120, 100) = 10, so no byte is counted twice.
    std::uint64_t written = 0;
    for (;;) {
        std::size_t got = TRY(reader.read(buffer));
        if (got == 0)
            break;
        // A size that was declared too small is counted as it is written.
        std::uint64_t beyond = written + got > declared ? written + got - std::max(written, declared) : 0;
        // Counted before the write, so a block that breaks the limit never reaches the disk.
        if (beyond > 0)
            TRY(counter.add_bytes(beyond));
        written += got;
        if (auto done = files.write(file.get(), std::string_view(buffer.data(), got)); !done)
            return fail_text(os_error_text(done.error()));
    }
    // Closed explicitly because a write error may surface only at close, and the entry must then
    // fail too.
    if (auto closed = file.close(); !closed)
        return fail_text(os_error_text(closed.error()));
    return {};
}

// The one writer of every in-process road.
Result<void> write_pack_entries(ArchiveReader& reader, fs::path const& extract_dir, PackExtractSetup const& setup)
{
    FileLayer& files = *setup.machine.files;
    PackCounter counter(setup.limits);
    for (;;) {
        auto entry = TRY(reader.next());
        if (!entry)
            return {};
        std::string name = decode_archive_path(entry->raw_name);
        auto relative = sanitize_archive_entry_path(name);
        if (!relative)
            return fail_text(pack_unsafe_path_text(name));
        if (entry->kind == EntryKind::Special)
            return fail_text(pack_link_text(name));
        fs::path path = extract_dir / *relative;
        // A trailing slash marks a folder even when the reader reports another kind. Folders are
        // made but not counted, so here the file limit covers files alone.
        if (entry->kind == EntryKind::Directory || name.ends_with('/')) {
            TRY(make_dirs(files, path));
            continue;
        }
        TRY(counter.add_file(entry->declared_size));
        // An archive may list a file without listing its folder, or list the folder later.
        TRY(make_dirs(files, path.parent_path()));
        TRY(write_pack_file(reader, files, path, entry->declared_size, counter));
    }
}

Result<void> unpack_zip(fs::path const& pack, fs::path const& extract_dir, PackExtractSetup const& setup)
{
    int code = 0;
    zip_t* archive = zip_open(pack.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        // libzip takes the system part of the error from errno here, so nothing that may change
        // errno belongs between zip_open and this call.
        zip_error_init_with_code(&error, code);
        std::string text = code == ZIP_ER_OPEN || code == ZIP_ER_NOENT || code == ZIP_ER_READ
            ? fmt::format("打开 ZIP 整合包失败：{}", os_error_text(zip_error_code_system(&error)))
            : fmt::format("读取 ZIP 整合包失败：{}", zip_error_strerror(&error));
        // Freed only after the text is built, since zip_error_strerror returns a string owned by
        // the error object.
        zip_error_fini(&error);
        return fail_text(std::move(text));
    }
    ZipEntryReader zip_reader(archive,
        {.password = setup.password,
            .wrong_password_text = std::string(kPackWrongPasswordText),
            .open_failure_lead = "读取 ZIP 整合包失败：",
            .read_failure_lead = "ZIP 整合包解密失败，密码错误或文件损坏：",
            .backslash_folders = false});
    // Decided for the whole archive before anything is written: a single such entry sends every
    // entry through libarchive, so the two readers never share one extraction.
    if (!zip_reader.has_crc_less_aes_entry())
        return write_pack_entries(zip_reader, extract_dir, setup);

    LibarchiveOptions options;
    options.formats = LibarchiveOptions::Formats::Zip;
    options.passphrase = setup.password;
    auto reader = open_libarchive_reader(pack, options);
    if (!reader)
        return fail("读取 ZIP 整合包失败：{}", reader.error());
    // Only data errors are searched for password words; a failure to reach an entry keeps
    // libarchive's text behind the general prefix.
    WordedReader worded(**reader,
        {[](std::string const& e) { return fmt::format("读取 ZIP 整合包失败：{}", e); },
            [](std::string const& e) {
                return names_password_problem(e) ? std::string(kPackWrongPasswordText)
                                                 : fmt::format("ZIP 整合包解密失败，密码错误或文件损坏：{}", e);
            }});
    return write_pack_entries(worded, extract_dir, setup);
}

Result<void> unpack_7z(fs::path const& pack, fs::path const& extract_dir, PackExtractSetup const& setup)
{
    // Asked first so that a missing or unreachable file is reported with the system's own reason
    // and not with libarchive's wording.
    if (auto info = setup.machine.files->stat(pack); !info)
        return fail("打开 7z 整合包失败：{}", os_error_text(info.error()));
    auto password_or = [](std::string const& e) {
        return names_password_problem(e) ? std::string(kPackWrongPasswordText) : e;
    };
    LibarchiveOptions options;
    options.passphrase = setup.password;
    // The lambda gathers the early returns of opening, reading and writing into one result, so the
    // prefix below is added in a single place.
    auto result = [&]() -> Result<void> {
        auto reader = open_libarchive_reader(pack, options);
        if (!reader)
            return fail_text(password_or(reader.error()));
        WordedReader worded(**reader, {password_or, password_or});
        return write_pack_entries(worded, extract_dir, setup);
    }();
    // The password text must stay exactly as it is for this comparison to work, and it is passed
    // on without the prefix. Limit, path and file system errors do get the prefix.
    if (!result && result.error() != kPackWrongPasswordText)
        return fail("7z 整合包解压失败：{}", result.error());
    return result;
}

Result<void> unpack_rar(fs::path const& pack, fs::path const& extract_dir, PackExtractSetup const& setup)
{
    TRY(make_dirs(*setup.machine.files, extract_dir));
    LibarchiveOptions options;
    options.passphrase = setup.password;
    auto reader = open_libarchive_reader(pack, options);
    if (!reader)
        return fail("RAR 整合包打开失败：{}", reader.error());
    WordedReader worded(**reader,
        {[](std::string const& e) { return fmt::format("RAR 整合包读取失败：{}", e); },
            [](std::string const& e) { return fmt::format("RAR 整合包解压失败，密码错误或文件损坏：{}", e); }});
    return write_pack_entries(worded, extract_dir, setup);
}

// Uses the machine's own process runner when one is set and the platform's otherwise. The time
// limit holds per run, so a candidate that lists and then extracts may take twice as long, 60
// minutes with the default of 30.
Result<platform::ProcessOutcome> run_tool(
    fs::path const& program, std::vector<std::string> args, PackExtractSetup const& setup)
{
    platform::ProcessRequest request;
    request.program = program.string();
    request.args = std::move(args);
    request.time_limit = setup.tool_time_limit;
    if (!setup.machine.processes)
        return platform::run_process(request);
    return setup.machine.processes->run(request);
}

std::string trimmed_lossy(std::string const& bytes)
{
    // Tools may print bytes that are not valid UTF-8, which must not spoil the error text built
    // from them.
    return trim_text(utf8_lossy(bytes));
}

// One candidate's list, check and extract; the reason it failed otherwise.
using ListCheck = std::function<Result<void>(std::string const& listing)>;

// One way to unpack with external programs. Lister and extractor are the same program for 7-Zip
// but differ for lsar and unar, and check has to understand the lister's output format.
struct Candidate {
    fs::path lister;
    std::vector<std::string> list_args;
    ListCheck check;
    fs::path extractor;
    std::vector<std::string> extract_args;
};

Result<void> run_candidate(Candidate const& candidate, PackExtractSetup const& setup)
{
    auto listed = run_tool(candidate.lister, candidate.list_args, setup);
    if (!listed)
        return fail_text(listed.error());
    if (listed->timed_out)
        return fail("{} 运行超时，已停止。", path_to_string(candidate.lister));
    if (listed->exit_code != 0) {
        std::string error = trimmed_lossy(listed->stderr_bytes);
        if (error.empty())
            return fail_text("读取整合包目录失败，请确认密码和文件格式正确。");
        return fail("读取整合包目录失败：{}", error);
    }
    // The gate before extraction: the extractor writes files on its own, out of reach of
    // PackCounter, so names, links and sizes have to be refused here.
    TRY(candidate.check(utf8_lossy(listed->stdout_bytes)));
    auto extracted = run_tool(candidate.extractor, candidate.extract_args, setup);
    if (!extracted)
        return fail_text(extracted.error());
    if (extracted->succeeded())
        return {};
    if (extracted->timed_out)
        return fail("{} 运行超时，已停止。", path_to_string(candidate.extractor));
    std::vector<std::string> parts;
    // Tools differ in which stream carries their complaint, so both are kept, standard output
    // first, and empty ones are dropped.
    for (auto const* stream : {&extracted->stdout_bytes, &extracted->stderr_bytes}) {
        if (auto text = trimmed_lossy(*stream); !text.empty())
            parts.push_back(std::move(text));
    }
    return fail("{}", fmt::join(parts, "；"));
}

// Accepts a whole decimal number with at most one leading plus: "+12" gives 12, while "", "+",
// "-5", "12a" and a value above 64 bits give nothing.
std::optional<std::uint64_t> parse_listed_size(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t size = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return size;
}

bool is_link_mode(std::string_view attributes)
{
    // "A -rw-r--r--", "D drwxr-xr-x", "A lrwxrwxrwx": the Unix half names the type.
    auto space = attributes.rfind(' ');
    // Attributes without a space, such as "D", leave the mode empty and are not taken for a link.
    // In "A lrwxrwxrwx" the mode has ten characters and starts with 'l', so it is refused, as is
    // any other type letter except '-' and 'd'.
    std::string_view mode = space == std::string_view::npos ? std::string_view() : attributes.substr(space + 1);
    return mode.size() == 10 && mode.front() != '-' && mode.front() != 'd';
}

}

std::string pack_unsafe_path_text(std::string_view name)
{
    return fmt::format("整合包包含不安全路径：{}", name);
}

std::string pack_link_text(std::string_view name)
{
    return fmt::format("整合包不允许包含符号链接：{}", name);
}

std::string_view configured_pack_password()
{
    // A view of a string literal, so it stays valid for the whole run.
    return KORVEL_PACK_PASSWORD;
}

Result<void> PackCounter::add_file(std::uint64_t size)
{
    // Both totals are updated before either is judged, so a file over one limit still counts
    // towards the other.
    bool files_fit = add_saturating(m_files, 1, m_limits.max_files);
    bool bytes_fit = add_saturating(m_bytes, size, m_limits.max_bytes);
    if (!files_fit || !bytes_fit)
        return fail_text(std::string(kPackLimitText));
    return {};
}

Result<void> PackCounter::add_bytes(std::uint64_t size)
{
    if (!add_saturating(m_bytes, size, m_limits.max_bytes))
        return fail_text(std::string(kPackLimitText));
    return {};
}

Result<void> check_seven_zip_pack_listing(std::string_view output, PackLimits const& limits)
{
    // Lines before the row of dashes describe the archive itself, including a "Path = " line with
    // the pack's own location, which would otherwise be checked and counted as an entry.
    bool started = false;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::string current;
    for (auto raw : split_lines(output)) {
        // Trimming also drops the space after an empty value, so "Size = " becomes "Size =" and
        // matches no prefix below. A folder without a size is thus skipped instead of failing as
        // an invalid number, and an empty "Symbolic Link = " does not count as a link.
        std::string line = trim_text(raw);
        if (!started) {
            started = line == "----------";
            continue;
        }
        if (line.size() < 7)
            continue;
        if (line.starts_with("Path = ")) {
            // Each path counts, folders included, unlike in write_pack_entries, where only files
            // do.
            if (!add_saturating(entries, 1, limits.max_files))
                return fail_text(std::string(kPackLimitText));
            // Remembered because the lines that reveal a link follow the path and do not repeat
            // the name.
            current = line.substr(7);
            if (!sanitize_archive_entry_path(current))
                return fail_text(pack_unsafe_path_text(current));
        } else if (line.starts_with("Size = ")) {
            auto size = parse_listed_size(trim_text(std::string_view(line).substr(7)));
            if (!size)
                return fail_text("整合包目录包含无效的文件大小。");
            if (!add_saturating(bytes, *size, limits.max_bytes))
                return fail_text(std::string(kPackLimitText));
        } else if (line.starts_with("Attributes = ")) {
            if (is_link_mode(std::string_view(line).substr(13)))
                return fail_text(pack_link_text(current));
        } else if (line.starts_with("Symbolic Link = ") || line.starts_with("Hard Link = ")) {
            return fail_text(pack_link_text(current));
        }
    }
    // Also catches output in which the row of dashes never came, so a listing that could not be
    // understood does not pass as an empty one.
    if (entries == 0)
        return fail_text("整合包中没有找到可解压的文件。");
    return {};
}

Result<void> check_pack_entries(std::vector<ListedEntry> const& entries, PackLimits const& limits)
{
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    for (auto const& entry : entries) {
        if (!add_saturating(count, 1, limits.max_files))
            return fail_text(std::string(kPackLimitText));
        if (!sanitize_archive_entry_path(entry.path))
            return fail_text(pack_unsafe_path_text(entry.path));
        if (entry.special)
            return fail_text(pack_link_text(entry.path));
        // A folder's size is ignored, though the folder itself was counted above.
        if (!entry.directory && !add_saturating(bytes, entry.size, limits.max_bytes))
            return fail_text(std::string(kPackLimitText));
    }
    if (count == 0)
        return fail_text("整合包中没有找到可解压的文件。");
    return {};
}

Result<void> list_pack_with_seven_zip(
    fs::path const& pack, fs::path const& out, bool with_unar, PackExtractSetup const& setup)
{
    // 7-Zip wants the password and the output folder joined to their switches, while lsar and unar
    // take them as separate arguments.
    std::string password_arg = "-p" + setup.password;
    std::string out_arg = "-o" + out.string();
    std::vector<Candidate> candidates;
    if (setup.machine.environment) {
        for (auto const& program : find_seven_zip(*setup.machine.environment)) {
            // -slt prints one "name = value" line per property, the form the check reads, and -y
            // answers prompts so that the run does not wait for input. The lambda refers to setup,
            // so candidates must not outlive this call.
            candidates.push_back({program, {"l", "-slt", password_arg, pack.string()},
                [&setup](std::string const& listing) { return check_seven_zip_pack_listing(listing, setup.limits); },
                program, {"x", "-y", password_arg, pack.string(), out_arg}});
        }
        // Debian's 7-Zip has no RAR codec: unar reads RAR, lsar lists it.
        auto unar = with_unar ? find_unar(*setup.machine.environment) : std::nullopt;
        auto lsar = unar ? find_lsar(*setup.machine.environment) : std::nullopt;
        // Both are needed: without lsar there would be no listing to check before unar writes.
        if (unar && lsar) {
            // -j makes lsar answer in JSON. For unar, -f overwrites existing files, -D keeps it
            // from adding a folder around the contents, and -nr leaves archives inside the pack
            // packed.
            candidates.push_back({*lsar, {"-j", "-p", setup.password, pack.string()},
                [&setup](std::string const& listing) -> Result<void> {
                    auto entries = TRY(parse_lsar_listing(listing));
                    return check_pack_entries(entries, setup.limits);
                },
                *unar, {"-q", "-f", "-D", "-nr", "-p", setup.password, "-o", out.string(), pack.string()}});
        }
    }
    // Only the last candidate's failure reaches the user, in brackets after the general text;
    // earlier ones are found in the log. It stays empty when no program was found.
    std::optional<std::string> last;
    for (auto const& candidate : candidates) {
        auto done = run_candidate(candidate, setup);
        if (done)
            return {};
        last = fmt::format("{}：{}", path_to_string(candidate.extractor), done.error());
        logger()->info("integrated pack external extraction failed: program={}, error={}",
            log::outside(path_to_string(candidate.extractor)), log::outside(done.error()));
    }
    std::string text = "无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。";
    if (last)
        text += fmt::format("（{}）", *last);
    return fail_text(std::move(text));
}

Result<void> seven_zip_fallback(fs::path const& pack, fs::path const& extract_dir, std::string const& first_error,
    bool is_rar, PackExtractSetup const& setup)
{
    FileLayer& files = *setup.machine.files;
    if (files.lstat(extract_dir)) {
        // Leftovers of the in-process attempt would mix with the tools' output, so a folder that
        // cannot be cleared ends the fallback, and both reasons are reported.
        if (auto removed = remove_tree(files, extract_dir); !removed)
            return fail("{}；清理解压半成品失败：{}", first_error, removed.error());
    }
    TRY(make_dirs(files, extract_dir));
    auto done = list_pack_with_seven_zip(pack, extract_dir, is_rar, setup);
    if (!done)
        return fail("{}；外部 7-Zip 兜底也失败：{}", first_error, done.error());
    return {};
}

Result<void> unpack_integrated_pack(
    fs::path const& pack, fs::path const& extract_dir, std::string_view format, PackExtractSetup const& setup)
{
    std::string kind = ascii_lower(format);
    // ZIP has no external fallback: its error goes to the caller as it is.
    if (kind == "zip" || kind == "zipx")
        return unpack_zip(pack, extract_dir, setup);
    if (kind == "7z" || kind == "rar") {
        auto first = kind == "7z" ? unpack_7z(pack, extract_dir, setup) : unpack_rar(pack, extract_dir, setup);
        if (first)
            return {};
        // Any failure leads to the fallback, including a wrong password or a broken limit; the
        // listing checks then judge the pack afresh. Only the RAR branch lets unar take part.
        logger()->info("integrated pack in-process reader failed: format={}, error={}", kind, log::outside(first.error()));
        return seven_zip_fallback(pack, extract_dir, first.error(), kind == "rar", setup);
    }
    return list_pack_with_seven_zip(pack, extract_dir, false, setup);
}

}
