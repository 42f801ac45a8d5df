#pragma once

// One shape for the benchmarks that hold our work against a standard tool
// doing the same on the same volume. One untimed round of both sides comes
// first, so neither meets a cold source tree or a file system still busy
// with the setup. Then each iteration resets, writes the reset back, and
// runs both sides, taking turns at going first so that neither always
// inherits the other's aftermath. The `ratio` counter is the median of our
// times over the median of the tool's (one slow round on a shared machine
// moves a median less than a mean).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/result.h"

namespace korvel::bench {

struct AgainstTool {
    std::function<void()> reset;
    std::function<Result<void>()> ours;
    std::string tool_command;
    std::string tool_failure; // shown when the tool does not succeed
    int files = 0;
    // In place of the command: a reference of our own (one road against another).
    std::function<Result<void>()> reference = {};
    // The largest ratio the benchmark aims at, printed beside it; 0 for none.
    double goal = 0;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline void measure_against_tool(benchmark::State& state, AgainstTool const& run)
{
    using Seconds = std::chrono::duration<double>;
    using Clock = std::chrono::steady_clock;
    // Each side's time in seconds, or its failure text.
    auto time_ours = [&]() -> Result<double> {
        auto start = Clock::now();
        auto done = run.ours();
        if (!done)
            return std::unexpected(done.error());
        return Seconds(Clock::now() - start).count();
    };
    auto time_tool = [&]() -> Result<double> {
        auto start = Clock::now();
        if (run.reference) {
            if (auto done = run.reference(); !done)
                return std::unexpected(done.error());
        } else if (std::system(run.tool_command.c_str()) != 0) {
            return std::unexpected(run.tool_failure);
        }
        return Seconds(Clock::now() - start).count();
    };
    // What the reset removed is written back before either side runs, so
    // neither pays for the other's deletes.
    auto settle = [] { return std::system("sync") == 0; };
    auto reset = [&] {
        run.reset();
        return settle();
    };

    std::vector<double> ours_times;
    std::vector<double> tool_times;
    Result<double> warm = reset() ? time_ours() : std::unexpected(std::string("sync failed"));
    if (warm)
        warm = time_tool();
    bool tool_first = false;
    for (auto _ : state) {
        if (!warm) {
            state.SkipWithError(warm.error().c_str());
            break;
        }
        if (!reset()) {
            state.SkipWithError("sync failed");
            break;
        }
        // The sync between the sides keeps the second from writing back
        // what the first left unwritten.
        Result<double> ours;
        Result<double> tool;
        if (tool_first) {
            tool = time_tool();
            ours = tool && settle() ? time_ours() : ours;
        } else {
            ours = time_ours();
            tool = ours && settle() ? time_tool() : tool;
        }
        tool_first = !tool_first;
        if (!ours || !tool) {
            state.SkipWithError(!ours ? ours.error().c_str() : tool.error().c_str());
            break;
        }
        ours_times.push_back(*ours);
        tool_times.push_back(*tool);
        state.SetIterationTime(*ours);
    }
    auto tool_median = median(tool_times);
    state.counters["files"] = run.files;
    state.counters["ours_ms"] = median(ours_times) * 1000;
    state.counters["reference_ms"] = tool_median * 1000;
    state.counters["ratio"] = tool_median > 0 ? median(ours_times) / tool_median : 0;
    if (run.goal > 0)
        state.counters["goal"] = run.goal;
}

}
