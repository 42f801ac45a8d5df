#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "shell/single_instance.h"
#include "shell/splash.h"
#include "shell/startup_settings.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

using namespace korvel;
using namespace korvel::shell;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::optional<std::string> value)
        : m_name(name)
    {
        if (auto const* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

}

TEST(Splash, GeometryIsCentredAndTruncated)
{
    EXPECT_EQ(splash_origin(SplashRect {0, 0, 1920, 1080}), std::make_pair(740, 415));
    EXPECT_EQ(splash_origin(SplashRect {0, 0, 1365, 768}), std::make_pair(462, 259));
    EXPECT_EQ(splash_origin(SplashRect {1920, 0, 3840, 1080}), std::make_pair(2660, 415));
    EXPECT_EQ(splash_origin(std::nullopt), std::make_pair(0, 0));
}

TEST(Splash, BarEntersAdvancesAndLeaves)
{
    EXPECT_EQ(splash_bar(0), std::nullopt);
    EXPECT_EQ(splash_bar(1), (SplashRect {62, 174, 70, 180}));
    EXPECT_EQ(splash_bar(11), (SplashRect {62, 174, 150, 180}));
    EXPECT_EQ(splash_bar(12), (SplashRect {70, 174, 158, 180}));
    EXPECT_EQ(splash_bar(50), (SplashRect {374, 174, 378, 180}));
    EXPECT_EQ(splash_bar(51), (SplashRect {62, 174, 66, 180}));
    EXPECT_EQ(splash_bar(101), std::nullopt);
}

TEST(Splash, CardHasRoundedCornersAndStraightSides)
{
    auto rows = splash_shape_rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kSplashHeight));
    // The corner pixels are cut; the rows taper towards the top and bottom edges.
    EXPECT_GT(rows.front().first, 0);
    EXPECT_LT(rows.front().second, kSplashWidth);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        auto row = rows[y];
        EXPECT_EQ(row, rows[rows.size() - 1 - y]) << y;
        EXPECT_EQ(row.first + row.second, kSplashWidth) << y;
        if (y > 0 && y < 11) {
            EXPECT_LE(row.first, rows[y - 1].first) << y;
        }
        if (y >= 11 && y < rows.size() - 11) {
            EXPECT_EQ(row, std::make_pair(0, kSplashWidth)) << y;
        }
    }
    // No more than the 11-pixel radius is ever taken off a side.
    EXPECT_LE(rows.front().first, 11);
}

TEST(StartupSettings, WebDataFolderFollowsStorageRootDirOnly)
{
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> preset;
        std::optional<std::string> expected; // relative to the temp root; "=" keeps the preset
    };
    Case const cases[] = {
        {R"({"storageRootDir":"  ROOT  "})", std::nullopt, "ROOT/webview2-data"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"storageRootDir\":\"ROOT\"}", std::nullopt, "ROOT/webview2-data"},
        {R"({"storageRootDir":"ROOT"})", "", "="},
        {R"({"storageRootDir":"ROOT"})", "/elsewhere", "="},
        {std::nullopt, std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {R"({"storageRootDir":7})", std::nullopt, std::nullopt},
        {R"({"storageRootDir":"   "})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        test::TempTree tree;
        test::TestMachine machine(tree.path("home"));
        machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
        ScopedEnv data("WEBVIEW2_USER_DATA_FOLDER", c.preset);
        if (c.file) {
            std::string text = *c.file;
            auto at = text.find("ROOT");
            if (at != std::string::npos)
                text.replace(at, 4, tree.path("root").string());
            tree.write("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json", text);
        }
        point_web_data_folder_at_storage_root(machine);
        auto const* value = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
        auto label = c.file.value_or("<no file>");
        if (!c.expected) {
            EXPECT_EQ(value, nullptr) << label;
        } else if (*c.expected == "=") {
            ASSERT_NE(value, nullptr) << label;
            EXPECT_EQ(value, *c.preset) << label;
        } else {
            ASSERT_NE(value, nullptr) << label;
            EXPECT_EQ(std::filesystem::path(value), tree.path("root") / "webview2-data") << label;
            EXPECT_TRUE(std::filesystem::is_directory(value)) << label;
        }
    }
}

TEST(StartupSettings, LogsFollowTheStorageRootAndABrokenSettingsFileIsNamedAndKept)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    machine.environment().set("KORVEL_STORAGE_DIR", " " + tree.path("env-root").string() + " ");
    auto const file = "config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json";
    tree.write(file, "{\"closeToTray\":false");
    auto logs = storage_logs_dir(machine);
    ASSERT_TRUE(logs) << logs.error();
    EXPECT_EQ(*logs, tree.path("env-root") / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(*logs));

    auto broken = load_desktop_settings(machine);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("desktop-shell.json"), std::string::npos) << broken.error();
    EXPECT_EQ(tree.read(file), "{\"closeToTray\":false");

    tree.write(file, "\xEF\xBB\xBF{\"closeToTray\":false,\"startMinimized\":true}");
    auto read = load_desktop_settings(machine);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->closeToTray);
    EXPECT_TRUE(read->startMinimized);
    EXPECT_FALSE(read->launchOnStartup);
}

TEST(SingleInstance, ASecondStartReachesTheFirstAndIsTold)
{
    test::TempTree tree;
    std::promise<std::vector<std::string>> received;
    auto role = SingleInstance::Role::Second;
    auto first = SingleInstance::acquire(
        tree.root(), {}, [&](std::vector<std::string> args) { received.set_value(std::move(args)); }, role);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ(role, SingleInstance::Role::First);

    auto second = SingleInstance::acquire(tree.root(), {"--autostart", "x y"}, {}, role);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(role, SingleInstance::Role::Second);
    EXPECT_EQ(received.get_future().get(), (std::vector<std::string> {"--autostart", "x y"}));

    // Once the first is gone the next start is the first again, despite the old socket file.
    first->reset();
    auto again = SingleInstance::acquire(tree.root(), {}, {}, role);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(role, SingleInstance::Role::First);
}
