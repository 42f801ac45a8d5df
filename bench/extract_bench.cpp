// Extracting a 1 GiB ZIP of 5,000 files against bsdtar unpacking the same
// archive into the same volume: the `ratio` counter is our extraction divided
// by bsdtar's (goal: at most 0.5 on 8 cores, our entries being written on
// every core and bsdtar's on one; `cores` says how many there were). The
// entries are stored, as mod archives of already-compressed paks mostly are,
// so both sides measure the reading, the checksums and the writing.

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "archive/extract.h"
#include "archive/worker.h"
#include "bench_ratio.h"
#include "bench_zip.h"
#include "platform/machine.h"
#include "platform/thread_budget.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

void BM_ExtractArchive(benchmark::State& state)
{
    auto prepared = prepare_bench_archive(state, "korvel-extract-bench");
    if (!prepared)
        return;
    fs::path const folder = *prepared;
    auto archive = folder / "pack.zip";
    archive::ExtractSetup setup;
    setup.machine = platform::linux_machine();
    setup.work_root = folder / "work";
    auto ours = folder / "ours";
    auto reference = folder / "bsdtar";
    measure_against_tool(state,
        {[&] {
             fs::remove_all(ours);
             fs::remove_all(reference);
             fs::create_directories(reference);
         },
            [&]() -> Result<void> {
                TRY(archive::extract_archive(archive, ours, "zip", setup));
                return {};
            },
            fmt::format("bsdtar -xf '{}' -C '{}'", archive.string(), reference.string()),
            "bsdtar failed (install libarchive-tools)", kFiles, {}, 0.5});
    state.counters["cores"] = static_cast<double>(platform::usable_cores());
    fs::remove_all(folder);
}

BENCHMARK(BM_ExtractArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same archive through the archive worker (a child process under its
// limits, checked and moved into place) against the in-process road: the
// `ratio` counter is the child's cost (goal: at most 1.05).
void BM_ExtractInWorker(benchmark::State& state)
{
    auto prepared = prepare_bench_archive(state, "korvel-extract-worker-bench");
    if (!prepared)
        return;
    fs::path const folder = *prepared;
    auto archive = folder / "pack.zip";
    archive::ExtractSetup in_process;
    in_process.machine = platform::linux_machine();
    in_process.work_root = folder / "work";
    archive::ExtractSetup in_worker = in_process;
    auto worker = archive::worker_program(in_worker.machine);
    if (!worker) {
        state.SkipWithError(worker.error().c_str());
        return;
    }
    in_worker.worker = *worker;
    auto ours = folder / "worker";
    auto reference = folder / "in-process";
    measure_against_tool(state,
        {[&] {
             fs::remove_all(ours);
             fs::remove_all(reference);
         },
            [&]() -> Result<void> {
                TRY(archive::extract_archive(archive, ours, "zip", in_worker));
                return {};
            },
            "", "", kFiles,
            [&]() -> Result<void> {
                TRY(archive::extract_archive(archive, reference, "zip", in_process));
                return {};
            }});
    fs::remove_all(folder);
}

BENCHMARK(BM_ExtractInWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
}
