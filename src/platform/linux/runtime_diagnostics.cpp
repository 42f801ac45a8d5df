#include "platform/runtime_diagnostics.h"

#include "base/text/utf8.h"
#include "platform/process.h"

namespace korvel::platform {

RuntimeDiagnostics get_windows_runtime_diagnostics(std::chrono::milliseconds time_limit)
{
    RuntimeDiagnostics diagnostics;
#ifdef _WIN32
    diagnostics.isWindows = true;
#endif
    ProcessRequest request;
    request.program = "dotnet";
    request.args = {"--list-runtimes"};
    request.time_limit = time_limit;
    auto outcome = run_process(request);
    if (!outcome || !outcome->succeeded())
        return diagnostics;
    diagnostics.dotnetAvailable = true;
    auto text = utf8_lossy(outcome->stdout_bytes);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("Microsoft.WindowsDesktop.App 8.") != std::string::npos)
            diagnostics.desktopRuntime8Installed = true;
        diagnostics.runtimes.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return diagnostics;
}

}
