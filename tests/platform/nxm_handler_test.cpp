/*
 * Checks how the program registers as the handler for nxm links. register_nxm_handler writes a
 * desktop entry and reports which handler is the default; an existing choice of the user wins over
 * ours. The tests compare the files in a temporary home and also ask the desktop's own tools,
 * xdg-mime and desktop-file-validate, which must be installed.
 */
#include <gtest/gtest.h>

#include "platform/nxm_handler.h"
#include "platform/process.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::platform {
namespace {

// What the desktop answers as the scheme's handler, asked the way a browser's
// opener would, in the test's folders.
std::string default_handler(test::TempTree const& tree)
{
    ProcessRequest request;
    request.program = "xdg-mime";
    request.args = {"query", "default", kNxmSchemeType};
    // All three folders point into the test's tree, so the answer does not depend on the settings
    // of whoever runs the tests.
    request.extra_env = {{"HOME", tree.path("home").string()}, {"XDG_CONFIG_HOME", tree.path("home/.config").string()},
        {"XDG_DATA_HOME", tree.path("home/.local/share").string()}};
    auto outcome = run_process(request);
    EXPECT_TRUE(outcome && outcome->succeeded());
    // EXPECT_TRUE lets the function go on, so a run that never started gives an empty name instead
    // of reading a missing outcome.
    auto text = outcome ? outcome->stdout_bytes : std::string();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

struct Home {
    Home()
        : machine(tree.path("home"))
    {
    }
    // The tree must be declared before the machine: members are built in this order, and the
    // machine's constructor already asks the tree for a path.
    test::TempTree tree;
    test::TestMachine machine;
};

TEST(NxmHandler, AnEmptyDesktopMakesUsTheHandlerAndKeepsUsSo)
{
    Home home;
    auto executable = home.tree.path("opt/My 100% Apps/korvel");
    auto state = register_nxm_handler(home.machine, executable);
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->ours);
    EXPECT_EQ(state->default_handler, kNxmEntryName);
    auto entry = home.tree.read("home/.local/share/applications/korvel-nxm.desktop");
    // The % in the folder name is doubled to stay literal, while the %u outside the quotes is a
    // field code that the desktop replaces with the clicked link.
    EXPECT_NE(entry.find("\nExec=\"" + home.tree.path("opt/My 100%% Apps/korvel").string() + "\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/nxm;\n"), std::string::npos) << entry;
    EXPECT_NE(home.tree.read("home/.config/mimeapps.list").find("x-scheme-handler/nxm=korvel-nxm.desktop"), std::string::npos);
    EXPECT_EQ(default_handler(home.tree), kNxmEntryName);

    // A later start finds its own entry the handler and stays it.
    state = register_nxm_handler(home.machine, executable);
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->ours);
}

TEST(NxmHandler, TheUsersOwnHandlerStaysTheDefault)
{
    Home home;
    home.tree.write("home/.local/share/applications/other-nxm.desktop",
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/nxm;\n");
    home.tree.write("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/nxm=other-nxm.desktop\n");
    // Two starts in a row show that neither the first registration nor a repeated one takes the
    // default away; mimeapps.list must stay the same to the byte.
    for (int start = 0; start < 2; ++start) {
        auto state = register_nxm_handler(home.machine, "/opt/korvel/korvel");
        ASSERT_TRUE(state) << state.error();
        EXPECT_FALSE(state->ours);
        EXPECT_EQ(state->default_handler, "other-nxm.desktop");
        EXPECT_EQ(home.tree.read("home/.config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/nxm=other-nxm.desktop\n");
    }
    // Our entry is written all the same, which leaves it there for the user to choose later.
    EXPECT_TRUE(std::filesystem::exists(home.tree.path("home/.local/share/applications/korvel-nxm.desktop")));
    EXPECT_EQ(default_handler(home.tree), "other-nxm.desktop");
}

TEST(NxmHandler, TheEntryPassesTheDesktopFileValidator)
{
    test::TempTree tree;
    // The second path holds the characters that need care in Exec: quotes, a space, a percent
    // sign, a dollar sign, backquotes and a backslash.
    for (std::string executable : {"/opt/korvel/korvel", "/opt/My \"Apps\"/100% $HOME/k`x`\\korvel"}) {
        auto file = tree.write("korvel-nxm.desktop", nxm_entry_text(executable));
        ProcessRequest request;
        request.program = "desktop-file-validate";
        request.args = {file.string()};
        auto outcome = run_process(request);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(outcome->succeeded()) << executable;
        // The validator can print warnings and still exit with success, so its output must be
        // empty too.
        EXPECT_EQ(outcome->stdout_bytes + outcome->stderr_bytes, "") << executable;
    }
}

TEST(NxmHandler, RefusesAnExecutablePathWithALineBreak)
{
    Home home;
    // Written as it stands, the path would end the Exec line early and add a MimeType key of its
    // own.
    auto state = register_nxm_handler(home.machine, "/opt/a\nMimeType=text/plain;/korvel");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "程序路径包含换行符，无法注册 nxm 链接：/opt/a\nMimeType=text/plain;/korvel");
    // The refusal comes before anything is written, so no entry is left behind.
    EXPECT_FALSE(std::filesystem::exists(home.tree.path("home/.local/share/applications/korvel-nxm.desktop")));
}

}
}
