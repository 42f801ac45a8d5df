#include "archive/seven_zip.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "archive/entry_paths.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/file_access.h"
#include "platform/plain_files.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kSevenZipNames {"7zz", "7z", "7za", "7zr"};

auto logger()
{
    return log::get("korvel_lib::mod_manager");
}

std::string trimmed(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

std::optional<fs::path> find_on_path(platform::Environment const& environment, std::string_view name)
{
    auto search = environment.get("PATH");
    if (!search)
        return std::nullopt;
    std::string_view rest = *search;
    while (true) {
        auto colon = rest.find(':');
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

// The listing decides before anything is written: every name must stay below
// the target, nothing may be a link, and the total must keep the limits.
Result<void> check_listing(std::vector<ListedEntry> const& entries, ExtractLimits const& limits)
{
    std::uint64_t bytes = 0;
    if (entries.size() > limits.max_entries)
        return fail_text(limit_exceeded_text(limits));
    for (auto const& entry : entries) {
        if (entry.special || !sanitize_archive_entry_path(entry.path))
            return fail_text(unsafe_entry_text(entry.path));
        if (entry.size > limits.max_bytes - bytes)
            return fail_text(limit_exceeded_text(limits));
        bytes += entry.size;
    }
    return {};
}

Result<platform::ProcessOutcome> run_tool(
    fs::path const& program, std::vector<std::string> args, ExtractSetup const& setup)
{
    platform::ProcessRequest request;
    request.program = program.string();
    request.args = std::move(args);
    request.time_limit = setup.tool_time_limit;
    if (!setup.machine.processes)
        return platform::run_process(request);
    return setup.machine.processes->run(request);
}

std::string failure_text(fs::path const& program, platform::ProcessOutcome const& outcome)
{
    if (outcome.timed_out)
        return fmt::format("{} 运行超时，已停止。", path_to_string(program));
    return trimmed(utf8_lossy(outcome.stderr_bytes));
}

// Moves the extracted tree into the target, walking it without following
// links; only folders and regular files are carried over.
Result<void> move_tree(FileLayer& files, fs::path const& from, fs::path const& to, ExtractSetup const& setup,
    std::uint64_t& entries, std::uint64_t& bytes)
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
        if (info->type != FileType::Directory && info->type != FileType::Regular) {
            logger()->info("archive entry skipped: kind=special, name={}", log::outside(path_to_string(source)));
            continue;
        }
        if (++entries > setup.limits.max_entries)
            return fail_text(limit_exceeded_text(setup.limits));
        if (info->type == FileType::Directory) {
            TRY(move_tree(files, source, destination, setup, entries, bytes));
            continue;
        }
        if (info->size > setup.limits.max_bytes - bytes)
            return fail_text(limit_exceeded_text(setup.limits));
        bytes += info->size;
        if (auto existing = files.lstat(destination); existing) {
            if (existing->type == FileType::Directory)
                return fail_text(os_error_text(EISDIR));
            if (auto removed = files.unlink(destination); !removed)
                return fail_text(os_error_text(removed.error()));
        }
        auto moved = files.rename_no_replace(source, destination);
        if (!moved && moved.error().value() == EXDEV)
            TRY(copy_file_new(files, source, destination));
        else if (!moved)
            return fail_text(os_error_text(moved.error()));
    }
    return {};
}

using Listing = Result<std::vector<ListedEntry>> (*)(std::string_view);

struct ToolRun {
    fs::path lister;
    std::vector<std::string> list_args;
    Listing parse;
    fs::path extractor;
    // The extraction's arguments, given the private output folder.
    std::function<std::vector<std::string>(fs::path const& out)> extract_args;
};

// One external tool: list, check, extract privately, move into the target.
Result<void> run_listed_extraction(ToolRun const& run, fs::path const& target, ExtractSetup const& setup)
{
    auto listed = TRY(run_tool(run.lister, run.list_args, setup));
    if (!listed.succeeded())
        return fail_text(failure_text(run.lister, listed));
    auto entries = TRY(run.parse(listed.stdout_bytes));
    TRY(check_listing(entries, setup.limits));

    FileLayer& files = *setup.machine.files;
    fs::path folder = TRY(make_work_folder(setup, "external"));
    fs::path out = folder / "out";
    auto result = [&]() -> Result<void> {
        if (auto made = files.mkdir(out, 0700); !made)
            return fail_text(os_error_text(made.error()));
        auto extracted = TRY(run_tool(run.extractor, run.extract_args(out), setup));
        if (!extracted.succeeded())
            return fail_text(failure_text(run.extractor, extracted));
        std::uint64_t count = 0;
        std::uint64_t bytes = 0;
        return move_tree(files, out, target, setup, count, bytes);
    }();
    (void)remove_tree(files, folder);
    return result;
}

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

Result<std::vector<ListedEntry>> parse_seven_zip_listing(std::string_view output)
{
    std::vector<ListedEntry> entries;
    bool started = false;
    for (auto raw : split_lines(output)) {
        std::string line = trimmed(raw);
        if (!started) {
            started = line == "----------";
            continue;
        }
        if (line.starts_with("Path = ")) {
            entries.push_back({line.substr(7), false, false, 0});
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
            if (error != std::errc() || end != value.data() + value.size())
                return fail("压缩包目录包含无效的文件大小：{}", value);
        } else if (line.starts_with("Folder = ")) {
            entry.directory = line == "Folder = +";
        } else if (line.starts_with("Attributes = ")) {
            std::string_view attributes = std::string_view(line).substr(13);
            entry.directory = entry.directory || attributes.starts_with('D');
            entry.special = entry.special || is_special_mode(attributes);
        } else if (line.starts_with("Symbolic Link = ") || line.starts_with("Hard Link = ")
            || line.starts_with("Link = ")) {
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
    if (!document.is_object() || contents == document.end() || !contents->is_array())
        return fail_text("lsar listing without lsarContents");
    for (auto const& item : *contents) {
        if (!item.is_object())
            continue;
        ListedEntry entry;
        if (auto name = item.find("XADFileName"); name != item.end() && name->is_string())
            entry.path = name->get<std::string>();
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

Result<void> extract_with_seven_zip(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    std::vector<fs::path> candidates;
    if (setup.machine.environment)
        candidates = find_seven_zip(*setup.machine.environment);
    // With no candidate the last try is the bare name, which cannot start.
    std::string last = os_error_text(ENOENT);
    for (auto const& program : candidates) {
        ToolRun run {program, {"l", "-slt", archive.string()}, parse_seven_zip_listing, program,
            [&](fs::path const& out) {
                return std::vector<std::string> {"x", "-y", archive.string(), "-o" + out.string()};
            }};
        auto done = run_listed_extraction(run, target, setup);
        if (done)
            return {};
        logger()->info("extract_with_seven_zip: failed, program={}, error={}", log::outside(path_to_string(program)),
            log::outside(done.error()));
        last = done.error();
    }
    return fail("解压 rar/7z 需要系统安装 7-Zip 并加入 PATH。{}", last);
}

Result<void> extract_with_unar(fs::path const& archive, fs::path const& target, ExtractSetup const& setup)
{
    if (!setup.machine.environment)
        return fail_text(os_error_text(ENOENT));
    auto unar = find_unar(*setup.machine.environment);
    if (!unar)
        return fail_text(os_error_text(ENOENT));
    auto lsar = find_on_path(*setup.machine.environment, "lsar");
    if (!lsar)
        return fail_text(os_error_text(ENOENT));
    ToolRun run {*lsar, {"-j", archive.string()}, parse_lsar_listing, *unar, [&](fs::path const& out) {
                     return std::vector<std::string> {"-q", "-f", "-D", "-o", out.string(), archive.string()};
                 }};
    return run_listed_extraction(run, target, setup);
}

}
