#pragma once

// A FIFO that a child process writes into, so that a test waits for the child's
// report itself rather than sleeping. A writer's open blocks until the test reads,
// so one FIFO serves one report after another.

#include <chrono>
#include <filesystem>
#include <string>

namespace korvel::test {

// Makes the FIFO (mode 0600); false when it cannot.
bool make_fifo(std::filesystem::path const& path);

// What the next writer puts in, up to its close; empty when no writer came within `bound`.
std::string read_fifo_report(std::filesystem::path const& path, std::chrono::milliseconds bound = std::chrono::seconds(60));

}
