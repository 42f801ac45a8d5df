/*
 * Checks the script through which a sign-in is handed to SteamCMD: its exact text, the life of its
 * file, the removal of files left behind, and the masking of secrets in other text. The file tests
 * work in a temporary folder, so only files they wrote themselves are at stake.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "support/temp_tree.h"
#include "workshop/login_script.h"

namespace korvel::workshop {
namespace {

namespace fs = std::filesystem;

TEST(LoginScript, QuotesNameAndPasswordAndRefusesWhatCouldAddCommands)
{
    EXPECT_EQ(*login_script_text("bob", " p w ", std::nullopt), "login \"bob\" \" p w \"\nquit\n");
    EXPECT_EQ(*login_script_text("bob", "pw", "X7K2M"), "login \"bob\" \"pw\" X7K2M\nquit\n");
    auto const password_text = "Steam 密码含有无法安全传给 SteamCMD 的字符（双引号或换行）。";
    auto const name_text = "Steam 账号名含有无法安全传给 SteamCMD 的字符（双引号或换行）。";
    struct Case {
        std::string_view account, password;
        std::optional<std::string_view> code;
        std::string_view error;
    };
    // A double quote would end the quoted argument early and a line break would start a command of
    // its own. The code stands without quotes, so a space in it is refused too, and an empty code
    // is not the same as none.
    Case const cases[] = {
        {"bob", "a\"b", std::nullopt, password_text},
        {"bob", "a\nquit", std::nullopt, password_text},
        {"bob", "a\rb", std::nullopt, password_text},
        {"bo\"b", "pw", std::nullopt, name_text},
        {"bob\n+quit", "pw", std::nullopt, name_text},
        {"bob", "pw", "12 34", "验证码只能包含字母和数字。"},
        {"bob", "pw", "1\nquit", "验证码只能包含字母和数字。"},
        {"bob", "pw", "", "验证码只能包含字母和数字。"},
    };
    for (auto const& c : cases) {
        auto text = login_script_text(c.account, c.password, c.code);
        ASSERT_FALSE(text) << c.password;
        EXPECT_EQ(text.error(), c.error);
    }
}

TEST(LoginScript, FileIsPrivateAndGoneWithItsOwner)
{
    test::TempTree dir;
    fs::path path;
    {
        auto script = LoginScriptFile::create(dir.root(), "login \"a\" \"b\"\nquit\n");
        ASSERT_TRUE(script) << script.error();
        // The file must survive its first owner being moved from and go away with the second, so
        // the checks inside this block use `moved`.
        auto moved = std::move(*script);
        path = moved.path();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "login \"a\" \"b\"\nquit\n");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(LoginScript, LeftoversAreRemovedAndOtherFilesKept)
{
    test::TempTree dir;
    // Beyond the largest process id Linux hands out: its writer is gone.
    auto const gone = "steam-login-4194305-1.txt";
    // This process is running, yet a file with its own id counts as a leftover.
    auto const own = "steam-login-" + std::to_string(platform::current_process_id()) + "-7.txt";
    // Process 1 always runs: another korvel signing in now.
    auto const running = "steam-login-1-1.txt";
    for (auto name : {std::string(gone), own, std::string(running), std::string("steam-login-x.txt")})
        dir.write(name, "login \"a\" \"secret\"\n");
    dir.write("notes.txt", "x");
    remove_leftover_login_scripts(dir.root());
    EXPECT_FALSE(fs::exists(dir.root() / gone));
    EXPECT_FALSE(fs::exists(dir.root() / own));
    EXPECT_FALSE(fs::exists(dir.root() / "steam-login-x.txt"));
    EXPECT_TRUE(fs::exists(dir.root() / running));
    EXPECT_TRUE(fs::exists(dir.root() / "notes.txt"));
}

TEST(LoginScript, ScrubbingHidesEverySecret)
{
    // The empty entry must be passed over, as it would match at every position.
    EXPECT_EQ(scrub_secrets("pw pw and 123", {"pw", "123", ""}), "*** *** and ***");
    // Two matches of "aa", each replaced by three stars, make six.
    EXPECT_EQ(scrub_secrets("aaaa", {"aa"}), "******");
}

}
}
