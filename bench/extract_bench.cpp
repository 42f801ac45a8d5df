// Extracting a 1 GiB ZIP of 5,000 files against bsdtar unpacking the same
// archive into the same volume: the `ratio` counter is our extraction divided
// by bsdtar's (goal: at most 1.10). The entries are stored, as mod archives of
// already-compressed paks mostly are, so both sides measure the writing.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "archive/extract.h"
#include "bench_zip.h"
#include "platform/machine.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

using Seconds = std::chrono::duration<double>;

void BM_ExtractArchive(benchmark::State& state)
{
    // Beside the build, not in the often RAM-backed /tmp: the same volume as a store.
    fs::path folder = fs::current_path() / "korvel-extract-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto archive = folder / "pack.zip";
    if (!write_bench_archive(archive)) {
        state.SkipWithError("could not write the archive");
        return;
    }
    archive::ExtractSetup setup;
    setup.machine = platform::linux_machine();
    setup.work_root = folder / "work";
    double ours_total = 0;
    double reference_total = 0;
    for (auto _ : state) {
        auto ours = folder / "ours";
        auto reference = folder / "bsdtar";
        fs::remove_all(ours);
        fs::remove_all(reference);
        fs::create_directories(reference);
        auto start = std::chrono::steady_clock::now();
        auto done = archive::extract_archive(archive, ours, "zip", setup);
        auto ours_seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
        std::string command = fmt::format("bsdtar -xf '{}' -C '{}'", archive.string(), reference.string());
        start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("bsdtar failed (install libarchive-tools)");
            break;
        }
        auto reference_seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        ours_total += ours_seconds;
        reference_total += reference_seconds;
        state.SetIterationTime(ours_seconds);
    }
    auto iterations = static_cast<double>(state.iterations());
    state.counters["files"] = kFiles;
    state.counters["reference_ms"] = iterations > 0 ? reference_total * 1000 / iterations : 0;
    state.counters["ratio"] = reference_total > 0 ? ours_total / reference_total : 0;
    fs::remove_all(folder);
}

BENCHMARK(BM_ExtractArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
}
