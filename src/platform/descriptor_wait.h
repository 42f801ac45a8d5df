#pragma once

// Waiting on a connection the system hands out as a descriptor (a display's,
// a socket's) without busy-looping.

#include <chrono>

namespace korvel::platform {

// Returns once the descriptor has something to read or the limit has passed
// (or a signal came); the caller looks for itself which it was.
void wait_readable(int descriptor, std::chrono::milliseconds limit);

}
