#include "platform/process_list.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string const& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    return true;
}

std::optional<std::string> read_small_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

}

std::vector<RunningProcess> list_running_processes()
{
    std::vector<RunningProcess> processes;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec)
        return processes;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const name = it->path().filename().string();
        if (!all_digits(name))
            continue;
        auto comm = read_small_file(it->path() / "comm");
        if (!comm)
            continue;
        if (!comm->empty() && comm->back() == '\n')
            comm->pop_back();
        RunningProcess process;
        process.pid = static_cast<pid_t>(std::stol(name));
        process.command_name = std::move(*comm);
        // Kernel threads and zombies have an empty command line.
        if (auto cmdline = read_small_file(it->path() / "cmdline"))
            process.argv0 = cmdline->substr(0, cmdline->find('\0'));
        processes.push_back(std::move(process));
    }
    return processes;
}

}
