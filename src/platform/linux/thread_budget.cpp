/*
 * Reports the cores, address space limit and default thread stack size that apply here, each with
 * an answer for a failed call, and can hold malloc to one arena shared by all threads.
 */
#include "platform/thread_budget.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace korvel::platform {

std::size_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores the affinity mask allows, not those installed: pinned to 2 of 16, this
    // gives 2.
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

std::optional<std::uint64_t> address_space_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t thread_stack_bytes()
{
    constexpr std::uint64_t kFallback = std::uint64_t {8} << 20;
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) != 0)
        return kFallback;
    std::size_t size = 0;
    bool const read = ::pthread_attr_getstacksize(&attributes, &size) == 0;
    ::pthread_attr_destroy(&attributes);
    return read && size > 0 ? size : kFallback;
}

void share_one_heap()
{
    ::mallopt(M_ARENA_MAX, 1);
}

}
