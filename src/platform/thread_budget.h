#pragma once

// What a process may spend on threads of its own: the cores it may run on and
// the address space each thread takes before it allocates anything.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvel::platform {

// The cores this process may be scheduled on (its affinity), at least 1.
std::size_t usable_cores();

// This process's address-space limit; none when it has none.
std::optional<std::uint64_t> address_space_limit();

// The stack a new thread gets, which the address-space limit counts.
std::uint64_t thread_stack_bytes();

// Makes every thread share the first heap: the C library otherwise gives a
// thread that allocates a heap of its own, each reserving 64 MiB of address
// space that the limit counts. Call before the threads start.
void share_one_heap();

}
