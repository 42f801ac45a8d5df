#pragma once

// The pieces both ways of starting a child share: its pipes, posix_spawn's
// set-up objects, and its environment and argument arrays.

#include <spawn.h>

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/fd.h"

namespace korvel::platform {

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Both ends close on exec: a child gets only what is duplicated onto its streams.
Result<Pipe> make_pipe();

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&m_attr);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&m_attr);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    // The child leads a session of its own (no terminal; its process group is
    // its tree) with no signal blocked and SIGPIPE, SIGINT and SIGTERM at their
    // defaults, whatever this process set for itself.
    void lead_own_session();

    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
};

// This process's environment with `extra` added, an entry of the same name replaced.
std::vector<std::string> environment_with(std::vector<std::pair<std::string, std::string>> const& extra);

// The program and its arguments as posix_spawn's argv, pointing into the strings given.
std::vector<char*> argument_vector(std::string const& program, std::vector<std::string> const& args);

// The entries as a null-ended array of pointers into them (posix_spawn's envp).
std::vector<char*> entry_vector(std::vector<std::string>& entries);

}
