#pragma once

// The scenario-driven stand-in for SteamCMD (fake_steamcmd/steamcmd.sh),
// placed as Valve's files are ("steamcmd.sh" with "linux32/steamcmd") or as
// a `steamcmd` command, and the scenario files that drive it: the file named
// in FAKE_STEAMCMD_SCENARIO, else "steamcmd.scenario" beside the script.

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::test {

inline constexpr char kFakeSteamcmdScenarioEnv[] = "FAKE_STEAMCMD_SCENARIO";

// "steamcmd.sh" and an executable "linux32/steamcmd" in `folder`.
void install_fake_steamcmd_files(std::filesystem::path const& folder);
// "steamcmd" in `bin_dir`.
void install_fake_steamcmd_command(std::filesystem::path const& bin_dir);

class FakeSteamcmdScenario {
public:
    // The file the fake reads, its runs' records beside it.
    explicit FakeSteamcmdScenario(std::filesystem::path file);
    // The scenario beside a script placed in `folder`.
    static FakeSteamcmdScenario beside(std::filesystem::path const& folder)
    {
        return FakeSteamcmdScenario(folder / "steamcmd.scenario");
    }

    std::filesystem::path const& file() const { return m_file; }
    // The commands of every run without one of its own.
    void set(std::string const& commands) const;
    // The commands of run `run` (counted from 1).
    void set_run(int run, std::string const& commands) const;

    struct Run {
        std::string working_dir;
        std::string home;
        std::vector<std::string> args;
    };
    std::vector<Run> runs() const;
    // What run `run` read from its standard input (a line each).
    std::string input_of(int run) const;

private:
    std::filesystem::path m_file;
};

}
