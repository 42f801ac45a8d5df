/*
 * Checks reading and clearing the saved SteamCMD login on real files in a temporary tree. The
 * fixture points the folder callbacks into that tree and resolves the tool folder up front, so a
 * test can write login files there and then ask the status and logout functions what they make of
 * them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_tree.h"
#include "workshop/steam_login.h"

namespace korvel::workshop {
namespace {

namespace fs = std::filesystem;

struct LoginFolder {
    test::TempTree tree;
    SteamcmdFolderPlaces places;
    fs::path tool;

    LoginFolder()
    {
        // The callbacks copy this path, so they hold no reference to the constructor's local
        // variable.
        auto root = tree.root();
        places.storage_root = [root] { return Result<fs::path>(root); };
        places.temp_root = [root] { return Result<fs::path>(root / "temp"); };
        tool = *steamcmd_tool_dir(places);
    }
};

TEST(SteamLoginStatus, SavedNameOrNone)
{
    LoginFolder folder;
    EXPECT_EQ(*workshop_login_status(folder.places), std::nullopt);
    struct Case {
        std::string_view file;
        std::optional<std::string> name;
    };
    // Blanks around a name are kept, but a name of blanks alone counts as no login. A missing key
    // or unreadable JSON gives an empty optional, not an error.
    Case const cases[] = {
        {R"({"username":" bob "})", " bob "},
        {R"({"username":"  "})", std::nullopt},
        {R"({"user":"bob"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (auto const& c : cases) {
        folder.tree.write((folder.tool / "login.json").string(), c.file);
        EXPECT_EQ(*workshop_login_status(folder.places), c.name) << c.file;
    }
}

TEST(SteamLogout, ForgetsTheSavedLoginAndSteamcmdCacheUnlessBusy)
{
    LoginFolder folder;
    WorkshopJobState jobs;
    EXPECT_TRUE(workshop_logout(jobs, folder.places)) << "nothing to remove";
    std::string_view const files[] = {"login.json", "config/config.vdf", "config/config.vdf.bak"};
    for (auto name : files)
        folder.tree.write((folder.tool / name).string(), R"({"username":"bob"})");

    for (auto job : {WorkshopJob::Downloading, WorkshopJob::LoggingIn}) {
        ASSERT_TRUE(jobs.try_begin(job, "ws-1"));
        auto refused = workshop_logout(jobs, folder.places);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "有工坊任务进行中，请完成后再登出。");
        // Without this the next try_begin and the final logout would be refused.
        jobs.finish();
        for (auto name : files)
            EXPECT_TRUE(fs::exists(folder.tool / name)) << name;
    }

    ASSERT_TRUE(workshop_logout(jobs, folder.places));
    for (auto name : files)
        EXPECT_FALSE(fs::exists(folder.tool / name)) << name;
    EXPECT_TRUE(fs::exists(folder.tool / "config"));
    EXPECT_EQ(*workshop_login_status(folder.places), std::nullopt);
}

}
}
