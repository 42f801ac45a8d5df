/*
 * Checks how the data folder is chosen: the environment variable first, then storageRootDir in the
 * settings file, then a default drawn from the executable's side, the drives and the app data
 * folder. That default is saved as the setting, and an existing store may be moved to it. Tests
 * arrange the fixture's folders, drives and variables, resolve, and then inspect the paths and
 * JSON left behind. Others break the settings file, lock it from a child process or change it
 * through a second context. A table of layouts drives the first-start cases through one shared
 * test body.
 */
#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/file_lock.h"
#include "base/text/utf8.h"
#include "storage/storage_root.h"
#include "storage_fixture.h"
#include "support/fault_file_layer.h"
#include "support/held_child.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;
using StorageRoot = test_support::StorageFixture;

TEST_F(StorageRoot, AppDataFolderFollowsTheXdgConfigFolder)
{
    // Built anew from the machine, because the fixture's own context has its app data callback
    // replaced and would not show the real rule.
    auto context = StorageContext::from(m_machine);
    EXPECT_EQ(app_data_dir(context).value(), m_tree.path("home/.config/com.velmar.mod/rezizer-edo-vezovav"));
    EXPECT_TRUE(fs::is_directory(m_tree.path("home/.config/com.velmar.mod/rezizer-edo-vezovav")));
}

TEST_F(StorageRoot, EnvironmentVariableWinsTrimmedAndTouchesNoSettings)
{
    // Blanks at the ends go, while the one inside "env root" belongs to the path and stays.
    m_env[std::string(kStorageDirEnv)] = "  " + m_tree.path("env root").string() + " \t";
    EXPECT_EQ(resolve_storage_root(m_context).value(), m_tree.path("env root"));
    EXPECT_TRUE(fs::is_directory(m_tree.path("env root")));
    EXPECT_FALSE(fs::exists(settings_file()));

    // Blank or not valid UTF-8: ignored, the default branch runs.
    for (std::string value : {std::string(" \u3000 "), m_tree.path("bad\xff").string()}) {
        // The ideographic space U+3000 counts as blank too, and the byte 0xff cannot occur in
        // UTF-8.
        m_env[std::string(kStorageDirEnv)] = value;
        EXPECT_EQ(storage_dir_from_env(m_context), std::nullopt);
    }
}

TEST_F(StorageRoot, SettingIsReadPastByteOrderMarks)
{
    // Two marks in a row, so skipping just one would leave text that is not JSON.
    write(settings_file(), "\xef\xbb\xbf\xef\xbb\xbf{\"storageRootDir\":\"  " + m_tree.path("chosen").string() + " \"}");
    EXPECT_EQ(resolve_storage_root(m_context).value(), m_tree.path("chosen"));
    EXPECT_TRUE(fs::is_directory(m_tree.path("chosen")));
}

TEST_F(StorageRoot, UnusableSettingRunsTheDefaultAndKeepsOtherMembers)
{
    // An empty string, a number and null all count as no setting. With no drives mapped the
    // default is the app data folder, which then replaces the unusable value.
    for (std::string member : {"\"\"", "5", "null"}) {
        write(settings_file(), "{\"theme\":\"dark\",\"storageRootDir\":" + member + ",\"a\":[1]}");
        auto root = resolve_storage_root(m_context);
        ASSERT_TRUE(root.has_value()) << root.error();
        EXPECT_EQ(*root, app_data());
        auto saved = nlohmann::json::parse(read(settings_file()));
        EXPECT_EQ(saved["theme"], "dark");
        EXPECT_EQ(saved["a"], nlohmann::json::array({1}));
        EXPECT_EQ(saved["storageRootDir"], app_data().string());
    }
    // Written with its members in byte order, two-space indentation.
    EXPECT_EQ(read(settings_file()).substr(0, 16), "{\n  \"a\": [\n    1");
}

TEST_F(StorageRoot, BrokenSettingsFailAndAreNeverReplaced)
{
    write(settings_file(), "{\"theme\": \"dark\",");
    auto root = resolve_storage_root(m_context);
    ASSERT_FALSE(root.has_value());
    // The text is 17 characters long and ends with the comma, hence column 17.
    EXPECT_EQ(root.error(), "EOF while parsing a value at line 1 column 17");

    // Saving has to parse the file first to keep its other members, so it refuses here and leaves
    // the text as it was.
    auto saved = save_storage_root_setting(m_context, m_tree.path("x"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("无法解析，未保存数据目录设置"), std::string::npos) << saved.error();
    EXPECT_EQ(read(settings_file()), "{\"theme\": \"dark\",");
}

// Start-up names the settings file in front of a failure unless the text
// names it already, which only the root setting's own save does.
TEST_F(StorageRoot, AFailureTellsWhetherItsTextNamesTheSettingsFile)
{
    write(settings_file(), "{\"theme\": \"dark\",");
    auto at_read = resolve_storage_root_telling_failure(m_context);
    ASSERT_FALSE(at_read.has_value());
    EXPECT_EQ(at_read.error().kind, RootFailure::Kind::Other);
    EXPECT_EQ(at_read.error().text, "EOF while parsing a value at line 1 column 17");

    // The file breaks while the first start moves the store, after the
    // setting was read and before it is saved.
    fs::remove(settings_file());
    // A store in the app data folder and a second drive give the first start something to move,
    // and so a rename for the rule below to act on.
    write(app_data() / "mods/Game/a.pak", "a");
    drive('C');
    drive('D');
    m_exe_dir = std::nullopt;
    test::FaultFileLayer files;
    // The rule breaks the settings file at a rename and returns no error number, so what fails is
    // the later save and not the move.
    files.set_rule([this](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Rename)
            write(settings_file(), "{\"theme\": \"dark\",");
        return std::nullopt;
    });
    // Points at a local, so the context must not be used once this test body has ended.
    m_context.files = &files;
    auto at_save = resolve_storage_root_telling_failure(m_context);
    ASSERT_FALSE(at_save.has_value());
    EXPECT_EQ(at_save.error().kind, RootFailure::Kind::SettingsFileUnreadable);
    EXPECT_EQ(at_save.error().text.find(path_to_string(settings_file())), 0U) << at_save.error().text;
    EXPECT_EQ(resolve_storage_root(m_context).error(), at_read.error().text);
}

// The desktop settings' writers of another korvel hold the file's flock; the
// root setting waits for them and keeps what they wrote.
TEST_F(StorageRoot, TheRootSettingWaitsForAnotherProcessWritingTheSettings)
{
    write(settings_file(), "{}");
    test::HeldChild child([&](auto const& hold) {
        // The lock lives to the end of the lambda, so the child's write after hold() still happens
        // under it.
        FileLock lock(settings_file(), LockScope::AllProcesses, platform::posix_file_layer());
        hold();
        return write_file_atomic(settings_file(), R"({"closeToTray":true})") ? 0 : 1;
    });
    ASSERT_TRUE(child.wait_held());
    std::atomic<bool> done = false;
    std::thread ours([&] {
        EXPECT_TRUE(save_storage_root_setting(m_context, m_tree.path("root")));
        done = true;
    });
    // The child is let go once our thread is seen waiting on the lock. Released earlier, it might
    // finish before the save began, and the wait would go untested. The flag tells the helper
    // about a save that did not wait.
    EXPECT_TRUE(test::wait_for_flock_waiter(file_lock_key(settings_file()) + ".lock", [&] { return done.load(); }));
    child.release();
    ours.join();
    EXPECT_EQ(child.join(), 0);
    auto settings = nlohmann::json::parse(read(settings_file()));
    // Both members survive only if the save reads the file after it has the lock; a copy read
    // earlier would lose closeToTray.
    EXPECT_EQ(settings["closeToTray"], true);
    EXPECT_EQ(settings["storageRootDir"], m_tree.path("root").string());
}

TEST_F(StorageRoot, ExeUnderASystemFolderIsNeverAStore)
{
    m_exe_dir = "/usr/bin";
    EXPECT_EQ(exe_side_storage_dir(m_context), std::nullopt);
    // With the executable's side ruled out and no drives mapped, the app data folder is what
    // remains.
    EXPECT_EQ(preferred_storage_root(m_context).value(), app_data());
}

// Where the first resolution puts the store, for the drives and the exe-side
// folder a row sets up: the root, each file's content afterwards (moved or
// left), and what the move took away.
struct FirstRoot {
    fs::path root;
    std::vector<std::pair<fs::path, std::string>> files;
    std::vector<fs::path> gone;
};

// Declared ahead because a row's setup takes the fixture, while the fixture is parameterized on
// the row type.
class FirstResolution;
struct FirstResolutionCase {
    char const* name;
    std::function<FirstRoot(FirstResolution&)> setup;
};

// Named by its row, so the test's name stays the same from build to build.
void PrintTo(FirstResolutionCase const& row, std::ostream* out)
{
    *out << row.name;
}

// The using lines make protected fixture members public, since the setup lambdas in the table are
// not members of the class.
class FirstResolution : public test_support::StorageFixture, public ::testing::WithParamInterface<FirstResolutionCase> {
public:
    using StorageFixture::app_data;
    using StorageFixture::drive;
    using StorageFixture::m_exe_dir;
    using StorageFixture::m_tree;
    using StorageFixture::write;
};

TEST_P(FirstResolution, PicksTheStoreAndMovesItThereOnce)
{
    // Setup must run before the first resolve, which moves files and saves the setting.
    auto expected = GetParam().setup(*this);
    auto root = resolve_storage_root(m_context);
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(*root, expected.root);
    for (auto const& [path, content] : expected.files)
        EXPECT_EQ(read(path), content) << path;
    for (auto const& path : expected.gone)
        EXPECT_FALSE(fs::exists(path)) << path;
    // The chosen root is saved, which is why the second resolve below takes the settings path and
    // not the first-start path.
    EXPECT_EQ(nlohmann::json::parse(read(settings_file()))["storageRootDir"], expected.root.string());
    // The next resolution finds the setting and moves nothing again.
    EXPECT_EQ(resolve_storage_root(m_context).value(), expected.root);
}

FirstResolutionCase const kFirstResolutions[] = {
    {"ExeSideStoreOffTheSystemDriveIsTheRoot",
        [](FirstResolution& t) -> FirstRoot {
            t.m_exe_dir = t.m_tree.path("portable");
            fs::create_directories(*t.m_exe_dir);
            t.drive('D');
            // The folder beside the executable wins although drive D is mapped too.
            return {t.m_tree.path("portable/Storage"), {}, {}};
        }},
    {"FirstStartMovesTheAppDataStoreToTheFirstOtherDrive",
        [](FirstResolution& t) -> FirstRoot {
            t.write(t.app_data() / "mods/Game/a.pak", "a");
            t.write(t.app_data() / "covers/Game/cover.png", "c");
            t.write(t.app_data() / "configs/appearance.json", "{}");
            t.write(t.app_data() / "temp-mod-updates/junk", "j");
            auto c = t.drive('C');
            // A file holds the place of D's Storage folder, so D is passed over and E becomes the
            // first usable drive.
            t.write(t.drive('D') / "Storage", "a file where the folder must go");
            auto e = t.drive('E');
            t.m_exe_dir = std::nullopt;
            return {e / "Storage",
                {{e / "Storage/mods/Game/a.pak", "a"}, {e / "Storage/covers/Game/cover.png", "c"},
                    {e / "Storage/configs/appearance.json", "{}"}},
                {t.app_data() / "mods", t.app_data() / "temp-mod-updates", c / "Storage"}};
        }},
    {"OnlyTheSystemDriveLeavesTheStoreInTheAppDataFolder",
        [](FirstResolution& t) -> FirstRoot {
            // With SystemDrive unset, C counts as the system drive, so no other drive is left to
            // move to.
            t.drive('C');
            t.write(t.app_data() / "mods/Game/a.pak", "a");
            return {t.app_data(), {{t.app_data() / "mods/Game/a.pak", "a"}}, {}};
        }},
    // The exe-side folder stays, emptied of the moved folders only.
    {"ExeSideStoreOnTheSystemDriveMovesToAnotherDrive",
        [](FirstResolution& t) -> FirstRoot {
            auto c = t.drive('C');
            auto d = t.drive('D');
            // Here the executable's folder lies on the system drive, so its Storage folder is
            // where the move starts and not the root.
            t.m_exe_dir = c / "Games/Korvel";
            t.write(*t.m_exe_dir / "Storage/mods/Game/a.pak", "a");
            t.write(*t.m_exe_dir / "Storage/logs/korvel.log", "log");
            return {d / "Storage",
                {{d / "Storage/mods/Game/a.pak", "a"}, {*t.m_exe_dir / "Storage/logs/korvel.log", "log"}},
                {*t.m_exe_dir / "Storage/mods"}};
        }},
};

// The row's name becomes part of the test's name, so it must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StorageRoot, FirstResolution, ::testing::ValuesIn(kFirstResolutions),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(StorageRoot, SystemDriveComesFromTheEnvironment)
{
    auto c = drive('C');
    auto d = drive('D');
    // The value is matched without regard to case and with its colon: d: makes D the system drive,
    // so C is the first other one. Once it is erased, C is the system drive again and D is chosen.
    m_env["SystemDrive"] = "d:";
    EXPECT_EQ(preferred_storage_root(m_context).value(), c / "Storage");
    m_env.erase("SystemDrive");
    EXPECT_EQ(preferred_storage_root(m_context).value(), d / "Storage");
}

TEST_F(StorageRoot, ModsAndLogsFoldersAreCreatedUnderTheRoot)
{
    m_env[std::string(kStorageDirEnv)] = m_tree.path("root").string();
    EXPECT_EQ(storage_mods_dir(m_context).value(), m_tree.path("root/mods"));
    EXPECT_EQ(storage_logs_dir(m_context).value(), m_tree.path("root/logs"));
    EXPECT_TRUE(fs::is_directory(m_tree.path("root/logs")));
}

// A context keeps the root it resolved; a change of the setting written
// through another context, by the root setting or by the desktop settings, is
// what its next use finds.
TEST_F(StorageRoot, ASettingWrittenElsewhereIsWhatTheNextUseFinds)
{
    std::pair<char const*, std::function<Result<void>(StorageContext const&, fs::path const&)>> const writers[] = {
        {"root setting", [](StorageContext const& other, fs::path const& root) { return save_storage_root_setting(other, root); }},
        {"desktop settings", [](StorageContext const& other, fs::path const& root) -> Result<void> {
             TRY(change_desktop_shell_settings(settings_places(other),
                 [&](DesktopShellSettings& settings) { settings.storageRootDir = root.string(); }));
             return {};
         }},
    };
    for (auto const& [what, write_root] : writers) {
        auto first = m_tree.path(std::string(what) + " first");
        auto second = m_tree.path(std::string(what) + " second");
        write(settings_file(), nlohmann::json {{"storageRootDir", first.string()}}.dump());
        StorageContext context = m_context;
        // Copies of a context share this pointer, so a new one keeps the root resolved here apart
        // from m_context.
        context.resolved_root = std::make_shared<ResolvedRoot>();
        ASSERT_EQ(resolve_storage_root(context).value(), first) << what;
        // The second call runs with a root already kept and must give the same answer.
        ASSERT_EQ(resolve_storage_root(context).value(), first) << what;

        StorageContext other = m_context;
        // The writer has its own kept root, so the change can reach the first context through the
        // settings file alone.
        other.resolved_root = std::make_shared<ResolvedRoot>();
        auto written = write_root(other, second);
        ASSERT_TRUE(written) << what << ": " << written.error();
        EXPECT_EQ(resolve_storage_root(context).value(), second) << what;
        EXPECT_TRUE(fs::is_directory(second)) << what;
    }
}

TEST(StoragePaths, ComparedComponentByComponent)
{
    EXPECT_TRUE(same_path("/a/b/", "/a/b"));
    // Dot and dot-dot parts are resolved in the text of the path; these folders need not exist.
    EXPECT_TRUE(same_path("/a/./c/../b", "/a/b"));
    EXPECT_FALSE(same_path("/a/b", "/a/bc"));
    EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
    // A path counts as within itself, with or without a trailing slash.
    EXPECT_TRUE(path_within("/a/b", "/a/b/"));
    // /a/bc begins with the characters of /a/b, but its second component differs, so a plain
    // prefix test would be wrong here.
    EXPECT_FALSE(path_within("/a/bc", "/a/b"));
    // /a/b/../x comes down to /a/x before the comparison, which lies outside /a/b.
    EXPECT_FALSE(path_within("/a/b/../x", "/a/b"));
}

}
}
