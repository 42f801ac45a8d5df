#pragma once

// The processes running on the machine, as the system lists them: each with
// its short command name (cut by the kernel to 15 bytes) and its argv[0]
// (the full name it was started under, which may be a Windows path when a
// game runs through Wine or Proton), its first argument and the user it runs as.

#include <string>
#include <sys/types.h>
#include <vector>

namespace korvel::platform {

struct RunningProcess {
    pid_t pid = 0;
    std::string command_name;
    std::string argv0;
    // Empty when the process was started without arguments.
    std::string argv1;
    // The effective user id, as the owner of its /proc entry shows it.
    uid_t owner = 0;
};

// Never fails: a process that ends while it is read, or whose entries cannot
// be read, is left out; a system without a process list answers none.
std::vector<RunningProcess> list_running_processes();

// The real user id of this process, to tell our own processes from others'.
uid_t current_user_id();

}
