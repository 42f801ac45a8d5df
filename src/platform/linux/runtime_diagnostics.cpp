/*
 * Asks the dotnet command for its installed runtimes and returns the output line by line, or
 * nothing if the command could not be run or did not succeed.
 */
#include "platform/runtime_diagnostics.h"

#include "base/text/utf8.h"

namespace korvel::platform {

std::optional<std::vector<std::string>> list_dotnet_runtimes(Processes const& processes, std::chrono::milliseconds time_limit)
{
    ProcessRequest request;
    request.program = "dotnet";
    request.args = {"--list-runtimes"};
    request.time_limit = time_limit;
    auto outcome = processes.run(request);
    if (!outcome || !outcome->succeeded())
        return std::nullopt;
    std::vector<std::string> runtimes;
    auto text = utf8_lossy(outcome->stdout_bytes);
    std::size_t start = 0;
    // A final newline adds no empty line, but a blank line in between is kept: "a\r\n\nb" gives
    // "a", "" and "b".
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        runtimes.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return runtimes;
}

}
