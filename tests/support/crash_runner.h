#pragma once

// Sweeps of an operation over every file call it makes. Each round lays out
// the start state afresh, lets the operation run with call k failing (in this
// process) or ending the process (in a forked child), and checks the disk;
// k runs from 1 until a round where the operation finishes without reaching
// call k, so every call of the operation is covered once.
//
// The sanitizer run sets KORVEL_SWEEP_STRIDE=n in the test program's
// environment: there k takes every n-th value only (1, 1 + n, 1 + 2n, ...,
// up to the finishing round), as a sanitized round costs several ordinary
// ones. That run looks for memory faults along the same paths; the ordinary
// build, without the variable, still covers every call.

#include <functional>

#include "support/fault_file_layer.h"

namespace korvel::test {

struct Sweep {
    // Lays out the start state; runs before every round.
    std::function<void()> prepare;
    // Runs with the layer set for round k; its answer is the test's to keep.
    std::function<void()> operation;
    // Checks the disk after round k; `completed` when the operation ran to its end.
    std::function<void(int k, bool completed)> check;
};

// The step between two rounds' k: 1 unless KORVEL_SWEEP_STRIDE names a
// larger whole number.
int sweep_stride();

// Fails call k with `error_number`; answers the k of the last round run.
int sweep_failures(FaultFileLayer& layer, int error_number, Sweep const& sweep);

// Runs the operation in a child per round that exits at call k, as a crash
// there would; the check runs in this process once the child is gone.
// Answers the k of the last round run.
int sweep_crashes(FaultFileLayer& layer, Sweep const& sweep);

// Runs the operation once in a forked child that exits, as a crash would, at
// the first file call `where` picks. True when the child ended there.
bool crash_at(FaultFileLayer& layer, std::function<bool(FileCallRecord const&)> where,
    std::function<void()> const& operation);

}
