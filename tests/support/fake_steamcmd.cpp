#include "support/fake_steamcmd.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace korvel::test {

namespace fs = std::filesystem;

namespace {

fs::path script_path()
{
    return fs::path(KORVEL_SOURCE_DIR) / "tests" / "support" / "fake_steamcmd" / "steamcmd.sh";
}

void write_file(fs::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A stream that failed to open stays failed through the write, so this one test covers both.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void place_script(fs::path const& target)
{
    fs::create_directories(target.parent_path());
    fs::copy_file(script_path(), target, fs::copy_options::overwrite_existing);
    // Replaces the mode copied from the source tree, so the owner can execute the script whatever
    // mode it had there.
    fs::permissions(target, fs::perms::owner_all);
}

}

void install_fake_steamcmd_files(fs::path const& folder)
{
    place_script(folder / "steamcmd.sh");
    fs::create_directories(folder / "linux32");
    write_file(folder / "linux32" / "steamcmd", "#!/bin/sh\nexit 0\n");
    fs::permissions(folder / "linux32" / "steamcmd", fs::perms::owner_all);
}

void install_fake_steamcmd_command(fs::path const& bin_dir)
{
    place_script(bin_dir / "steamcmd");
}

FakeSteamcmdScenario::FakeSteamcmdScenario(fs::path file)
    : m_file(std::move(file))
{
    // Constructing a second object for the same path wipes the commands set earlier; the files of
    // single runs stay.
    write_file(m_file, "");
}

void FakeSteamcmdScenario::set(std::string const& commands) const
{
    write_file(m_file, commands);
}

void FakeSteamcmdScenario::set_run(int run, std::string const& commands) const
{
    write_file(fs::path(m_file.string() + "." + std::to_string(run)), commands);
}

std::string FakeSteamcmdScenario::input_of(int run) const
{
    // A missing file reads as an empty string, just like a run without input.
    std::ifstream in(m_file.string() + ".stdin." + std::to_string(run), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<FakeSteamcmdScenario::Run> FakeSteamcmdScenario::runs() const
{
    std::vector<Run> runs;
    std::ifstream in(m_file.string() + ".argv");
    std::string line;
    Run current;
    while (std::getline(in, line)) {
        // Only "--" completes a record, so lines of a run not yet closed by it are left out.
        if (line == "--") {
            runs.push_back(std::move(current));
            current = {};
        } else if (line.starts_with("cwd=") && current.working_dir.empty() && current.args.empty()) {
            // Accepted only before the first argument, so a later argument starting with "cwd="
            // stays an argument.
            current.working_dir = line.substr(4);
        } else if (line.starts_with("home=") && current.home.empty() && current.args.empty()) {
            current.home = line.substr(5);
        } else {
            current.args.push_back(line);
        }
    }
    return runs;
}

}
