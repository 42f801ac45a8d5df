#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace korvel::test {

// The bound of a wait for an effect: long enough for a loaded machine, so that
// only a real fault runs into it.
inline constexpr std::chrono::seconds kGenerous {60};

// Looks at a condition until it holds or the bound passes; waits on the effect,
// never for a fixed time.
template <typename F>
bool eventually(F condition, std::chrono::steady_clock::duration bound = kGenerous)
{
    auto const until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Whether a process has ended: no entry in /proc, or one left as a zombie.
inline bool process_gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty())
        return true;
    auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

} // namespace korvel::test
