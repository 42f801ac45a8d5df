#include "archive/worker.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <map>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive/texts.h"
#include "base/atomic_file.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "platform/bounded_process.h"
#include "platform/thread_budget.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

// The worker's exit status when an allocation failed under its address-space limit.
constexpr int kResourceExit = 86;
constexpr std::string_view kReportName = "report.json";
constexpr std::size_t kMaxLoggedOutput = 4096;

auto logger()
{
    return log::get("korvel_lib::mod_manager");
}

std::string text_of(std::error_code const& error)
{
    return os_error_text(error);
}

// Every road of the worker may run one tool in turn, each under the tools' bound.
std::chrono::milliseconds worker_time_limit(ExtractSetup const& setup)
{
    return setup.tool_time_limit * 3 + std::chrono::seconds(10);
}

std::string cut_output(std::string_view bytes)
{
    return log::outside_text(bytes, kMaxLoggedOutput);
}

// How a worker that did not finish its report ended, in the user's words.
std::string ended_text(platform::ProcessOutcome const& outcome)
{
    if (outcome.timed_out || outcome.exit_code == kResourceExit)
        return resource_limit_text();
    if (outcome.signal) {
        switch (*outcome.signal) {
        case SIGKILL:
        case SIGXCPU:
        case SIGXFSZ:
            return resource_limit_text();
        default:
            return "压缩包内容损坏，读取时解压程序异常退出。";
        }
    }
    return fmt::format("压缩包解压程序意外结束（退出码 {}）。", outcome.exit_code.value_or(-1));
}

Result<ExtractReport> read_report(fs::path const& path, std::optional<std::string>& error)
{
    auto text = read_file(path);
    if (!text)
        return fail_text("压缩包解压程序没有留下结果。");
    auto document = json::parse(*text);
    if (!document || !document->is_object())
        return fail_text("压缩包解压程序的结果无法读取。");
    ExtractReport report;
    try {
        auto const& doc = *document;
        if (doc.at("error").is_string())
            error = doc.at("error").get<std::string>();
        for (auto const& file : doc.at("files"))
            report.files.push_back({file.at(0).get<std::string>(), file.at(1).get<std::uint64_t>(),
                file.size() > 2 && file.at(2).get<bool>()});
        for (auto const& folder : doc.at("folders"))
            report.folders.push_back(folder.get<std::string>());
        for (auto const& name : doc.at("skipped"))
            report.skipped.push_back(name.get<std::string>());
    } catch (nlohmann::json::exception const&) {
        return fail_text("压缩包解压程序的结果无法读取。");
    }
    return report;
}

// Every regular file below `root` with its size, walked without following a
// link; anything that is neither a folder nor a regular file is refused.
Result<void> collect_files(FileLayer& files, fs::path const& root, std::string const& prefix,
    std::map<std::string, std::uint64_t>& found, std::vector<ExtractReport::File>& listed)
{
    auto names = files.read_dir(root);
    if (!names)
        return fail_text(text_of(names.error()));
    for (auto const& name : *names) {
        auto info = files.lstat(root / name);
        if (!info)
            return fail_text(text_of(info.error()));
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (info->type == FileType::Directory) {
            TRY(collect_files(files, root / name, relative, found, listed));
        } else if (info->type == FileType::Regular) {
            found.emplace(relative, info->size);
            listed.push_back({std::move(relative), info->size});
        } else {
            return fail_text(damaged_entry_text(relative));
        }
    }
    return {};
}

// What is listed is what is written: every reported file lies in the folder
// with its reported size, and nothing else does. The files as found, in the
// listings' order, go to `listed`.
Result<void> check_written(
    FileLayer& files, fs::path const& out, ExtractReport const& report, std::vector<ExtractReport::File>& listed)
{
    std::map<std::string, std::uint64_t> found;
    TRY(collect_files(files, out, "", found, listed));
    for (auto const& file : report.files) {
        if (file.unread)
            continue;
        auto at = found.find(file.path);
        if (at == found.end() || at->second != file.size)
            return fail_text(damaged_entry_text(file.path));
        found.erase(at);
    }
    if (!found.empty())
        return fail_text(damaged_entry_text(found.begin()->first));
    return {};
}

// The checked tree goes into the target entry by entry: a rename on one
// volume, a copy across volumes. Nothing already in the target is replaced.
// Answers whether every entry was renamed, so that the folders below the
// target are the very folders that were checked.
Result<bool> move_into(FileLayer& files, fs::path const& out, fs::path const& target)
{
    TRY(make_dirs(files, target));
    auto names = files.read_dir(out);
    if (!names)
        return fail_text(text_of(names.error()));
    bool renamed = true;
    for (auto const& name : *names) {
        auto moved = files.rename_no_replace(out / name, target / name);
        if (moved)
            continue;
        if (moved.error().value() != EXDEV)
            return fail_text(text_of(moved.error()));
        TRY(copy_folder_tree(files, out / name, target / name, {}));
        renamed = false;
    }
    return renamed;
}

std::optional<std::uint64_t> number_of(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The report is read once, by the parent after this process ended, and goes
// with the work folder: it is written without a sync, which right after an
// extraction would wait for everything the extraction wrote to reach the disk.
Result<void> write_report(FileLayer& files, fs::path const& path, std::string_view text)
{
    auto opened = open_file(files, path, OpenFor::NewFile, 0600);
    if (!opened)
        return fail_text(text_of(opened.error()));
    if (auto written = files.write(opened->get(), text); !written)
        return fail_text(text_of(written.error()));
    if (auto closed = opened->close(); !closed)
        return fail_text(text_of(closed.error()));
    return {};
}

std::string report_json(Result<void> const& done, ExtractReport const& report)
{
    nlohmann::ordered_json doc;
    doc["error"] = done ? nlohmann::ordered_json() : nlohmann::ordered_json(done.error());
    doc["files"] = nlohmann::ordered_json::array();
    for (auto const& file : report.files) {
        if (file.unread)
            doc["files"].push_back({file.path, file.size, true});
        else
            doc["files"].push_back({file.path, file.size});
    }
    doc["folders"] = report.folders;
    doc["skipped"] = report.skipped;
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}

Result<fs::path> worker_program(platform::Machine const& machine)
{
    std::optional<fs::path> folder = machine.folders ? machine.folders->executable_dir() : std::nullopt;
    if (!folder)
        return fail_text("找不到压缩包解压程序。");
    fs::path program = *folder / std::string(kWorkerProgramName);
    if (!machine.files->stat(program))
        return fail("找不到压缩包解压程序：{}", path_to_string(program));
    return program;
}

Result<void> extract_in_worker(
    fs::path const& archive, fs::path const& target, std::string_view format, ExtractSetup const& setup)
{
    FileLayer& files = *setup.machine.files;
    fs::path work = TRY(make_work_folder(setup, "worker"));
    auto result = [&]() -> Result<void> {
        platform::BoundedRequest bounded;
        platform::ProcessRequest& request = bounded.process;
        request.program = path_to_string(*setup.worker);
        request.args = {"extract", path_to_string(archive), std::string(format), path_to_string(work),
            std::to_string(setup.limits.max_entries), std::to_string(setup.limits.max_bytes),
            setup.entries == EntryPolicy::RequireEvery ? "every" : "skip",
            std::to_string(setup.tool_time_limit.count()),
            setup.prefix_bytes ? std::to_string(*setup.prefix_bytes) : "-",
            setup.prefix_depth ? std::to_string(*setup.prefix_depth) : "-"};
        request.time_limit = worker_time_limit(setup);
        bounded.limits = setup.child_limits;
        // No file of a whole extraction can be larger than all of it.
        if (!bounded.limits.file_size_bytes)
            bounded.limits.file_size_bytes = setup.limits.max_bytes;
        request.extra_env = {{"LC_ALL", "C.UTF-8"}};
        if (setup.machine.environment) {
            if (auto path = setup.machine.environment->get("PATH"))
                request.extra_env.emplace_back("PATH", *path);
        }
        auto started = platform::run_bounded_process(bounded);
        if (!started)
            return fail("无法启动压缩包解压程序：{}", started.error());
        auto const& outcome = started->process;
        if (!outcome.stdout_bytes.empty() || !outcome.stderr_bytes.empty())
            logger()->info("archive_worker: output={}, errors={}", cut_output(outcome.stdout_bytes),
                cut_output(outcome.stderr_bytes));
        if (!outcome.succeeded()) {
            std::string text = ended_text(outcome);
            logger()->warn("archive_worker: ended, archive={}, exit_code={}, signal={}, timed_out={}",
                log::outside(archive), outcome.exit_code.value_or(-1), outcome.signal.value_or(0), outcome.timed_out);
            return fail_text(std::move(text));
        }
        std::optional<std::string> error;
        ExtractReport report = TRY(read_report(work / std::string(kReportName), error));
        if (error)
            return fail_text(one_line(*error, path_to_string(work)));
        std::vector<ExtractReport::File> listed;
        TRY(check_written(files, work / "out", report, listed));
        if (!report.skipped.empty()) {
            std::string names;
            for (auto const& name : report.skipped)
                names += (names.empty() ? "" : ", ") + log::outside_text(name, 256);
            logger()->warn("archive_worker: unsafe entries skipped, archive={}, count={}, names={}",
                log::outside(archive), report.skipped.size(), names);
        }
        bool const renamed = TRY(move_into(files, work / "out", target));
        if (setup.report != nullptr) {
            *setup.report = std::move(report);
            if (renamed)
                setup.report->listed = std::move(listed);
        }
        return {};
    }();
    (void)remove_tree(files, work);
    return result;
}

int run_archive_worker(int argc, char** argv)
{
    // Past the address-space limit an allocation of ours fails: the parent
    // reads this status as the resource bound, not as a damaged archive.
    std::set_new_handler([] { std::_Exit(kResourceExit); });
    // A ZIP is written on several threads; their heaps would take address
    // space that the limit is there to give the archive's entries.
    platform::share_one_heap();
    if (argc != 11 || std::string_view(argv[1]) != "extract") {
        fmt::print(stderr,
            "usage: {} extract ARCHIVE FORMAT WORK MAX_ENTRIES MAX_BYTES every|skip TOOL_MS PREFIX|- DEPTH|-\n",
            argc > 0 ? argv[0] : "korvel-archive-worker");
        return 2;
    }
    fs::path const archive = argv[2];
    std::string const format = argv[3];
    fs::path const work = argv[4];
    auto entries = number_of(argv[5]);
    auto bytes = number_of(argv[6]);
    auto tool_ms = number_of(argv[8]);
    std::string_view prefix = argv[9];
    auto prefix_bytes = prefix == "-" ? std::optional<std::uint64_t>() : number_of(prefix);
    std::string_view depth = argv[10];
    auto prefix_depth = depth == "-" ? std::optional<std::uint64_t>() : number_of(depth);
    if (!entries || !bytes || !tool_ms || (prefix != "-" && !prefix_bytes) || (depth != "-" && !prefix_depth))
        return 2;

    ExtractReport report;
    ExtractSetup setup;
    setup.machine = platform::linux_machine();
    setup.work_root = work / "tmp";
    setup.limits = {*entries, *bytes};
    setup.entries = std::string_view(argv[7]) == "every" ? EntryPolicy::RequireEvery : EntryPolicy::SkipUnwritable;
    setup.tool_time_limit = std::chrono::milliseconds(*tool_ms);
    setup.prefix_bytes = prefix_bytes;
    if (prefix_depth)
        setup.prefix_depth = static_cast<std::size_t>(*prefix_depth);
    setup.report = &report;
    auto done = extract_archive(archive, work / "out", format, setup);
    (void)remove_tree(*setup.machine.files, setup.work_root);
    auto written = write_report(*setup.machine.files, work / std::string(kReportName), report_json(done, report));
    return written ? 0 : 1;
}

}
