/*
 * Turns autostart on and off in a temporary config folder and reads back the desktop entry that
 * results. XDG_CONFIG_HOME is pointed into the test's tree first, so the entry lands in
 * config/autostart there. The remaining tests cover paths that cannot be written on one line and
 * the escaping of the Exec line.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "support/test_machine.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

TEST(Autostart, EntryFollowsEnableAndDisable)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    auto const& folders = *machine.machine().folders;
    EXPECT_FALSE(is_autostart_enabled(folders));
    EXPECT_TRUE(disable_autostart(folders)) << "an absent entry is no failure";
    ASSERT_TRUE(enable_autostart(folders, "/opt/My Apps/korvel"));
    EXPECT_TRUE(is_autostart_enabled(folders));
    auto text = tree.read("config/autostart/korvel.desktop");
    EXPECT_NE(text.find("Exec=\"/opt/My Apps/korvel\" --autostart\n"), std::string::npos) << text;
    ASSERT_TRUE(disable_autostart(folders));
    EXPECT_FALSE(is_autostart_enabled(folders));
}

TEST(Autostart, RefusesAnExecutablePathWithALineBreak)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    auto const& folders = *machine.machine().folders;
    // A desktop entry is read line by line, so a break inside the path would end Exec and start
    // another key.
    for (std::string path : {"/opt/a\nX-Injected=1/korvel", "/opt/a\rb/korvel"}) {
        auto enabled = enable_autostart(folders, path);
        ASSERT_FALSE(enabled) << path;
        EXPECT_EQ(enabled.error(), "程序路径包含换行符，无法设置开机自启动：" + path);
        EXPECT_FALSE(is_autostart_enabled(folders));
    }
}

TEST(Autostart, ExecLineQuotesReservedCharacters)
{
    // A single % starts a field code in Exec, so a literal one is doubled.
    EXPECT_NE(autostart_entry_text("/a/100%").find("Exec=\"/a/100%%\" --autostart\n"), std::string::npos);
    auto text = autostart_entry_text("/a/b$\"c\\d");
    // Escaping happens twice: quoting turns $ into \$, and the string rule then doubles each
    // backslash, giving \\$. The path's own backslash becomes two and then four.
    EXPECT_NE(text.find("Exec=\"/a/b\\\\$\\\\\"c\\\\\\\\d\" --autostart\n"), std::string::npos) << text;
}

}
}
