// A 2 GiB download on loopback against one `curl -o` of the same address in
// the same run: the `ratio` counter is the engine's time divided by curl's
// (goal: at most 1.0, the engine at least as fast as one curl) and
// `peak_rss_mib` is the most memory this process held while the engine ran
// (goal: at most 64). The server runs in a process of its own, so neither
// side pays for it here. Skipped when the disk lacks 4 GiB for both copies.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/command_port.h"
#include "bench_ratio.h"
#include "downloads/segmented_download.h"
#include "platform/machine.h"
#include "platform/private_folder.h"
#include "support/range_file_server.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBodySize = std::uint64_t(2) << 30;
constexpr std::uint64_t kRoomNeeded = std::uint64_t(4) << 30;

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
    ServerProcess()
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
                server.serve("/big.bin", {.size = kBodySize});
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

// The resident high-water mark of this process, in MiB, and its reset.
double peak_resident_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

void reset_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_SegmentedDownload(benchmark::State& state)
{
    auto const folder = fs::temp_directory_path() / "korvel-download-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    auto room = platform::available_space(folder);
    if (!room || *room < kRoomNeeded) {
        state.SkipWithError(fmt::format("skipped: the disk of {} has less than 4 GiB free", folder.string()).c_str());
        fs::remove_all(folder);
        return;
    }
    ServerProcess server;
    if (server.port() == 0) {
        state.SkipWithError("the file server did not start");
        return;
    }
    auto const url = fmt::format("http://127.0.0.1:{}/big.bin", server.port());
    NoEvents events;
    auto context = downloads::DownloadEngineContext::from(platform::linux_machine(), events);
    context.environment = std::make_shared<BareEnvironment>();
    context.temp_root = [folder]() -> Result<fs::path> { return folder; };
    auto const work = folder / downloads::kDownloadWorkFolderName;
    auto const reference = folder / "curl.bin";
    double peak = 0;
    measure_against_tool(state,
        {[&] {
             fs::remove_all(work);
             fs::remove(reference);
         },
            [&]() -> Result<void> {
                reset_peak_resident();
                auto file = TRY(downloads::segmented_download(context, url, "bench"));
                peak = std::max(peak, peak_resident_mib());
                if (fs::file_size(file) != kBodySize)
                    return fail_text("the download has the wrong size");
                return {};
            },
            fmt::format("curl --silent --fail --noproxy '*' -o '{}' '{}'", reference.string(), url),
            "curl failed (install curl)", 1});
    state.counters["peak_rss_mib"] = peak;
    fs::remove_all(folder);
}

BENCHMARK(BM_SegmentedDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
}
