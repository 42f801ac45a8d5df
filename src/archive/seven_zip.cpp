/*
 * Extracts an archive with an external program, 7-Zip or unar, found through the PATH of the given
 * environment. Each entry point packs its programs, arguments and listing parser into a ToolRun
 * and hands it to run_listed_extraction, which does the same steps for both tools. The listing
 * becomes entries, the entries are checked into a plan, and only then does the tool write, into a
 * private work folder. What it wrote is compared with the listing before it is moved into the
 * target, so the plan made early on governs each later step. Failures travel back as the sentence
 * the user reads.
 */
#include "archive/seven_zip.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "archive/entry_paths.h"
#include "archive/texts.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/bounded_process.h"
#include "platform/file_access.h"
#include "platform/plain_files.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

// The order is the order of trying: find_seven_zip keeps it and extract_with_seven_zip stops at
// the first program that succeeds.
constexpr std::array<std::string_view, 4> kSevenZipNames {"7zz", "7z", "7za", "7zr"};

auto logger()
{
    return log::get("korvel_lib::mod_manager");
}

// Gives an empty string for text that is all blanks. For " a b\t" begin is 1 and end is 3, so
// three characters, "a b", are kept and the inner blank stays.
std::string trimmed(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Takes the folders in PATH order and returns the first regular, executable file of that name. An
// unset PATH finds nothing.
std::optional<fs::path> find_on_path(platform::Environment const& environment, std::string_view name)
{
    auto search = environment.get("PATH");
    if (!search)
        return std::nullopt;
    // A view into the string that search owns, so search has to live as long as the loop.
    std::string_view rest = *search;
    while (true) {
        auto colon = rest.find(':');
        // Without a further colon the count is npos and substr gives all that is left, so the last
        // folder is tried before the loop ends.
        std::string_view dir = rest.substr(0, colon);
        // An empty or relative entry would mean the working folder, where a
        // downloaded archive's neighbour could be named 7z.
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(std::string(dir)) / std::string(name);
            auto status = platform::file_status(candidate);
            if (status && status->regular() && platform::may_execute(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::string unsafe_entry_text(std::string_view name)
{
    return fmt::format("压缩包包含不安全的路径或链接：{}", name);
}

// What a checked listing asks of the extraction: the links it leaves out
// (by their safe relative paths, and as the archive names them) and how many
// files it must find written.
struct ListingPlan {
    std::set<std::string> specials;
    std::vector<std::string> skipped;
    // Regular files only, since folders and left-out links are not counted. On the AfterReader
    // road a count of zero is an error.
    std::size_t files = 0;
};

// True for names that are not UTF-8, that carry U+FFFD (the bytes EF BF BD, put where a decoder
// could not read the original) or that hold control characters. The cast to unsigned char matters:
// where char is signed, the bytes of non-ASCII letters are negative and would all count as below
// 0x20.
bool is_junk_name(std::string_view name)
{
    return !is_valid_utf8(name) || name.find("\xEF\xBF\xBD") != std::string_view::npos
        || std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The listing decides before anything is written: every name must stay below
// the target, a link is left out (or, when every entry is asked for, refuses
// the archive) and nothing may lie below one, and the total must keep the limits.
Result<ListingPlan> check_listing(std::vector<ListedEntry> const& entries, ExtractSetup const& setup)
{
    ExtractLimits const& limits = setup.limits;
    std::uint64_t bytes = 0;
    if (entries.size() > limits.max_entries)
        return fail_text(limit_exceeded_text(limits));
    ListingPlan plan;
    // Every file's place as the target's letter-case rule sees it.
    std::map<std::string, std::string> places;
    // Each name points into the caller's entries, which must not change while this list is in use.
    std::vector<std::pair<std::string, std::string const*>> kept;
    for (auto const& entry : entries) {
        auto relative = sanitize_archive_entry_path(entry.path);
        if (!relative)
            return fail_text(unsafe_entry_text(entry.path));
        if (is_junk_name(entry.path))
            return fail_text(damaged_archive_text());
        std::string const place = relative->generic_string();
        if (entry.special) {
            // RequireEvery refuses the whole archive at its first link. Otherwise the link goes
            // into the plan under its safe path, for comparing with the tree on disk, and under
            // its stored name, for the report.
            if (setup.entries == EntryPolicy::RequireEvery)
                return fail("压缩包条目是链接或特殊文件，无法解压：{}", one_line(entry.path));
            plan.specials.insert(place);
            plan.skipped.push_back(entry.path);
            continue;
        }
        // Compared by subtraction so that a huge declared size cannot wrap the sum. bytes never
        // exceeds max_bytes here, so the difference cannot wrap either: with a limit of 100 and 90
        // already counted, an 11 is refused and a 10 passes.
        if (entry.size > limits.max_bytes - bytes)
            return fail_text(limit_exceeded_text(limits));
        bytes += entry.size;
        kept.emplace_back(place, &entry.path);
        // Folders may be listed twice or share a name in another case, so they are left out of the
        // duplicate check below.
        if (entry.directory)
            continue;
        ++plan.files;
        // "Docs/a.txt" and "docs/A.txt" share one key, and the second is refused, because on a
        // target that ignores case one would overwrite the other. The stored value is the first
        // entry's own name, for the message.
        auto [at, fresh] = places.try_emplace(lower_case(place), entry.path);
        if (!fresh)
            return fail("压缩包中有两个条目解压后是同一个文件：{}、{}", one_line(at->second), one_line(entry.path));
    }
    // A tool writes an entry below a link's name through the link.
    for (auto const& [place, name] : kept) {
        // Runs after the loop above because a link may be listed later than the entries below it.
        // For "a/b/c" the prefixes "a" and "a/b" are looked up among the links.
        for (auto slash = place.find('/'); slash != std::string::npos; slash = place.find('/', slash + 1)) {
            if (plan.specials.contains(place.substr(0, slash)))
                return fail_text(unsafe_entry_text(*name));
        }
    }
    return plan;
}

// 7-Zip lists a method it has no codec for by its id; the ids of the
// methods that only some builds of 7-Zip carry are said by name.
std::string method_name(std::string_view listed)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames {{
        {"04F71101", "zstd"},
        {"04F71102", "Brotli"},
        {"04F71104", "LZ4"},
        {"04F71105", "LZ5"},
        {"04F71106", "Lizard"},
    }};
    // Only the first word counts: "04F71101 BCJ" gives "zstd", while "LZMA2:24 BCJ" has no entry
    // in the table and comes back as "LZMA2:24".
    std::string_view first = listed.substr(0, listed.find(' '));
    for (auto const& [id, name] : kNames) {
        if (first == id)
            return std::string(name);
    }
    return std::string(first);
}

// A listing runs as any process of the machine; an extraction is watched
// while it writes, so it runs bounded.
Result<platform::BoundedOutcome> run_tool(fs::path const& program, std::vector<std::string> args,
    ExtractSetup const& setup, std::function<bool()> keep_going = {})
{
    platform::BoundedRequest request;
    request.process.program = program.string();
    request.process.args = std::move(args);
    request.process.time_limit = setup.tool_time_limit;
    // Whether a watch was given decides the road: with one the process runs bounded, without one
    // it goes through the machine's own runner, or run_process if it has none. The time limit set
    // above applies to both.
    if (keep_going) {
        request.keep_going = std::move(keep_going);
        return platform::run_bounded_process(request);
    }
    platform::BoundedOutcome outcome;
    outcome.process = TRY(setup.machine.processes ? setup.machine.processes->run(request.process)
                                                  : platform::run_process(request.process));
    return outcome;
}

// Looks for either word in any letter case. failure_text asks this before it looks for a damaged
// entry, so 7-Zip's "Data Error in encrypted file. Wrong password?" is told as a missing password.
bool mentions_password(std::string_view text)
{
    auto const lower = ascii_lower(text);
    return lower.find("password") != std::string::npos || lower.find("encrypted") != std::string::npos;
}

// The method a listing gives the entry that a tool's "Unsupported Method : NAME" names, else the first one given.
std::optional<std::string> unsupported_method(platform::ProcessOutcome const& outcome, std::vector<ListedEntry> const* entries)
{
    std::string said = outcome.stderr_bytes + "\n" + outcome.stdout_bytes;
    // The phrase is searched in the lowered copy but the name is cut from said, so lowering must
    // keep every byte at its place.
    auto const lower = ascii_lower(said);
    auto at = lower.find("unsupported method");
    if (at == std::string::npos || entries == nullptr)
        return std::nullopt;
    std::string named;
    // The colon must stand on the same line as the phrase. From "Unsupported Method : a.bin" the
    // three characters " : " are skipped and "a.bin" remains; with no colon the name stays empty
    // and the first entry with a method is used.
    if (auto colon = said.find(" : ", at); colon != std::string::npos && colon < said.find('\n', at))
        named = trimmed(said.substr(colon + 3, said.find('\n', at) - colon - 3));
    ListedEntry const* found = nullptr;
    for (auto const& entry : *entries) {
        if (entry.method.empty())
            continue;
        if (found == nullptr || entry.path == named)
            found = &entry;
        if (entry.path == named)
            break;
    }
    if (found == nullptr)
        return std::nullopt;
    return method_name(found->method);
}

// The listed entry a tool says it found damaged: 7-Zip's "CRC Failed : NAME"
// and "Data Error : NAME", unar's "  NAME  (N B)... Failed!".
std::optional<std::string> damaged_entry(platform::ProcessOutcome const& outcome, std::vector<ListedEntry> const* entries)
{
    if (entries == nullptr)
        return std::nullopt;
    // The newline between the two streams keeps the last line of one from running into the first
    // of the other.
    std::string const said = outcome.stderr_bytes + "\n" + outcome.stdout_bytes;
    for (auto raw : split_lines(said)) {
        std::string line = trimmed(raw);
        std::string named;
        for (std::string_view lead : {"CRC Failed : ", "Data Error : "}) {
            if (auto at = line.find(lead); at != std::string::npos)
                named = line.substr(at + lead.size());
        }
        // unar's line "a/b.txt  (12 B)... Failed!" is cut at the last "  (" before the failure
        // mark, which leaves "a/b.txt". Searching backwards keeps a name whole that itself
        // contains such a bracket.
        if (auto failed = line.find("... Failed!"); named.empty() && failed != std::string::npos) {
            auto size = line.rfind("  (", failed);
            if (size != std::string::npos)
                named = trimmed(line.substr(0, size));
        }
        if (named.empty())
            continue;
        // A name is passed on only if it equals a listed file's, so a misread line of output never
        // reaches the user as an entry.
        for (auto const& entry : *entries) {
            if (entry.path == named && !entry.directory && !is_junk_name(entry.path))
                return entry.path;
        }
    }
    return std::nullopt;
}

// A tool's failure as the user reads it; its own output goes to the log, cut and escaped.
std::string failure_text(fs::path const& program, platform::BoundedOutcome const& bounded, ExtractSetup const& setup,
    std::vector<ListedEntry> const* entries = nullptr)
{
    platform::ProcessOutcome const& outcome = bounded.process;
    std::string name = path_to_string(program.filename());
    // The order of the checks decides the message. Time and size bounds come first, since a tool
    // that was cut short may also have printed errors; then password, method and damaged entry,
    // from the most specific cause to the general sentence at the end.
    if (outcome.timed_out)
        return fmt::format("{} 运行超时，已停止。", name);
    // Stopped by the watch of its output, or by the file-size limit it inherited.
    if (bounded.stopped || outcome.signal == SIGXFSZ)
        return limit_exceeded_text(setup.limits);
    if (outcome.signal == SIGKILL || outcome.signal == SIGXCPU)
        return resource_limit_text();
    logger()->info("archive tool failed: program={}, exit_code={}, signal={}, output={}, errors={}",
        log::outside(path_to_string(program)), outcome.exit_code.value_or(-1), outcome.signal.value_or(0),
        log::outside_text(outcome.stdout_bytes, 2048), log::outside_text(outcome.stderr_bytes, 2048));
    // 7-Zip answers 255 when it wanted a password and its input was /dev/null.
    bool seven = name.starts_with("7z");
    // The exit code counts only for programs whose name starts with "7z"; from unar, 255 says
    // nothing about a password.
    if (mentions_password(outcome.stderr_bytes) || mentions_password(outcome.stdout_bytes)
        || (seven && outcome.exit_code == 255))
        return password_needed_text();
    // Without entries, as when the listing itself failed, neither this nor the damaged entry can
    // be found, and the general sentence is given.
    if (auto method = unsupported_method(outcome, entries))
        return unsupported_method_text(*method);
    if (auto entry = damaged_entry(outcome, entries))
        return damaged_entry_text(*entry);
    std::string tool = seven ? "7-Zip" : name;
    if (outcome.signal)
        return fmt::format("{} 解压时异常退出，压缩包可能已损坏。", tool);
    return fmt::format("{} 无法解压该压缩包（退出码 {}），压缩包可能已损坏。", tool, outcome.exit_code.value_or(-1));
}

// What the tool has written so far stays within the limits; looked at while it runs.
bool within_limits(FileLayer& files, fs::path const& folder, ExtractLimits const& limits, std::uint64_t& entries,
    std::uint64_t& bytes)
{
    auto names = files.read_dir(folder);
    // The tool is still at work, so a folder or file may be gone between reading its name and
    // looking at it. That is no breach of a limit; check_against_listing judges the finished tree.
    if (!names)
        return true;
    for (auto const& name : *names) {
        auto info = files.lstat(folder / name);
        if (!info)
            continue;
        if (++entries > limits.max_entries)
            return false;
        if (info->type == FileType::Directory) {
            if (!within_limits(files, folder / name, limits, entries, bytes))
                return false;
            continue;
        }
        bytes += info->size;
        if (bytes > limits.max_bytes)
            return false;
    }
    return true;
}

// What the tool wrote is what it listed: every listed file with its listed
// size, every listed folder, and nothing else but the links it was told to
// leave out. A tool that ends well but left a file out or short, or wrote
// what it did not list, has failed.
Result<void> check_against_listing(
    FileLayer& files, fs::path const& out, std::vector<ListedEntry> const& entries, ListingPlan const& plan)
{
    // A compressed single file (gz, bz2, xz) is listed without a name: 7-Zip
    // names the one file it writes after the archive.
    if (entries.empty())
        return {};
    // Two passes compare both ways: the loop finds what was listed but is not there, the walk
    // finds what is there but was not listed.
    std::set<std::string> listed_files;
    std::set<std::string> listed_folders;
    for (auto const& entry : entries) {
        if (entry.special)
            continue;
        auto relative = sanitize_archive_entry_path(entry.path);
        if (!relative)
            return fail_text(unsafe_entry_text(entry.path));
        std::string place = relative->generic_string();
        // Archives often list a file without its folders. "a/b/c.txt" therefore makes "a" and
        // "a/b" listed folders, or the walk would take them for something the tool invented.
        for (auto slash = place.find('/'); slash != std::string::npos; slash = place.find('/', slash + 1))
            listed_folders.insert(place.substr(0, slash));
        auto info = files.lstat(out / *relative);
        // A file must have exactly its listed size, so one that was cut short fails even when the
        // tool reported success.
        bool const written = entry.directory ? info && info->type == FileType::Directory
                                             : info && info->type == FileType::Regular && info->size == entry.size;
        if (!written)
            return fail_text(damaged_entry_text(entry.path));
        (entry.directory ? listed_folders : listed_files).insert(std::move(place));
    }
    std::function<Result<void>(fs::path const&, std::string const&)> walk = [&](fs::path const& folder,
                                                                                std::string const& prefix) -> Result<void> {
        auto names = files.read_dir(folder);
        if (!names)
            return fail_text(os_error_text(names.error()));
        for (auto const& name : *names) {
            std::string place = prefix.empty() ? name : prefix + "/" + name;
            auto info = files.lstat(folder / name);
            if (!info)
                return fail_text(os_error_text(info.error()));
            // Passed over before its type is looked at, and not entered, since the tool may have
            // written a link in some other form.
            if (plan.specials.contains(place))
                continue;
            // A folder that was not listed falls through to the check below and fails there,
            // because it is not a regular file.
            if (info->type == FileType::Directory && listed_folders.contains(place)) {
                TRY(walk(folder / name, place));
                continue;
            }
            if (info->type != FileType::Regular || !listed_files.contains(place))
                return fail_text(damaged_entry_text(place));
        }
        return {};
    };
    return walk(out, "");
}

// Moves the extracted tree into the target, walking it without following
// links; only folders and regular files are carried over.
Result<void> move_tree(FileLayer& files, fs::path const& from, fs::path const& to, fs::path const& root,
    ExtractSetup const& setup, ListingPlan const& plan, std::uint64_t& entries, std::uint64_t& bytes)
{
    TRY(make_dirs(files, to));
    auto names = files.read_dir(from);
    if (!names)
        return fail_text(os_error_text(names.error()));
    for (auto const& name : *names) {
        fs::path source = from / name;
        fs::path destination = to / name;
        auto info = files.lstat(source);
        if (!info)
            return fail_text(os_error_text(info.error()));
        // The tree below the target mirrors the tool's output folder, so the path relative to root
        // has the same form as the places in plan.specials. root stays the same through the
        // recursion while to goes deeper.
        fs::path relative = destination.lexically_relative(root);
        // A link the listing names stays behind, whatever the tool made of it
        // (a hard link is a second name of a file).
        if (plan.specials.contains(relative.generic_string())
            || (info->type != FileType::Directory && info->type != FileType::Regular)) {
            logger()->info("archive entry skipped: kind=special, name={}", log::outside(relative.generic_string()));
            continue;
        }
        // Limits are counted again on what is really on disk, folders included, through counters
        // that the recursive calls share.
        if (++entries > setup.limits.max_entries)
            return fail_text(limit_exceeded_text(setup.limits));
        if (info->type == FileType::Directory) {
            if (setup.report != nullptr)
                setup.report->folders.push_back(relative.generic_string());
            TRY(move_tree(files, source, destination, root, setup, plan, entries, bytes));
            continue;
        }
        if (info->size > setup.limits.max_bytes - bytes)
            return fail_text(limit_exceeded_text(setup.limits));
        bytes += info->size;
        // rename_no_replace does not replace an existing name, so an older file is removed first.
        // lstat and unlink act on a link itself and not on the file it points to. A folder in a
        // file's place is an error and is left as it is.
        if (auto existing = files.lstat(destination); existing) {
            if (existing->type == FileType::Directory)
                return fail_text(os_error_text(EISDIR));
            if (auto removed = files.unlink(destination); !removed)
                return fail_text(os_error_text(removed.error()));
        }
        auto moved = files.rename_no_replace(source, destination);
        // A rename cannot cross file systems (EXDEV), so the file is copied instead. The source
        // then stays in the work folder and goes when that folder is removed.
        if (!moved && moved.error().value() == EXDEV)
            TRY(copy_file_new(files, source, destination));
        else if (!moved)
            return fail_text(os_error_text(moved.error()));
        if (setup.report != nullptr)
            setup.report->files.push_back({relative.generic_string(), info->size});
    }
    return {};
}

using Listing = Result<std::vector<ListedEntry>> (*)(std::string_view);

// What differs between the tools. For 7-Zip lister and extractor are the same program, for unar
// the listing comes from lsar. parse gets the lister's standard output.
struct ToolRun {
    fs::path lister;
    std::vector<std::string> list_args;
    Listing parse;
    fs::path extractor;
    // The extraction's arguments, given the private output folder.
    std::function<std::vector<std::string>(fs::path const& out)> extract_args;
};

std::string tool_label(fs::path const& program)
{
    std::string name = path_to_string(program.filename());
    return name.starts_with("7z") ? std::string("7-Zip") : name;
}

// One external tool: list, check, extract privately, move into the target.
Result<void> run_listed_extraction(ToolRun const& run, fs::path const& target, ExtractSetup const& setup, ToolRoad road)
{
    auto listed = TRY(run_tool(run.lister, run.list_args, setup));
    if (!listed.succeeded())
        return fail_text(failure_text(run.lister, listed, setup));
    // Parsed and checked before any folder is made, so a refused archive leaves nothing behind on
    // disk.
    auto entries = TRY(run.parse(listed.process.stdout_bytes));
    ListingPlan const plan = TRY(check_listing(entries, setup));
    // On the other roads an archive with only folders or links goes on and may succeed without a
    // file.
    if (road == ToolRoad::AfterReader && plan.files == 0)
        return fail("{} 没有在压缩包中找到可以解压的文件。", tool_label(run.extractor));

    FileLayer& files = *setup.machine.files;
    fs::path folder = TRY(make_work_folder(setup, "external"));
    fs::path out = folder / "out";
    // The steps run in a lambda so that an early return, also one hidden in TRY, still comes past
    // remove_tree below. The outcome of that cleanup is dropped and does not change the result.
    auto result = [&]() -> Result<void> {
        if (auto made = files.mkdir(out, 0700); !made)
            return fail_text(os_error_text(made.error()));
        // Each look measures the whole output folder anew, so its counters start at zero on every
        // call.
        auto watch = [&files, &out, &setup] {
            std::uint64_t entries = 0;
            std::uint64_t bytes = 0;
            return within_limits(files, out, setup.limits, entries, bytes);
        };
        auto extracted = TRY(run_tool(run.extractor, run.extract_args(out), setup, watch));
        if (!extracted.succeeded())
            return fail_text(failure_text(run.extractor, extracted, setup, &entries));
        // Must come before move_tree: once files are in the target they stand among those already
        // there, and the tool's own output can no longer be told apart.
        TRY(check_against_listing(files, out, entries, plan));
        std::uint64_t count = 0;
        std::uint64_t bytes = 0;
        TRY(move_tree(files, out, target, target, setup, plan, count, bytes));
        // Reported only after the move has succeeded, under the names the archive stores.
        if (setup.report != nullptr)
            setup.report->skipped.insert(setup.report->skipped.end(), plan.skipped.begin(), plan.skipped.end());
        return {};
    }();
    (void)remove_tree(files, folder);
    return result;
}

// Takes the last word of the attributes and accepts it as a Unix mode only at ten characters. "A
// lrwxrwxrwx" gives "lrwxrwxrwx", whose l is neither a file's - nor a folder's d, so it is
// special. A plain "A" has no second word and is not.
bool is_special_mode(std::string_view attributes)
{
    // "A -rw-r--r--", "D drwxr-xr-x", "A lrwxrwxrwx": the Unix half names the type.
    auto space = attributes.rfind(' ');
    std::string_view mode = space == std::string_view::npos ? std::string_view() : attributes.substr(space + 1);
    if (mode.size() != 10)
        return false;
    return mode.front() != '-' && mode.front() != 'd';
}

}

// Gives at most one path for each name, the first on PATH, and an empty list when there is none.
std::vector<fs::path> find_seven_zip(platform::Environment const& environment)
{
    std::vector<fs::path> found;
    for (auto name : kSevenZipNames) {
        if (auto path = find_on_path(environment, name)) {
            logger()->info("find_seven_zip: path={}", log::outside(path_to_string(*path)));
            found.push_back(std::move(*path));
        }
    }
    return found;
}

// unar is of use only together with lsar, which supplies the listing that is checked before
// extraction, so one without the other counts as absent.
std::optional<fs::path> find_unar(platform::Environment const& environment)
{
    auto unar = find_on_path(environment, "unar");
    auto lsar = find_on_path(environment, "lsar");
    if (!unar || !lsar)
        return std::nullopt;
    return unar;
}

std::optional<fs::path> find_lsar(platform::Environment const& environment)
{
    return find_on_path(environment, "lsar");
}

// Reads the "Key = value" lines of 7z's technical listing. A Path line opens an entry and the
// lines after it fill that entry in, until the next Path.
Result<std::vector<ListedEntry>> parse_seven_zip_listing(std::string_view output)
{
    std::vector<ListedEntry> entries;
    bool started = false;
    for (auto raw : split_lines(output)) {
        std::string line = trimmed(raw);
        if (!started) {
            // The line of dashes ends the part about the archive itself, which has a Path line of
            // its own that must not become an entry.
            started = line == "----------";
            continue;
        }
        if (line.starts_with("Path = ")) {
            entries.push_back({line.substr(7), false, false, 0, {}});
            continue;
        }
        if (entries.empty())
            continue;
        ListedEntry& entry = entries.back();
        if (line.starts_with("Size = ")) {
            std::string_view value = std::string_view(line).substr(7);
            if (value.empty())
                continue;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), entry.size);
            // Refuses a number too large for the field as well as one with something after its
            // digits: "12x" stops at the x, before the end of the value.
            if (error != std::errc() || end != value.data() + value.size())
                return fail("压缩包目录包含无效的文件大小：{}", value);
        } else if (line.starts_with("Method = ")) {
            entry.method = line.substr(9);
        } else if (line.starts_with("Folder = ")) {
            entry.directory = line == "Folder = +";
        } else if (line.starts_with("Attributes = ")) {
            std::string_view attributes = std::string_view(line).substr(13);
            // Folder sets the flag outright while Attributes only adds to it, so a "Folder = -"
            // followed by "D drwxr-xr-x" is still a folder.
            entry.directory = entry.directory || attributes.starts_with('D');
            entry.special = entry.special || is_special_mode(attributes);
        } else if (line.starts_with("Symbolic Link = ") || line.starts_with("Hard Link = ")
            || line.starts_with("Link = ")) {
            // Counts only with a target after the equals sign. The special flag is only ever
            // switched on, so no later line can clear it.
            entry.special = entry.special || line.find(" = ") + 3 < line.size();
        }
    }
    return entries;
}

Result<std::vector<ListedEntry>> parse_lsar_listing(std::string_view output)
{
    auto document = TRY(json::parse(output));
    std::vector<ListedEntry> entries;
    auto contents = document.find("lsarContents");
    // The checks stand in this order because contents may be read only once it is known not to be
    // the end.
    if (!document.is_object() || contents == document.end() || !contents->is_array())
        return fail_text("lsar listing without lsarContents");
    for (auto const& item : *contents) {
        if (!item.is_object())
            continue;
        ListedEntry entry;
        if (auto name = item.find("XADFileName"); name != item.end() && name->is_string())
            entry.path = name->get<std::string>();
        // Takes a flag given as true or as any integer but 0; a missing key or another type is
        // false.
        auto flag = [&](char const* key) {
            auto found = item.find(key);
            return found != item.end() && ((found->is_boolean() && found->get<bool>()) || (found->is_number_integer() && found->get<std::int64_t>() != 0));
        };
        entry.directory = flag("XADIsDirectory");
        entry.special = flag("XADIsLink") || flag("XADIsHardLink") || flag("XADIsCharacterDevice")
            || flag("XADIsBlockDevice") || flag("XADIsFIFO");
        if (auto size = item.find("XADFileSize"); size != item.end() && size->is_number_unsigned())
            entry.size = size->get<std::uint64_t>();
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<void> extract_with_seven_zip(
    fs::path const& archive, fs::path const& target, ExtractSetup const& setup, ToolRoad road)
{
    std::vector<fs::path> candidates;
    if (setup.machine.environment)
        candidates = find_seven_zip(*setup.machine.environment);
    // The advice to install 7-Zip is given only when none is there.
    if (candidates.empty())
        return fail_text(seven_zip_missing_text());
    // Holds the newest failure. If no candidate succeeds, the user reads the one from the last
    // program tried.
    std::string last;
    for (auto const& program : candidates) {
        // l with -slt lists one property per line, as the parser needs. x keeps the stored
        // folders, -y answers every question with yes, since nobody is there to reply, and -o
        // takes its folder with no blank between.
        ToolRun run {program, {"l", "-slt", archive.string()}, parse_seven_zip_listing, program,
            [&](fs::path const& out) {
                return std::vector<std::string> {"x", "-y", archive.string(), "-o" + out.string()};
            }};
        auto done = run_listed_extraction(run, target, setup, road);
        if (done)
            return {};
        logger()->info("extract_with_seven_zip: failed, program={}, error={}", log::outside(path_to_string(program)),
            log::outside(done.error()));
        last = done.error();
        // A bound or a password is the same for every candidate.
        if (auto cause = cause_of(last); cause == Cause::Bound || cause == Cause::Password)
            break;
    }
    return fail_text(std::move(last));
}

Result<void> extract_with_unar(fs::path const& archive, fs::path const& target, ExtractSetup const& setup, ToolRoad road)
{
    if (!setup.machine.environment)
        return fail_text(os_error_text(ENOENT));
    auto unar = find_unar(*setup.machine.environment);
    if (!unar)
        return fail_text(os_error_text(ENOENT));
    auto lsar = find_on_path(*setup.machine.environment, "lsar");
    if (!lsar)
        return fail_text(os_error_text(ENOENT));
    // lsar's -j asks for JSON. unar's -D keeps it from wrapping the contents in a folder of its
    // own, which would shift every path and fail the comparison with the listing; -f overwrites
    // without asking and -q keeps the output short.
    ToolRun run {*lsar, {"-j", archive.string()}, parse_lsar_listing, *unar, [&](fs::path const& out) {
                     return std::vector<std::string> {"-q", "-f", "-D", "-o", out.string(), archive.string()};
                 }};
    return run_listed_extraction(run, target, setup, road);
}

}
