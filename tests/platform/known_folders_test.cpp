#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable.h"
#include "platform/known_folders.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(KnownFolders, FollowTheXdgBaseDirectories)
{
    test::TempTree tree;
    test::ScopedEnv env;
    env.set("HOME", tree.path("home").string());

    env.set("XDG_CONFIG_HOME", tree.path("cfg").string());
    env.set("XDG_DATA_HOME", tree.path("data").string());
    EXPECT_EQ(roaming_app_data_dir().value(), tree.path("cfg"));
    EXPECT_EQ(local_app_data_dir().value(), tree.path("data"));

    // Relative or empty values are ignored, as the XDG rules say.
    env.set("XDG_CONFIG_HOME", "relative/cfg");
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(roaming_app_data_dir().value(), tree.path("home") / ".config");
    EXPECT_EQ(local_app_data_dir().value(), tree.path("home") / ".local" / "share");
    EXPECT_EQ(home_dir().value(), tree.path("home"));
}

TEST(KnownFolders, DocumentsComeFromUserDirs)
{
    test::TempTree tree;
    test::ScopedEnv env;
    env.set("HOME", tree.path("home").string());
    env.set("XDG_CONFIG_HOME", tree.path("cfg").string());

    EXPECT_EQ(documents_dir().value(), tree.path("home") / "Documents");

    tree.write("cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    EXPECT_EQ(documents_dir().value(), tree.path("home") / "文档");

    tree.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(documents_dir().value(), fs::path("/srv/docs"));

    // "$HOME/" alone switches the folder off; the plain default stands.
    tree.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(documents_dir().value(), tree.path("home") / "Documents");
}

TEST(Environment, ReadsSetAndUnsetVariables)
{
    test::ScopedEnv env;
    env.set("KORVEL_PLATFORM_TEST", " value ");
    EXPECT_EQ(env_var("KORVEL_PLATFORM_TEST"), " value ");
    env.clear("KORVEL_PLATFORM_TEST");
    EXPECT_EQ(env_var("KORVEL_PLATFORM_TEST"), std::nullopt);
}

TEST(Executable, KnowsItsOwnFolder)
{
    auto dir = executable_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(fs::exists(*dir / "korvel_tests_platform"));
}

}
}
