/*
 * Checks where the program looks for its folders, using a test environment and a temporary home.
 * The config and data folders follow their XDG variables or fall back to places under HOME, and
 * the documents folder is read from user-dirs.dirs in the config folder. The last tests use the
 * real process environment and the location of the running binary.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable.h"
#include "platform/known_folders.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(KnownFolders, FollowTheXdgBaseDirectories)
{
    test::TempTree tree;
    test::TestEnvironment env;
    env.set("HOME", tree.path("home").string());

    env.set("XDG_CONFIG_HOME", tree.path("cfg").string());
    env.set("XDG_DATA_HOME", tree.path("data").string());
    EXPECT_EQ(roaming_app_data_dir(env).value(), tree.path("cfg"));
    EXPECT_EQ(local_app_data_dir(env).value(), tree.path("data"));

    // Relative or empty values are ignored, as the XDG rules say.
    env.set("XDG_CONFIG_HOME", "relative/cfg");
    // The two ways to be ignored are split over the variables: a relative path for config, an
    // empty value for data. Both then fall back under HOME.
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(roaming_app_data_dir(env).value(), tree.path("home") / ".config");
    EXPECT_EQ(local_app_data_dir(env).value(), tree.path("home") / ".local" / "share");
    EXPECT_EQ(home_dir(env).value(), tree.path("home"));
}

TEST(KnownFolders, DocumentsComeFromUserDirs)
{
    test::TempTree tree;
    test::TestEnvironment env;
    env.set("HOME", tree.path("home").string());
    env.set("XDG_CONFIG_HOME", tree.path("cfg").string());

    // No user-dirs.dirs exists yet, so the default name under HOME is used.
    EXPECT_EQ(documents_dir(env).value(), tree.path("home") / "Documents");

    tree.write("cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    // The comment line is passed over and $HOME is replaced by the environment's value. The file
    // is read again on each call, as the later rewrites take effect with the same environment.
    EXPECT_EQ(documents_dir(env).value(), tree.path("home") / "文档");

    tree.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(documents_dir(env).value(), fs::path("/srv/docs"));

    // "$HOME/" alone switches the folder off; the plain default stands.
    tree.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(documents_dir(env).value(), tree.path("home") / "Documents");
}

// The process's own environment, through the setter the program uses; the
// names are this test's alone.
TEST(Environment, ReadsSetAndUnsetVariables)
{
    auto const environment = process_environment();
    EXPECT_EQ(env_var("KORVEL_PLATFORM_TEST_NEVER_SET"), std::nullopt);
    environment->set("KORVEL_PLATFORM_TEST", " value ");
    // The spaces around the value are kept. Both ways of reading see the variable, since they
    // share the process's environment.
    EXPECT_EQ(env_var("KORVEL_PLATFORM_TEST"), " value ");
    EXPECT_EQ(environment->get("KORVEL_PLATFORM_TEST"), " value ");
}

TEST(Executable, KnowsItsOwnFolder)
{
    auto dir = executable_dir();
    ASSERT_TRUE(dir.has_value());
    // The folder is recognised by the test binary inside it, so renaming that binary means
    // changing this name.
    EXPECT_TRUE(fs::exists(*dir / "korvel_tests_platform"));
}

}
}
