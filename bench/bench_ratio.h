#pragma once

// One shape for the benchmarks that hold our work against a standard tool
// doing the same on the same volume: each iteration resets, runs ours, then
// the tool's shell command; the `ratio` counter is ours divided by the tool's.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/result.h"

namespace korvel::bench {

struct AgainstTool {
    std::function<void()> reset;
    std::function<Result<void>()> ours;
    std::string tool_command;
    std::string tool_failure; // shown when the tool does not succeed
    int files = 0;
};

inline void measure_against_tool(benchmark::State& state, AgainstTool const& run)
{
    using Seconds = std::chrono::duration<double>;
    double ours_total = 0;
    double tool_total = 0;
    for (auto _ : state) {
        run.reset();
        // What the reset removed is written back before either side runs, so
        // neither pays for the other's deletes.
        if (std::system("sync") != 0) {
            state.SkipWithError("sync failed");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        auto done = run.ours();
        auto ours_seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
        start = std::chrono::steady_clock::now();
        if (std::system(run.tool_command.c_str()) != 0) {
            state.SkipWithError(run.tool_failure.c_str());
            break;
        }
        auto tool_seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        ours_total += ours_seconds;
        tool_total += tool_seconds;
        state.SetIterationTime(ours_seconds);
    }
    auto iterations = static_cast<double>(state.iterations());
    state.counters["files"] = run.files;
    state.counters["reference_ms"] = iterations > 0 ? tool_total * 1000 / iterations : 0;
    state.counters["ratio"] = tool_total > 0 ? ours_total / tool_total : 0;
}

}
