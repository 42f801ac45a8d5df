/*
 * Prepares what posix_spawn takes: close-on-exec pipes, the attributes that give a child its own
 * session, and the argument and environment arrays. The two array builders return bare pointers
 * into strings they do not copy, so a caller must keep those strings alive and unchanged until the
 * spawn call has returned.
 */
#include "platform/linux/spawn_parts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace korvel::platform {

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail_text(os_error_text(errno));
    return Pipe {Fd(fds[0]), Fd(fds[1])};
}

void SpawnSetup::lead_own_session()
{
    // The mask and the defaults set below take effect only through these flags; without them the
    // child would inherit this process's blocked and ignored signals.
    posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&m_attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&m_attr, &defaults);
}

std::vector<std::string> environment_with(std::vector<std::pair<std::string, std::string>> const& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // The "=" is part of the comparison: an extra named PATH replaces "PATH=/bin" but leaves
        // "PATHEXT=x" alone.
        bool const replaced = std::any_of(
            extra.begin(), extra.end(), [&](auto const& pair) { return text.starts_with(pair.first + "="); });
        if (!replaced)
            entries.emplace_back(text);
    }
    for (auto const& [key, value] : extra)
        entries.push_back(key + "=" + value);
    return entries;
}

std::vector<char*> argument_vector(std::string const& program, std::vector<std::string> const& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::vector<char*> entry_vector(std::vector<std::string>& entries)
{
    std::vector<char*> pointers;
    for (auto& entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

}
