// A 2 GiB download on loopback, held in one run against one `curl -o` of the
// same address and against eight ranged `curl`s writing eight separate files
// (the most eight connections can do when no two writers share a file). The
// engine runs in a process of its own, as it runs inside korvel, and that
// process reports how much its resident memory grew over what it held before
// the download: the bench program's own memory is no part of the figure. The
// file server runs in a third process, so no side pays for it. `etag:0`: the
// server names no version, so the engine keeps no resume record; `etag:1`:
// it answers with an ETag, as download servers do, and the engine keeps its
// record as it goes (each record waits for the bytes it claims to be synced,
// on a thread no segment waits for; a download that outruns the disk by more
// than the engine's sync limit, as loopback does, stops keeping it).
//
// Counters: `vs_curl` (goal `vs_curl_goal`, at most 1.0), `vs_8_curls` (goal
// `vs_8_curls_goal`, at most 1.2), `rss_added_mib` (goal `rss_added_goal`, at
// most 8), each side's median time and its CPU time (user and system).
// Skipped when the disk lacks 4 GiB for the engine's file and curl's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_store.h"
#include "base/command_port.h"
#include "bench_ratio.h"
#include "downloads/segmented_download.h"
#include "platform/machine.h"
#include "platform/private_folder.h"
#include "support/range_file_server.h"

extern char** environ;

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint64_t kBodySize = std::uint64_t(2) << 30;
constexpr std::uint64_t kRoomNeeded = std::uint64_t(4) << 30;
constexpr std::uint64_t kWarmSize = std::uint64_t(8) << 20;
constexpr int kRangedCurls = 8;

class NoEvents final : public EventSink {
public:
    void emit_json_text(std::string const&, std::string) override { }
};

// No proxy variables: the download goes straight to loopback.
class BareEnvironment final : public platform::Environment {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    void set(std::string_view, std::string_view) const override { }
};

// The file server in a child process, ended when this object goes.
class ServerProcess {
public:
    explicit ServerProcess(std::optional<std::string> etag)
    {
        int port_pipe[2];
        int stop_pipe[2];
        if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(port_pipe[0]);
            ::close(stop_pipe[1]);
            {
                test::RangeFileServer server;
                server.serve("/big.bin", {.size = kBodySize, .etag = etag});
                server.serve("/small.bin", {.size = kWarmSize, .etag = etag});
                int const port = server.port();
                [[maybe_unused]] auto written = ::write(port_pipe[1], &port, sizeof port);
                char byte = 0;
                [[maybe_unused]] auto ended = ::read(stop_pipe[0], &byte, 1);
            }
            ::_exit(0);
        }
        ::close(port_pipe[1]);
        ::close(stop_pipe[0]);
        m_stop = stop_pipe[1];
        if (::read(port_pipe[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(port_pipe[0]);
    }
    ~ServerProcess()
    {
        if (m_stop >= 0)
            ::close(m_stop);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;

    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
    int m_port = 0;
};

// One side's wall time and the CPU its processes spent.
struct Run {
    double seconds = 0;
    double cpu_seconds = 0;
};

double cpu_seconds_of(rusage const& usage)
{
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits for `pid`, adding its CPU time to `run`; whether it exited with 0.
bool reap(pid_t pid, Run& run)
{
    int status = 0;
    rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return false;
    }
    run.cpu_seconds += cpu_seconds_of(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The commands started together and waited for together.
Result<Run> run_commands(std::vector<std::vector<std::string>> const& commands)
{
    Run run;
    std::vector<pid_t> started;
    auto const start = SteadyClock::now();
    for (auto const& command : commands) {
        std::vector<char*> argv;
        for (auto const& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            break;
        started.push_back(pid);
    }
    bool ok = started.size() == commands.size();
    for (auto pid : started)
        ok = reap(pid, run) && ok;
    run.seconds = Seconds(SteadyClock::now() - start).count();
    if (!ok)
        return fail_text("curl failed (install curl)");
    return run;
}

std::vector<std::string> curl_command(std::string const& url, fs::path const& into)
{
    return {"curl", "--silent", "--fail", "--noproxy", "*", "-o", into.string(), url};
}

std::vector<std::vector<std::string>> ranged_curl_commands(std::string const& url, fs::path const& folder)
{
    std::vector<std::vector<std::string>> commands;
    std::uint64_t const size = kBodySize / kRangedCurls;
    for (int i = 0; i < kRangedCurls; ++i) {
        auto command = curl_command(url, folder / fmt::format("part-{}.bin", i));
        command.insert(command.begin() + 1, {"-r", fmt::format("{}-{}", i * size, i * size + size - 1)});
        commands.push_back(std::move(command));
    }
    return commands;
}

// What the engine's process reports back.
struct EngineReport {
    bool ok = false;
    std::uint64_t added_kib = 0;
    std::array<char, 256> error {};
};

// The engine's download in a process of its own; `added_mib` is how far its
// resident high-water mark rose over its resident size before the download.
Result<Run> run_engine(downloads::DownloadEngineContext const& context, std::string const& url, double& added_mib)
{
    int report_pipe[2];
    if (::pipe(report_pipe) != 0)
        return fail_text("no pipe for the engine's process");
    Run run;
    auto const start = SteadyClock::now();
    pid_t const pid = ::fork();
    if (pid < 0)
        return fail_text("the engine's process did not start");
    if (pid == 0) {
        ::close(report_pipe[0]);
        EngineReport report;
        std::ofstream("/proc/self/clear_refs") << "5";
        auto const before = status_kib("VmRSS:");
        auto file = downloads::segmented_download(context, url, "bench");
        auto const peak = status_kib("VmHWM:");
        report.added_kib = peak > before ? peak - before : 0;
        std::string error;
        if (!file)
            error = file.error();
        else if (fs::file_size(*file) != kBodySize)
            error = "the download has the wrong size";
        report.ok = error.empty();
        error.copy(report.error.data(), report.error.size() - 1);
        [[maybe_unused]] auto written = ::write(report_pipe[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(report_pipe[1]);
    EngineReport report;
    auto const got = ::read(report_pipe[0], &report, sizeof report);
    ::close(report_pipe[0]);
    bool const exited = reap(pid, run);
    run.seconds = Seconds(SteadyClock::now() - start).count();
    if (got != sizeof report || !exited)
        return fail_text("the engine's process ended without a report");
    if (!report.ok)
        return fail_text(report.error.data());
    added_mib = std::max(added_mib, double(report.added_kib) / 1024);
    return run;
}

// A folder of this run's own (mode 0700), removed when the run ends: two runs
// at once on one machine never share one or delete each other's files.
class RunFolder {
public:
    RunFolder()
    {
        auto path = (fs::temp_directory_path() / "korvel-download-bench-XXXXXX").string();
        if (::mkdtemp(path.data()))
            m_path = path;
    }
    ~RunFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    RunFolder(RunFolder const&) = delete;
    RunFolder& operator=(RunFolder const&) = delete;

    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

void BM_SegmentedDownload(benchmark::State& state)
{
    RunFolder const run_folder;
    auto const folder = run_folder.path();
    if (folder.empty()) {
        state.SkipWithError("no folder for the run in the temporary folder");
        return;
    }
    auto room = platform::available_space(folder);
    if (!room || *room < kRoomNeeded) {
        state.SkipWithError(fmt::format("skipped: the disk of {} has less than 4 GiB free", folder.string()).c_str());
        return;
    }
    // With an ETag the engine keeps a resume record as it goes; without, it does not.
    bool const validated = state.range(0) != 0;
    ServerProcess server(validated ? std::optional<std::string>("bench") : std::nullopt);
    if (server.port() == 0) {
        state.SkipWithError("the file server did not start");
        return;
    }
    auto const url = fmt::format("http://127.0.0.1:{}/big.bin", server.port());
    NoEvents events;
    auto context = downloads::DownloadEngineContext::from(platform::linux_machine(), events);
    context.environment = std::make_shared<BareEnvironment>();
    context.temp_root = [folder]() -> Result<fs::path> { return folder; };
    // The engine's process is korvel as it is after a download: its HTTP
    // library, its log and the code of a download already in memory, so the
    // figure is what one more download adds.
    if (auto warmed = downloads::segmented_download(
            context, fmt::format("http://127.0.0.1:{}/small.bin", server.port()), "warm");
        !warmed) {
        state.SkipWithError(warmed.error().c_str());
        return;
    }
    auto const work = folder / downloads::kDownloadWorkFolderName;
    auto const curl_folder = folder / "curl";

    // Each side starts on an empty folder with nothing left to write back.
    auto reset = [&] {
        fs::remove_all(work);
        fs::remove_all(curl_folder);
        fs::create_directories(curl_folder);
        return std::system("sync") == 0;
    };
    double added_mib = 0;
    std::vector<double> engine_times, curl_times, ranged_times;
    std::vector<double> engine_cpu, curl_cpu, ranged_cpu;
    using Side = std::function<Result<Run>()>;
    std::vector<std::pair<Side, std::vector<double>*>> sides {
        {[&] { return run_engine(context, url, added_mib); }, &engine_times},
        {[&] { return run_commands({curl_command(url, curl_folder / "curl.bin")}); }, &curl_times},
        {[&] { return run_commands(ranged_curl_commands(url, curl_folder)); }, &ranged_times},
    };
    std::vector<std::vector<double>*> cpu {&engine_cpu, &curl_cpu, &ranged_cpu};
    // One untimed round first; then each round starts with the next side, so
    // that none always inherits another's aftermath.
    int round = -1;
    auto run_round = [&](bool keep) -> Result<void> {
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            auto const index = (turn + std::size_t(round < 0 ? 0 : round)) % sides.size();
            if (!reset())
                return fail_text("sync failed");
            auto run = TRY(sides[index].first());
            if (keep) {
                sides[index].second->push_back(run.seconds);
                cpu[index]->push_back(run.cpu_seconds);
                if (index == 0)
                    state.SetIterationTime(run.seconds);
            }
        }
        return {};
    };
    auto warm = run_round(false);
    for (auto _ : state) {
        ++round;
        if (auto done = warm ? run_round(true) : warm; !done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
    auto ratio = [](std::vector<double> const& ours, std::vector<double> const& theirs) {
        auto const base = median(theirs);
        return base > 0 ? median(ours) / base : 0;
    };
    state.counters["engine_ms"] = median(engine_times) * 1000;
    state.counters["curl_ms"] = median(curl_times) * 1000;
    state.counters["8_curls_ms"] = median(ranged_times) * 1000;
    state.counters["engine_cpu_s"] = median(engine_cpu);
    state.counters["curl_cpu_s"] = median(curl_cpu);
    state.counters["8_curls_cpu_s"] = median(ranged_cpu);
    state.counters["vs_curl"] = ratio(engine_times, curl_times);
    state.counters["vs_curl_goal"] = 1.0;
    state.counters["vs_8_curls"] = ratio(engine_times, ranged_times);
    state.counters["vs_8_curls_goal"] = 1.2;
    state.counters["rss_added_mib"] = added_mib;
    state.counters["rss_added_goal"] = 8;
}

BENCHMARK(BM_SegmentedDownload)->ArgName("etag")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
}
