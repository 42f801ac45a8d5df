#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "games/detection.h"
#include "games/known_paths.h"
#include "games/name_keys.h"
#include "games/save_dirs.h"
#include "games_fixture.h"

namespace korvel::games {

namespace fs = std::filesystem;

TEST(NameKeys, KeysAndMatching)
{
    EXPECT_EQ(game_name_key("The Witcher 3: Wild Hunt"), "thewitcher3wildhunt");
    EXPECT_EQ(game_name_key("bg3.exe"), "bg3exe");
    EXPECT_EQ(game_name_key("仙剑 奇侠传 Ⅳ"), "仙剑奇侠传ⅳ");
    EXPECT_EQ(game_name_key("巫师 ３"), "巫师３");
    EXPECT_EQ(game_name_key("!!! ..."), "");
    EXPECT_EQ(game_name_keys("Baldur's Gate 3", std::string("baldursgate3")), std::vector<std::string> {"baldursgate3"});

    EXPECT_TRUE(name_matches_keys("Fallout 4 VR", {"fallout4"}));
    EXPECT_FALSE(name_matches_keys("GTA V", {"gta"}));
    EXPECT_TRUE(name_matches_keys("GTA", {"gta"}));
    EXPECT_FALSE(name_matches_keys("", {"gta"}));
    EXPECT_FALSE(name_matches_keys("anything", {}));
}

class Detection : public test_support::GamesFixture {
protected:
    fs::path steam_root() const { return home() / ".local/share/Steam"; }
};

TEST_F(Detection, FindsGamesThroughManifestsFoldersAndBothLibraryFileForms)
{
    fs::path root = folder(steam_root() / "steamapps");
    fs::path second = folder(m_tree.path("libs/second/steamapps"));
    fs::path third = folder(m_tree.path("libs/third/steamapps"));
    // The current form lists paths in numbered blocks; labels and Windows
    // paths are not library folders here.
    write(root / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam_root().string()
            + "\"\n\t\t\"label\"\t\t\"" + m_tree.path("libs/labelled").string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"PATH\"\t\t\""
            + second.parent_path().string() + "\"\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
    folder(m_tree.path("libs/labelled/steamapps/common/Hidden"));
    file(m_tree.path("libs/labelled/steamapps/common/Hidden/hidden.exe"));
    // The older form gives the library as the value of a numbered key.
    fs::path old_root = folder(home() / ".steam/steam/steamapps");
    write(old_root / "libraryfolders.vdf", "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"" + third.parent_path().string() + "\"\n}\n");

    manifest(steam_root(), "100", "Fallout 4 VR", "Fallout4VR");
    file(root / "common/Fallout4VR/Fallout4VR.exe");
    manifest(second.parent_path(), "200", "", "Skyrim Special Edition");
    file(second / "common/Skyrim Special Edition/a/b/c/d/e/SkyrimSE.exe");
    manifest(third.parent_path(), "300", "Deep Game", "DeepGame");
    file(third / "common/DeepGame/1/2/3/4/5/6/Deep.exe");
    folder(third / "common/StardewValley");
    file(third / "common/StardewValley/Stardew Valley.exe");

    struct Case {
        std::vector<std::string> keys;
        std::string hint;
        std::optional<fs::path> executable;
        std::optional<std::string> app_id;
    };
    std::vector<Case> const cases {
        {{"fallout4"}, "Fallout4VR.exe", root / "common/Fallout4VR/Fallout4VR.exe", "100"},
        {{"fallout4"}, "bin\\FALLOUT4VR.EXE", root / "common/Fallout4VR/Fallout4VR.exe", "100"},
        {{"skyrimspecialedition"}, "skyrimse.exe", second / "common/Skyrim Special Edition/a/b/c/d/e/SkyrimSE.exe",
            "200"},
        {{"deepgame"}, "Deep.exe", std::nullopt, std::nullopt},
        {{"stardewvalley"}, "Stardew Valley.exe", third / "common/StardewValley/Stardew Valley.exe", std::nullopt},
        {{"hidden"}, "hidden.exe", std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.hint);
        auto found = detect_game_libraries(m_context, c.keys, c.hint);
        ASSERT_EQ(found.has_value(), c.executable.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->executable, *c.executable);
        EXPECT_EQ(found->platform, "Steam");
        EXPECT_EQ(found->steam_app_id, c.app_id);
    }
    EXPECT_EQ(steam_libraries(m_context), (std::vector<fs::path> {steam_root(), second.parent_path(), home() / ".steam/steam", third.parent_path()}));
}

TEST_F(Detection, AMatchingManifestWithoutTheFileGivesWayToAnotherInstall)
{
    fs::path steamapps = folder(steam_root() / "steamapps");
    manifest(steam_root(), "10", "Cool Game", "CoolGame");
    folder(steamapps / "common/CoolGame");
    manifest(steam_root(), "20", "Other Thing", "Other");
    file(steamapps / "common/Other/cool.exe");
    auto found = detect_game_libraries(m_context, {"coolgame"}, "cool.exe");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->install_dir, steamapps / "common/Other");
    EXPECT_EQ(found->steam_app_id, "20");
}

TEST_F(Detection, StartLinkedToTheSameRootIsScannedOnce)
{
    folder(steam_root() / "steamapps");
    folder(home() / ".steam");
    fs::create_directory_symlink(steam_root(), home() / ".steam/steam");
    EXPECT_EQ(steam_libraries(m_context), std::vector<fs::path> {steam_root()});
}

TEST_F(Detection, EpicManifestsWhenSteamHasNothing)
{
    fs::path data = folder(m_tree.path("programdata"));
    m_env["ProgramData"] = data.string();
    fs::path manifests = folder(data / "Epic/EpicGamesLauncher/Data/Manifests");
    fs::path install = folder(m_tree.path("epic/Hades"));
    file(install / "x64/Hades.exe");
    write(manifests / "A.item", R"({"DisplayName":"Hades","InstallLocation":")" + install.string() + R"(","LaunchExecutable":"missing/Hades.exe"})");
    write(manifests / "B.ITEM", R"({"DisplayName":"","InstallLocation":")" + install.string() + R"("})");
    write(manifests / "broken.item", "{");
    fs::path direct = folder(m_tree.path("epic/Celeste"));
    file(direct / "Celeste.exe");
    write(manifests / "C.item", R"({"DisplayName":"Celeste","InstallLocation":")" + direct.string() + R"(","LaunchExecutable":"Celeste.exe"})");

    auto hades = detect_game_libraries(m_context, {"hades"}, "hades.exe");
    ASSERT_TRUE(hades);
    EXPECT_EQ(hades->platform, "Epic");
    EXPECT_EQ(hades->executable, install / "x64/Hades.exe");
    EXPECT_EQ(hades->install_dir, install);

    auto celeste = detect_game_libraries(m_context, {"celeste"}, "whatever.exe");
    ASSERT_TRUE(celeste);
    EXPECT_EQ(celeste->executable, direct / "Celeste.exe");

    EXPECT_FALSE(detect_game_libraries(m_context, {"nothing"}, "hades.exe"));
    m_env.erase("ProgramData");
    EXPECT_FALSE(detect_game_libraries(m_context, {"hades"}, "hades.exe"));
}

class SaveFolders : public test_support::GamesFixture { };

TEST_F(SaveFolders, DefaultPathBeatsExecutableRowBeatsCommonFolders)
{
    fs::path app_data = folder(m_tree.path("appdata"));
    m_env["APPDATA"] = app_data.string();
    fs::path preset = folder(m_tree.path("preset/saves"));
    fs::path row = folder(app_data / "EldenRing");
    fs::path common = folder(home() / "Documents/eldenring/saves");
    std::vector<std::string> keys {"eldenring"};
    std::optional<std::string> hint = "Game\\eldenring.exe";

    EXPECT_EQ(known_game_save_dirs(m_context, keys, "  " + preset.string() + " ", hint), preset);
    EXPECT_EQ(known_game_save_dirs(m_context, keys, m_tree.path("nope").string(), hint), row);
    EXPECT_EQ(known_game_save_dirs(m_context, keys, std::nullopt, std::nullopt), common);
    fs::remove_all(common);
    file(common);
    EXPECT_EQ(known_game_save_dirs(m_context, keys, std::nullopt, std::nullopt), home() / "Documents/eldenring");
    EXPECT_EQ(known_game_save_dirs(m_context, {}, std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(SaveFolders, CommonFoldersMatchNamesIgnoringCase)
{
    fs::path app_data = folder(m_tree.path("appdata"));
    m_env["APPDATA"] = app_data.string();
    fs::path stardew = folder(app_data / "StardewValley");
    EXPECT_EQ(known_game_save_dirs(m_context, {"stardewvalley"}, std::nullopt, std::nullopt), stardew);
}

TEST_F(SaveFolders, ExpandsReferencesAndTilde)
{
    m_env["APPDATA"] = "/r/appdata";
    m_env["MyVar"] = "/my";
    auto bases = host_save_bases(m_context);
    std::string h = home().string();
    struct Case {
        std::string text;
        std::string expanded;
    };
    std::vector<Case> const cases {
        {"%AppData%\\Foo", "/r/appdata\\Foo"},
        {"%MyVar%\\x", "/my\\x"},
        {"%MYVAR%\\x", "%MYVAR%\\x"},
        {"%UNSETVAR%\\Saves", "%UNSETVAR%\\Saves"},
        {"%documents%/a", h + "/Documents/a"},
        {"%SavedGames%", h + "/Saved Games"},
        {"%LOCALAPPDATA%", "%LOCALAPPDATA%"},
        {"50%", "50%"},
        {"a%b", "a%b"},
        {"%%", "%%"},
        {"~/Games/Saves", h + "/Games/Saves"},
        {"~", "~"},
        {"~x", "~x"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(expand_save_path(m_context, bases, c.text), c.expanded) << c.text;
}

TEST_F(SaveFolders, KnownPathsFindTheSaveFolderInsideTheProtonPrefix)
{
    fs::path steamapps = folder(home() / ".local/share/Steam/steamapps");
    manifest(home() / ".local/share/Steam", "1245620", "ELDEN RING", "ELDEN RING");
    file(steamapps / "common/ELDEN RING/Game/eldenring.exe");
    fs::path user = steamapps / "compatdata/1245620/pfx/drive_c/users/steamuser";
    fs::path saves = folder(user / "AppData/Roaming/EldenRing");

    model::DetectKnownGamePathsInput input {"Elden Ring", std::nullopt, std::string(" eldenring.exe "), std::nullopt};
    auto answer = detect_known_game_paths(m_context, input);
    EXPECT_EQ(answer.game_path, path_to_string(steamapps / "common/ELDEN RING/Game/eldenring.exe"));
    EXPECT_EQ(answer.install_dir, path_to_string(steamapps / "common/ELDEN RING"));
    EXPECT_EQ(answer.launch_level, 2u);
    EXPECT_EQ(answer.platform, "Steam");
    EXPECT_EQ(answer.saves_dir, path_to_string(saves));
    EXPECT_EQ(answer.messages, (std::vector<std::string> {"已从 Steam 平台库定位游戏启动程序。", "已定位现有存档目录。"}));
}

TEST_F(SaveFolders, KnownPathsWithoutHintOrWithoutFinding)
{
    fs::path saves = folder(home() / "Documents/hades");
    model::DetectKnownGamePathsInput input {"Hades", std::nullopt, std::string("   "), std::nullopt};
    auto answer = detect_known_game_paths(m_context, input);
    EXPECT_EQ(answer.game_path, std::nullopt);
    EXPECT_EQ(answer.launch_level, std::nullopt);
    EXPECT_EQ(answer.platform, std::nullopt);
    EXPECT_EQ(answer.saves_dir, path_to_string(saves));
    EXPECT_EQ(answer.messages,
        (std::vector<std::string> {"请先填写运行程序 EXE，或继续手动选择游戏路径。", "已定位现有存档目录。"}));

    input.executable_hint = "Hades.exe";
    input.name = "Nothing Here";
    answer = detect_known_game_paths(m_context, input);
    EXPECT_EQ(answer.messages, (std::vector<std::string> {"未在已登记的 Steam 或 Epic 平台库中找到该游戏，已保留手动填写入口。", "未找到现有存档目录，可继续手动选择。"}));
}

}
