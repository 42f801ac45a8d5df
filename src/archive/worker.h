#pragma once

// Untrusted archives are read in a child process: the worker program, built
// beside korvel, runs one extraction under kernel limits (address space, CPU
// time, file size) and a wall-clock bound, and writes only into a private
// work folder. The parent never reads the archive itself: it checks that
// what the worker reports is exactly what lies in that folder, and only then
// moves the tree into its target. A worker that is killed or crashes costs
// one extraction, never the program.

#include <filesystem>
#include <string_view>

#include "archive/extract.h"
#include "base/result.h"

namespace korvel::archive {

inline constexpr std::string_view kWorkerProgramName = "korvel-archive-worker";

// The worker beside the running program.
Result<std::filesystem::path> worker_program(platform::Machine const& machine);

// The parent's side: `setup.worker` runs the extraction, the result lands in
// `target` (made when missing) only when it is whole.
Result<void> extract_in_worker(std::filesystem::path const& archive, std::filesystem::path const& target,
    std::string_view format, ExtractSetup const& setup);

// The worker's side: main() of the worker program.
int run_archive_worker(int argc, char** argv);

}
