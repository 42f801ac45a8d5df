#pragma once

// The computer the program runs on, as one value: its environment, the user's
// known folders, its volumes, the clock, child processes and the desktop's
// opener. Each main() builds one and hands it down, so no area reaches the
// system by itself and a test hands in a machine with a temporary home.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/environment.h"
#include "platform/file_layer.h"
#include "platform/process.h"
#include "platform/process_list.h"

namespace korvel::platform {

// The per-user folders as the desktop defines them, and where the running
// program lives.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    virtual Result<std::filesystem::path> home() const = 0;
    virtual Result<std::filesystem::path> roaming_app_data() const = 0;
    virtual Result<std::filesystem::path> local_app_data() const = 0;
    virtual Result<std::filesystem::path> documents() const = 0;
    virtual std::optional<std::filesystem::path> executable_path() const = 0;
    std::optional<std::filesystem::path> executable_dir() const;
};

// Windows drive letters and the folders that are their roots. Linux has no
// drive letters, so its machine lists none and every drive probe finds nothing.
class Volumes {
public:
    virtual ~Volumes() = default;
    virtual std::map<char, std::filesystem::path> drives() const = 0;
    // "C:" unless the environment's SystemDrive names another (upper-cased).
    virtual std::string system_drive() const = 0;
    // The drive (as "D:") whose root holds the path, when drives are known.
    std::optional<std::string> drive_of(std::filesystem::path const& path) const;
};

class Processes {
public:
    virtual ~Processes() = default;
    virtual Result<ProcessOutcome> run(ProcessRequest const& request) const = 0;
    virtual Result<pid_t> spawn_detached(std::string const& program, std::vector<std::string> const& args,
        std::optional<std::filesystem::path> const& working_dir) const
        = 0;
    // Another application of ours, which outlives us (see spawn_beside_us).
    virtual Result<pid_t> spawn_beside_us(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::optional<std::filesystem::path> const& working_dir) const
        = 0;
    // A Windows program: here through `wine`; without wine the user is told so.
    virtual Result<pid_t> spawn_windows_program(std::filesystem::path const& program,
        std::vector<std::string> const& args, std::optional<std::filesystem::path> const& working_dir) const
        = 0;
    virtual std::vector<RunningProcess> running() const = 0;
};

class Opener {
public:
    virtual ~Opener() = default;
    // The desktop's default handler for a file, folder or address.
    virtual Result<void> open(std::string const& target) const = 0;
    // A folder in the file manager; for a file, its folder.
    virtual Result<void> show_in_file_manager(std::filesystem::path const& path) const = 0;
};

// Copied freely: the parts are shared and never change once built.
struct Machine {
    std::shared_ptr<Environment const> environment;
    std::shared_ptr<KnownFolders const> folders;
    std::shared_ptr<Volumes const> volumes;
    Clock const* clock = nullptr;
    std::shared_ptr<Processes const> processes;
    std::shared_ptr<Opener const> opener;
    // Every writing file call goes through this layer; the real disk's is the
    // process-wide POSIX one, a test hands in one that fails or stops at call k.
    FileLayer* files = &posix_file_layer();
};

// The machine the program runs on. The known folders follow `environment`
// (HOME and the XDG variables), so a machine over a test's environment keeps
// every folder inside the test's home.
Machine linux_machine(std::shared_ptr<Environment const> environment = process_environment());

// Volumes over a given list of drive letters, read at every use, with
// SystemDrive from the environment: how a machine that has drive letters is
// shown to the code above.
std::shared_ptr<Volumes const> mapped_drive_letters(
    std::shared_ptr<Environment const> environment, std::shared_ptr<std::map<char, std::filesystem::path> const> drives);

}
