/*
 * Assembles a Machine whose folder, drive and process services share one given Environment.
 * linux_machine() creates them, and the opener starts its programs through the process service, so
 * it follows the same PATH. Program names without a slash are looked up in that PATH before they
 * are run, and Windows programs are passed to wine as an argument. The drive service answers from
 * a map handed to it, which is empty for the machine built here.
 */
#include "platform/machine.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "base/text/utf8.h"
#include "platform/executable.h"
#include "platform/known_folders.h"
#include "platform/opener.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

// Forwards to the lookup functions with the held environment, so overriding a variable such as
// HOME there moves the folders without touching the process. The executable path alone does not
// depend on it.
class XdgFolders final : public KnownFolders {
public:
    explicit XdgFolders(std::shared_ptr<Environment const> environment)
        : m_environment(std::move(environment))
    {
    }
    Result<fs::path> home() const override { return home_dir(*m_environment); }
    Result<fs::path> roaming_app_data() const override { return roaming_app_data_dir(*m_environment); }
    Result<fs::path> local_app_data() const override { return local_app_data_dir(*m_environment); }
    Result<fs::path> documents() const override { return documents_dir(*m_environment); }
    std::optional<fs::path> executable_path() const override { return platform::executable_path(); }

private:
    std::shared_ptr<Environment const> m_environment;
};

// SystemDrive is honoured even where no drive letters exist, as the data of
// a Windows install may name it.
class MappedDriveLetters final : public Volumes {
public:
    MappedDriveLetters(std::shared_ptr<Environment const> environment, std::shared_ptr<std::map<char, fs::path> const> drives)
        : m_environment(std::move(environment))
        , m_drives(std::move(drives))
    {
    }
    std::map<char, fs::path> drives() const override { return *m_drives; }
    std::string system_drive() const override
    {
        auto value = m_environment->get("SystemDrive");
        // A missing value and one that is not valid UTF-8 both fall back to C:, so callers get
        // valid UTF-8 either way.
        if (!value || !is_valid_utf8(*value))
            return "C:";
        for (auto& c : *value) {
            // Only ASCII letters change, so "c:" becomes "C:" while the bytes of longer UTF-8
            // sequences stay as they are.
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return *value;
    }

private:
    std::shared_ptr<Environment const> m_environment;
    std::shared_ptr<std::map<char, fs::path> const> m_drives;
};

// A program named without a folder is looked up in this machine's PATH: a
// test's machine puts its fake programs first without changing the test
// program's own environment. The child's environment is the process's own.
class PosixProcesses final : public Processes {
public:
    explicit PosixProcesses(std::shared_ptr<Environment const> environment)
        : m_environment(std::move(environment))
    {
    }
    Result<ProcessOutcome> run(ProcessRequest const& request) const override
    {
        // The request is const, so the resolved program name goes into a copy; everything else in
        // it is passed on unchanged.
        auto on_our_path = request;
        on_our_path.program = found(request.program);
        return run_process(on_our_path);
    }
    Result<pid_t> spawn_detached(std::string const& program, std::vector<std::string> const& args,
        std::optional<fs::path> const& working_dir) const override
    {
        return platform::spawn_detached(found(program), args, working_dir);
    }
    Result<pid_t> spawn_beside_us(fs::path const& program, std::vector<std::string> const& args,
        std::optional<fs::path> const& working_dir) const override
    {
        // The path is handed over as given, without the PATH search that the other ways to start a
        // program use.
        return platform::spawn_beside_us(program.native(), args, working_dir);
    }
    Result<pid_t> spawn_windows_program(fs::path const& program, std::vector<std::string> const& args,
        std::optional<fs::path> const& working_dir) const override
    {
        auto wine = found("wine");
        // A hit contains a slash, as it is joined from a non-empty folder, so getting the bare
        // name back means that the search failed.
        if (wine == "wine")
            return fail_text("未找到 wine，无法在本系统上启动 Windows 程序。");
        // wine expects the Windows program first and that program's own arguments after it.
        std::vector<std::string> wine_args {program.string()};
        wine_args.insert(wine_args.end(), args.begin(), args.end());
        return platform::spawn_detached(wine, wine_args, working_dir);
    }
    std::vector<RunningProcess> running() const override { return list_running_processes(); }

private:
    // Answers the first regular, executable match in PATH, or the name unchanged when it is empty,
    // contains a slash or is not found. The unchanged name is no error here;
    // spawn_windows_program() relies on it to detect a missing wine.
    std::string found(std::string const& program) const
    {
        if (program.empty() || program.find('/') != std::string::npos)
            return program;
        auto path = m_environment->get("PATH");
        if (!path)
            return program;
        std::string_view rest(*path);
        for (;;) {
            // With "/a::/b" the rounds see "/a", an empty entry that is skipped, and "/b". For the
            // last entry colon is npos, and substr then takes all that is left.
            auto colon = rest.find(':');
            auto dir = rest.substr(0, colon);
            if (!dir.empty()) {
                auto candidate = fs::path(dir) / program;
                struct stat status { };
                // The type test is needed because a directory with search permission also passes
                // access with X_OK. stat follows links, so a link to a program counts.
                if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                    return candidate.string();
            }
            if (colon == std::string_view::npos)
                return program;
            rest.remove_prefix(colon + 1);
        }
    }

    std::shared_ptr<Environment const> m_environment;
};

// xdg-open is found, as every program, in the machine's PATH.
class XdgOpener final : public Opener {
public:
    explicit XdgOpener(std::shared_ptr<Processes const> processes)
        : m_processes(std::move(processes))
    {
    }
    Result<void> open(std::string const& target) const override { return open_with_default_handler(*m_processes, target); }
    Result<void> show_in_file_manager(fs::path const& path) const override
    {
        return open_in_file_manager(*m_processes, path);
    }

private:
    std::shared_ptr<Processes const> m_processes;
};

}

Machine linux_machine(std::shared_ptr<Environment const> environment)
{
    Machine machine;
    machine.environment = environment;
    machine.folders = std::make_shared<XdgFolders const>(environment);
    // Linux has no drive letters.
    machine.volumes = mapped_drive_letters(environment, std::make_shared<std::map<char, fs::path> const>());
    machine.clock = &system_clock();
    machine.processes = std::make_shared<PosixProcesses const>(environment);
    // Must come after processes is set, because the opener keeps a shared pointer to that same
    // service.
    machine.opener = std::make_shared<XdgOpener const>(machine.processes);
    return machine;
}

// The class is local to this file, so other code gets it through this function. The map is shared
// with the caller, and drives() returns a copy of it at each call.
std::shared_ptr<Volumes const> mapped_drive_letters(
    std::shared_ptr<Environment const> environment, std::shared_ptr<std::map<char, fs::path> const> drives)
{
    return std::make_shared<MappedDriveLetters const>(std::move(environment), std::move(drives));
}

}
