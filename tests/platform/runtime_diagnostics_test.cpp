/*
 * Puts a fake dotnet script on the PATH of a test machine and checks which runtime lines
 * list_dotnet_runtimes returns. A missing program, a failing one and one that hangs all give no
 * list, even where a fitting line was printed first.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/runtime_diagnostics.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

struct ProbeCase {
    char const* name;
    char const* script; // none: no dotnet on PATH
    // No value means that the probe got no usable answer; otherwise the printed lines in their
    // order.
    std::optional<std::vector<std::string>> runtimes;
};

TEST(RuntimeDiagnostics, DotnetProbeTable)
{
    // In "other runtimes" the first line ends with a carriage return and a line feed, and neither
    // may stay in the result.
    ProbeCase const cases[] = {
        {"absent", nullptr, std::nullopt},
        {"non-zero", "echo 'Microsoft.WindowsDesktop.App 8.0.1 [/x]'; exit 3", std::nullopt},
        {"other runtimes", "printf 'Microsoft.NETCore.App 6.0.5 [/x]\\r\\nMicrosoft.WindowsDesktop.App 6.0.5 [/x]\\n'",
            std::vector<std::string> {"Microsoft.NETCore.App 6.0.5 [/x]", "Microsoft.WindowsDesktop.App 6.0.5 [/x]"}},
        {"8.x present", "echo 'Microsoft.NETCore.App 8.0.1 [/x]'; echo 'Microsoft.WindowsDesktop.App 8.0.1 [/x]'",
            std::vector<std::string> {"Microsoft.NETCore.App 8.0.1 [/x]", "Microsoft.WindowsDesktop.App 8.0.1 [/x]"}},
        {"hangs", "echo 'Microsoft.WindowsDesktop.App 8.0.1 [/x]'; exec /bin/sleep 30", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        test::TestMachine machine(tree.path("home"));
        // The only folder on PATH, so an installed dotnet is not found; the hanging script
        // therefore names sleep by its full path.
        machine.environment().set("PATH", tree.path("bin").string());
        if (c.script) {
            auto script = tree.write("bin/dotnet", std::string("#!/bin/sh\n") + c.script + "\n");
            ::chmod(script.c_str(), 0755);
        }
        auto started = std::chrono::steady_clock::now();
        auto runtimes = list_dotnet_runtimes(*machine.machine().processes, 500ms);
        // Far above the 500 ms limit but well below the 30 s sleep, so a slow machine passes and
        // an ignored limit does not.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(runtimes, c.runtimes);
    }
}

}
}
