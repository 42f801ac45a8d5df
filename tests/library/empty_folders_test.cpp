#include "library/empty_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deploy/pure_baseline.h"
#include "model/baseline_manifest.h"
#include "platform/file_layer.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/fault_file_layer.h"
#include "support/log_capture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

class EmptyFolders : public storage::test_support::StorageFixture {
public:
    fs::path root() const { return m_tree.path("root"); }
    std::string at(std::string const& relative) const { return (root() / relative).string(); }
    void folder(std::string const& relative) const { fs::create_directories(root() / relative); }
    void file(std::string const& relative) const { m_tree.write((root() / relative).string(), "x"); }

    std::vector<std::string> scan(std::string const& text, FolderLister const& list = platform::list_folder)
    {
        auto found = scan_empty_folders(text, list);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::vector<std::string> {};
    }
};

TEST_F(EmptyFolders, OnlyTheTopOfEachEmptyTreeIsListed)
{
    struct Case {
        std::string name;
        std::function<void(EmptyFolders&)> build;
        std::vector<std::string> expected; // relative to the root
    };
    std::vector<Case> const cases = {
        {"an empty root lists nothing", [](auto&) {}, {}},
        {"a empty, b holds c and a file",
            [](auto& t) {
                t.folder("a");
                t.folder("b/c");
                t.file("b/f.txt");
            },
            {"a", "b/c"}},
        {"a chain of three lists its outermost", [](auto& t) { t.folder("x/y/z"); }, {"x"}},
        {"a file in the outermost lists the middle",
            [](auto& t) {
                t.folder("x/y/z");
                t.file("x/f.txt");
            },
            {"x/y"}},
        {"a folder holding only empty folders is listed once",
            [](auto& t) {
                t.folder("p/q");
                t.folder("p/r/s");
                t.file("keep.txt");
            },
            {"p"}},
    };
    for (auto const& c : cases) {
        fs::remove_all(root());
        folder("");
        c.build(*this);
        std::vector<std::string> expected;
        for (auto const& relative : c.expected)
            expected.push_back(at(relative));
        EXPECT_EQ(scan(root().string()), expected) << c.name;
    }
}

TEST_F(EmptyFolders, ALinkIsContentAndIsNeverEntered)
{
    folder("target/deep"); // empty, and lies beside the folders that link to it
    folder("holder");
    fs::create_directory_symlink(root() / "target", root() / "holder/to-empty");
    folder("file-link");
    file("plain.txt");
    fs::create_symlink(root() / "plain.txt", root() / "file-link/to-file");
    folder("dangling");
    fs::create_symlink(root() / "nowhere", root() / "dangling/gone");

    EXPECT_EQ(scan(root().string()), std::vector<std::string> {at("target")});
    EXPECT_FALSE(is_dir_tree_empty(root() / "holder").value());
    EXPECT_TRUE(is_dir_tree_empty(root() / "target").value());

    // A root that is itself a link is followed; the links below it are not.
    fs::create_directory_symlink(root(), m_tree.path("root-link"));
    EXPECT_EQ(scan(m_tree.path("root-link").string()),
        std::vector<std::string> {(m_tree.path("root-link") / "target").string()});
}

TEST_F(EmptyFolders, PathsKeepTheRootsTextAndTheNativeSeparator)
{
    folder("a/b");
    EXPECT_EQ(scan(root().string() + "/"), std::vector<std::string> {root().string() + "/a"});
    EXPECT_EQ(scan(m_tree.root().string() + "//root"), std::vector<std::string> {m_tree.root().string() + "//root/a"});
}

TEST_F(EmptyFolders, TheRootMustBeAnExistingFolder)
{
    file("f.txt");
    EXPECT_EQ(scan_empty_folders(at("f.txt")).error(), "路径不是目录。");
    EXPECT_EQ(scan_empty_folders(at("missing")).error(), "路径不存在。");
    EXPECT_EQ(scan_empty_folders("").error(), "路径不存在。");
}

// Root can read every folder, so the denial comes from a lister that refuses
// one folder as the system would.
TEST_F(EmptyFolders, OneUnreadableFolderFailsTheWholeScan)
{
    folder("a/sealed/inner");
    folder("b");
    file("a/f.txt");
    auto const sealed = root() / "a/sealed";
    std::vector<fs::path> listed;
    FolderLister refusing = [&](fs::path const& path) -> Result<std::vector<platform::ListedEntry>> {
        listed.push_back(path);
        if (path == sealed)
            return fail_text(os_error_text(EACCES));
        return platform::list_folder(path);
    };
    auto found = scan_empty_folders(root().string(), refusing);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Permission denied (os error 13)");
    EXPECT_EQ(is_dir_tree_empty(sealed, refusing).error(), "Permission denied (os error 13)");

    // The refusal of a folder below a game's root fails the game scan as well.
    auto game = scan_game_empty_folders_impl({root().string()}, refusing);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error(), "Permission denied (os error 13)");

    // One listing per folder: the pass is bottom-up, never a walk per level.
    listed.clear();
    fs::remove_all(sealed);
    folder("a/s/t/u");
    EXPECT_EQ(scan(root().string(), refusing), (std::vector<std::string> {at("a/s"), at("b")}));
    std::ranges::sort(listed);
    EXPECT_EQ(std::ranges::adjacent_find(listed), listed.end());
    EXPECT_EQ(listed.size(), 6u);
}

TEST_F(EmptyFolders, RemovalGoesDeepestFirstAndSkipsWhatHoldsAnything)
{
    auto& files = platform::posix_file_layer();
    for (auto order : {std::vector<std::string> {"p", "p/c"}, std::vector<std::string> {"p/c", "p"}}) {
        folder("p/c");
        std::vector<fs::path> list;
        for (auto const& relative : order)
            list.push_back(root() / relative);
        ASSERT_TRUE(remove_empty_dirs(files, list));
        EXPECT_FALSE(fs::exists(root() / "p")) << order.front();
    }

    folder("full");
    file("full/f.txt");
    folder("empty");
    ASSERT_TRUE(remove_empty_dirs(files, {root() / "full", root() / "missing", root() / "empty"}));
    EXPECT_TRUE(fs::exists(root() / "full/f.txt"));
    EXPECT_FALSE(fs::exists(root() / "empty"));
}

TEST_F(EmptyFolders, DeletionCountsWhatItRemovedAndWhatGainedContent)
{
    auto& files = platform::posix_file_layer();
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        std::string message;
    };
    folder("empty/inner");
    folder("grew");
    file("grew/new.txt");
    folder("twice");
    file("a-file");
    test::LogCapture logs;
    std::vector<Case> const cases = {
        {"none", {}, "已清理 0 个空文件夹。"},
        {"gone, grew, empty", {at("gone"), at("grew"), at("empty")}, "已清理 1 个空文件夹，1 项失败。"},
        {"a path twice", {at("twice"), at("twice"), at("a-file")}, "已清理 1 个空文件夹。"},
    };
    for (auto const& c : cases) {
        auto answer = delete_empty_folders(files, c.paths);
        EXPECT_EQ(answer.message, c.message) << c.name;
        EXPECT_EQ(answer.path, std::nullopt) << c.name;
    }
    EXPECT_FALSE(fs::exists(root() / "empty"));
    EXPECT_EQ(m_tree.read(at("grew/new.txt")), "x");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "empty folder not removed: path=" + at("grew")));
}

// A file that arrives after the check and before the folder goes is kept:
// the removal is an rmdir and fails.
TEST_F(EmptyFolders, AFileCreatedBeforeTheRemovalIsNeverDeleted)
{
    folder("late/inner");
    test::FaultFileLayer files;
    bool planted = false;
    files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Rmdir && call.path == root() / "late" && !planted) {
            planted = true;
            file("late/arrived.txt");
        }
        return std::nullopt;
    });
    auto answer = delete_empty_folders(files, {at("late")});
    EXPECT_EQ(answer.message, "已清理 0 个空文件夹，1 项失败。");
    EXPECT_EQ(m_tree.read(at("late/arrived.txt")), "x");
    EXPECT_FALSE(fs::exists(root() / "late/inner"));
}

TEST_F(EmptyFolders, EachGameFolderIsScannedOnceFromItsHighestCandidate)
{
    folder("game/Data/Textures/empty");
    folder("game/Data/Sounds");
    file("game/Data/Textures/t.dds");
    folder("other/e");
    file("a-file");
    fs::create_directory_symlink(root() / "other", root() / "other-link");
    std::map<fs::path, int> listings;
    FolderLister counting = [&](fs::path const& path) {
        ++listings[path];
        return platform::list_folder(path);
    };
    auto found = scan_game_empty_folders_impl({at("game/Data/Textures"), at("game"), at("game/"), at("a-file"),
                                                  at("missing"), at("other-link")},
        counting);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> {at("game/Data/Sounds"), at("game/Data/Textures/empty"), at("other-link/e")}));
    for (auto const& [path, count] : listings)
        EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(retain_existing_paths({at("a-file"), at("game"), at("missing"), at("other-link")}),
        (std::vector<std::string> {at("game"), at("other-link")}));

    for (auto const& none : {std::vector<std::string> {}, std::vector<std::string> {at("a-file"), at("missing")}})
        EXPECT_EQ(scan_game_empty_folders_impl(none).error(), "当前游戏没有可扫描的安装目录或自定义 MOD 目录。");
}

// The game's candidates: its install folder, the absolute targets of its
// rules (a drive-letter text is not absolute here, a relative one names no
// folder) and the absolute install targets of its mods' records. Offered are
// only the empty folders an enable made: never one the game shipped, and
// inside one, only the topmost made below it.
TEST_F(EmptyFolders, AGameIsScannedBelowItsInstallFolderAndItsAbsoluteTargets)
{
    auto write_game = [&](std::optional<std::string> install_dir) {
        nlohmann::ordered_json g {{"id", "g1"}, {"name", "Bar"}, {"launcherHint", ""}, {"launchLevel", 0},
            {"modStorageKey", nullptr}, {"modManagementMode", "qv_legacy"}, {"executableHint", ""},
            {"defaultModPath", nullptr}, {"defaultSavePath", nullptr}, {"description", ""}, {"notes", ""},
            {"installDir", install_dir ? nlohmann::ordered_json(*install_dir) : nlohmann::ordered_json()},
            {"modsDir", at("mods")}, {"savesDir", nullptr}, {"coverImagePath", nullptr},
            {"modOrder", nlohmann::json::array()}};
        write(app_data() / "user_games.json", nlohmann::ordered_json {{"games", {g}}}.dump());
    };
    write_game(at("game"));
    nlohmann::json rules {{"games",
        {{"g1",
            {{"folderRules",
                 {{{"id", "r1"}, {"folderName", "A"}, {"targetDir", at("game/Data")}},
                     {{"id", "r2"}, {"folderName", "B"}, {"targetDir", at("rule-target")}},
                     {{"id", "r3"}, {"folderName", "C"}, {"targetDir", "D:/Mods/Target"}},
                     {{"id", "r4"}, {"folderName", "D"}, {"targetDir", "Data"}}}},
                {"folderRulesUserSet", true}}}}}};
    write(app_data() / "import-rules.json", rules.dump());
    folder("game/Data/empty");
    folder("game/Data/made");
    folder("game/Data/shipped/inner/deeper");
    folder("game/Data/shipped/other");
    file("game/Data/keep.txt");
    folder("rule-target/r");
    folder("rule-target/shipped");
    folder("mod-target/m");
    folder("mods");
    folder("not-a-candidate/e");
    {
        auto db = storage::open_sidecar_db(root() / "mods").value();
        model::SidecarModMetadata absolute;
        absolute.install_path_type = "absolute";
        absolute.install_target_dir = at("mod-target");
        absolute.created_dirs = {at("mod-target/m"), at("not-a-candidate/e")};
        ASSERT_TRUE(storage::upsert_sidecar(*db, "M", absolute));
        model::SidecarModMetadata plain;
        plain.created_dirs = {at("game/Data/made"), at("game/Data/shipped/inner"),
            at("game/Data/shipped/inner/deeper"), at("game/Data/gone"), at("rule-target/r")};
        ASSERT_TRUE(storage::upsert_sidecar(*db, "plain", plain));
    }
    file("mods/M");
    file("mods/plain");
    fs::create_directories(root() / "mods/empty-in-library");

    auto found = scan_game_empty_folders(m_context, "g1");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> {at("game/Data/made"), at("game/Data/shipped/inner"), at("mod-target/m"), at("rule-target/r")}));

    // No install folder, and the rules' and the mod's targets are gone.
    for (auto const& gone : {"rule-target", "mod-target", "game"})
        fs::remove_all(root() / gone);
    write_game(std::nullopt);
    EXPECT_EQ(scan_game_empty_folders(m_context, "g1").error(), "当前游戏没有可扫描的安装目录或自定义 MOD 目录。");
    EXPECT_EQ(scan_game_empty_folders(m_context, "nobody").error(), "未找到对应的游戏。");
}

// The folders a game shipped (its baseline saw them) are the game's even when
// empty: the scan never offers them, nor a folder that holds one.
TEST_F(EmptyFolders, TheGamesOwnEmptyFoldersAreNeverOffered)
{
    nlohmann::ordered_json g {{"id", "g1"}, {"name", "Bar"}, {"launcherHint", ""}, {"launchLevel", 0},
        {"modStorageKey", nullptr}, {"modManagementMode", "qv_legacy"}, {"executableHint", ""},
        {"defaultModPath", nullptr}, {"defaultSavePath", nullptr}, {"description", ""}, {"notes", ""},
        {"installDir", at("game")}, {"modsDir", nullptr}, {"savesDir", nullptr}, {"coverImagePath", nullptr},
        {"modOrder", nlohmann::json::array()}};
    write(app_data() / "user_games.json", nlohmann::ordered_json {{"games", {g}}}.dump());
    auto baseline = deploy::pure_baseline_dir(m_context, "g1");
    ASSERT_TRUE(baseline) << baseline.error();
    model::PureBaselineManifest manifest;
    manifest.game_id = "g1";
    manifest.rules = {{"a", "Data", "snapshot", true, "snapshots/001"}, {"b", "Cache", "empty", true, std::nullopt}};
    write(*baseline / "baseline.json", model::write_pure_baseline_manifest(manifest));
    fs::create_directories(*baseline / "snapshots/001/Shipped");
    fs::create_directories(*baseline / "snapshots/001/Full/Emptied");
    write(*baseline / "snapshots/001/Full/x.txt", "x");

    folder("game/Data/Shipped");
    folder("game/Data/Full/Emptied");
    folder("game/Data/UserMade");
    file("game/Data/keep.txt");
    folder("game/Cache");
    auto found = scan_game_empty_folders(m_context, "g1");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> {at("game/Data/UserMade")}));
}
}
}
