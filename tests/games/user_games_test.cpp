/*
 * Follows a game's registration from adding through editing and setting paths to removal, with the
 * derivation of an install root from an executable path and the choice of the mods folder beside
 * it. The tests call the game functions on one temporary tree and compare the answers with the
 * state these share: user_games.json, the per-game records in configs, import-rules.json and the
 * folders under the storage root. Refused calls are also checked for what they leave behind. Steps
 * within a test build on the records of earlier steps, so their order matters.
 */
#include <regex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/text/utf8.h"
#include "games/import_rules.h"
#include "games/managed_mods.h"
#include "games/user_games.h"
#include "games_fixture.h"
#include "model/codecs.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "support/log_capture.h"

namespace korvel::games {

namespace fs = std::filesystem;

class UserGames : public test_support::GamesFixture {
protected:
    UserGames()
    {
        // Set in the constructor, so the storage root is settled before a test body makes its
        // first call.
        m_env[std::string(storage::kStorageDirEnv)] = root().string();
        folder(root());
    }
    fs::path root() const { return m_tree.path("root"); }
    // Each call is a load of the registry, and a load takes in the records in configs; a record
    // left behind by mistake can therefore show up here as an extra game.
    std::vector<model::UserGame> games() { return storage::load_user_games(m_context).value(); }
    model::AddUserGameInput named(std::string name)
    {
        model::AddUserGameInput input;
        input.name = std::move(name);
        return input;
    }
    // A failed add is reported without ending the test, and an empty view is returned, so callers
    // never read the value of a failed result.
    model::GameView add(model::AddUserGameInput const& input)
    {
        auto view = add_user_game(m_context, input, with_mod_details());
        EXPECT_TRUE(view) << view.error();
        return view.value_or(model::GameView {});
    }
    fs::path configs() const { return app_data() / "configs"; }
    // Only the id is set. An update leaves unset fields as they are, so a test names just what it
    // changes.
    static model::UpdateUserGameInput edit(std::string id)
    {
        model::UpdateUserGameInput input;
        input.game_id = std::move(id);
        return input;
    }
    // Unset fields do not mean the same here as in `edit`: saving such an input clears the install
    // and saves folders, while the executable hint stays.
    static GamePathsInput paths_of(std::string id)
    {
        GamePathsInput input;
        input.game_id = std::move(id);
        return input;
    }
    // The view's fields named in `expected`, as the page reads them, and no others.
    static void expect_fields(model::GameView const& view, nlohmann::json const& expected)
    {
        // Going through the written JSON checks the key names too, and tells a key with a null
        // value from a key that is missing: an expected nullptr matches only the former.
        auto written = json::parse(json::write_compact(view));
        ASSERT_TRUE(written) << written.error();
        for (auto const& [key, value] : expected.items())
            EXPECT_EQ(written->contains(key) ? (*written)[key] : nlohmann::json("<absent>"), value) << key;
    }
};

// The launch level counts the path parts taken off the end to reach the root. Level 3 on
// /D/Games/X/bin/x64/game.exe takes off game.exe, x64 and bin, leaving /D/Games/X, and the parts
// taken off form the hint. Zero and no level act as 1. That path has six parts, so 6 still gives
// "/" and 7 is refused.
TEST(ExeSetup, DerivedFromThePathAndLaunchLevel)
{
    struct Case {
        std::string path;
        std::optional<std::uint32_t> level;
        std::string root, hint, error;
    };
    // The suffix is compared without regard to case and only the last one counts, so game.exe.bak
    // is refused. A name with no suffix passes, but one that starts with a dot does not.
    std::vector<Case> const cases {
        {"/D/Games/X/bin/x64/game.exe", 3, "/D/Games/X", "bin/x64/game.exe", ""},
        {" /D/Games/X/bin/x64/game.exe ", 1, "/D/Games/X/bin/x64", "game.exe", ""},
        {"/D/Games/X/bin/x64/game.exe", 0, "/D/Games/X/bin/x64", "game.exe", ""},
        {"/D/Games/X/bin/x64/game.exe", std::nullopt, "/D/Games/X/bin/x64", "game.exe", ""},
        {"/D/Games/X/bin/x64/game.exe", 6, "/", "D/Games/X/bin/x64/game.exe", ""},
        {"/D/Games/X/bin/x64/game.exe", 7, "", "", "启动层级超出游戏路径范围。"},
        {"/game.exe", 2, "", "", "启动层级超出游戏路径范围。"},
        {"/D/Games/X/game.EXE", 1, "/D/Games/X", "game.EXE", ""},
        {"/D/Games/X/game.bat", 1, "", "", "启动程序必须是 exe 文件。"},
        {"/D/Games/X/game.exe.bak", 1, "", "", "启动程序必须是 exe 文件。"},
        {"/D/Games/X/.game", 1, "", "", "启动程序必须是 exe 文件。"},
        // Native launchers start directly here, as the page accepts them.
        {"/D/Games/X/game", 1, "/D/Games/X", "game", ""},
        {"/D/Games/X/bin/start.sh", 2, "/D/Games/X", "bin/start.sh", ""},
        {"/D/Games/X/Game.x86_64", 1, "/D/Games/X", "Game.x86_64", ""},
        {"/D/Games/X/Game.AppImage", 1, "/D/Games/X", "Game.AppImage", ""},
        {" 　", 1, "", "", "游戏路径不能为空。"},
    };
    for (auto const& c : cases) {
        // TextOnly judges the path as text, so none of these files has to exist.
        auto setup = derive_exe_setup(c.path, c.level, ExeCheck::TextOnly);
        if (!c.error.empty()) {
            EXPECT_EQ(setup.error(), c.error) << c.path;
            continue;
        }
        ASSERT_TRUE(setup) << setup.error();
        EXPECT_EQ(setup->root, fs::path(c.root));
        EXPECT_EQ(setup->hint, c.hint);
    }
    // With OnDisk the same kind of path is refused when no file is there.
    EXPECT_EQ(derive_exe_setup("/nowhere/game.exe", 1, ExeCheck::OnDisk).error(), "游戏路径必须精确到存在的 exe 文件。");
}

TEST_F(UserGames, AddChecksTheNameFirstAndTheExecutable)
{
    // With an unreadable registry the order of the checks shows: the blank name is answered before
    // the registry is read, while a good name gets as far as the parse error. The ideographic
    // space counts as blank.
    write(app_data() / "user_games.json", "{ broken");
    EXPECT_EQ(add_user_game(m_context, named(" \u3000 "), with_mod_details()).error(), "游戏名称不能为空。");
    EXPECT_NE(add_user_game(m_context, named("Game"), with_mod_details()).error().find("at line"), std::string::npos);
    fs::remove(app_data() / "user_games.json");

    fs::path exe = file(m_tree.path("games/X/bin/GAME.EXE"));
    folder(m_tree.path("games/X/bin/x64"));
    auto input = named("Game");
    input.game_path = exe.string();
    // The hint must be the bare file name with its suffix: neither a folder in front nor a missing
    // .exe is accepted.
    input.executable_hint = "bin/game.exe";
    EXPECT_EQ(add_user_game(m_context, input, with_mod_details()).error(), "启动程序名称必须与 exe 文件名一致：GAME.EXE");
    input.executable_hint = "game";
    EXPECT_EQ(add_user_game(m_context, input, with_mod_details()).error(), "启动程序名称必须与 exe 文件名一致：GAME.EXE");
    // This folder exists, yet a file is required. The hint is still the wrong "game", so the
    // answer also shows that the path is checked before the hint.
    input.game_path = m_tree.path("games/X/bin/x64").string();
    EXPECT_EQ(add_user_game(m_context, input, with_mod_details()).error(), "游戏路径必须精确到存在的 exe 文件。");
    EXPECT_TRUE(games().empty());

    input.game_path = exe.string();
    // Spaces around the hint and the case of its letters do not matter in the comparison with
    // GAME.EXE.
    input.executable_hint = " game.exe ";
    input.launch_level = 2;
    input.install_dir = "/ignored";
    // Level 2 takes off GAME.EXE and bin, so the root is games/X. The hint keeps the spelling of
    // the path, not the lower case that was typed, and the given install folder loses to the
    // derived one.
    expect_fields(add(input), {{"installDir", path_to_string(m_tree.path("games/X"))}, {"executableHint", "bin/GAME.EXE"}, {"executablePath", path_to_string(exe)}, {"launchLevel", 2}});
}

TEST_F(UserGames, AddGivesIdsFoldersRulesAndRecords)
{
    auto keyed = named("  Elden Ring ");
    // The id comes from the storage key in lower case without the space. When it is taken, a
    // number is added to the id only: the key stays "eldenring", so all three games share the
    // record eldenring.json, and with their one name they share a mods folder too.
    keyed.mod_storage_key = "Elden Ring";
    EXPECT_EQ(add(keyed).id, "eldenring");
    EXPECT_EQ(add(keyed).id, "eldenring-2");
    auto third = add(keyed);
    EXPECT_EQ(third.id, "eldenring-3");
    EXPECT_EQ(third.mod_storage_key, "eldenring");
    EXPECT_EQ(third.mods_dir, path_to_string(root() / "mods/Elden Ring"));
    EXPECT_TRUE(fs::exists(configs() / "eldenring.json"));
    // No rules were given, so adding must not create the rules file.
    EXPECT_FALSE(fs::exists(app_data() / "import-rules.json"));

    auto own = named("Own");
    own.mods_dir = m_tree.path("my mods").string();
    model::ImportInstallRules rules;
    // The targets differ only in their separators and a trailing slash. The default mod path comes
    // out with forward slashes, and both rules are kept.
    rules.folder_rules = {{"", "plugins", "BepInEx\\plugins", "relative"}, {"", "patchers", "BepInEx/plugins/", ""}};
    own.import_rules = rules;
    auto view = add(own);
    // Without a storage key the id is made of digits and four hex characters, so only its form can
    // be checked.
    EXPECT_TRUE(std::regex_match(view.id, std::regex("game-[0-9]+-[0-9a-f]{4}")));
    EXPECT_EQ(view.mods_dir, m_tree.path("my mods").string());
    EXPECT_TRUE(fs::is_directory(m_tree.path("my mods")));
    // The folder named after the game is made even though the game uses a mods folder of its own.
    EXPECT_TRUE(fs::is_directory(root() / "mods/Own"));
    EXPECT_EQ(view.default_mod_path, "BepInEx/plugins");
    EXPECT_EQ(storage::get_import_rules(m_context, view.id)->folder_rules.size(), 2u);
    EXPECT_NE(read(configs() / (view.id + ".json")).find("\"displayName\": \"Own\""), std::string::npos);

    // A mods folder of its own does not excuse a bad name, since the name is still used for a
    // folder under the root.
    auto bad = named("a: b");
    bad.mods_dir = m_tree.path("elsewhere").string();
    EXPECT_EQ(add_user_game(m_context, bad, with_mod_details()).error(), "文件名包含 Windows 不允许的字符。");
    // Three keyed games and Own; the refused one left no entry.
    EXPECT_EQ(games().size(), 4u);
}

TEST_F(UserGames, AddFindsTheCoverAndNeverLogsADataText)
{
    fs::path library = m_tree.path("lib");
    // Ties app 620 to the folder Foo. With no cover given, adding gets from the install folder to
    // the app number and from there to the cached header.jpg.
    manifest(library, "620", "Foo", "Foo");
    fs::path install = folder(library / "steamapps/common/Foo");
    fs::path cached = file(library / "appcache/librarycache/620/header.jpg");
    auto input = named("Foo");
    input.install_dir = install.string();
    EXPECT_EQ(add(input).cover_image_path, path_to_string(cached));

    // Starts after the first add, so the log holds only what the data URL causes.
    test::LogCapture logs;
    // The payload has 12 + 2988 = 3000 characters and "data:image/png;base64," has 22, which gives
    // the 3022 bytes that the log names in place of the text.
    std::string payload = "iVBORw0KGgoA" + std::string(2988, 'A');
    auto data = named("Bar");
    data.cover_image_path = "data:image/png;base64," + payload;
    auto view = add(data);
    ASSERT_TRUE(view.cover_image_path);
    EXPECT_EQ(fs::path(*view.cover_image_path).filename(), "cover.png");
    EXPECT_EQ(logs.text().find(payload), std::string::npos);
    EXPECT_NE(logs.text().find("cover_image_path=Some(\"data URL (3022 bytes)\")"), std::string::npos);
}

TEST_F(UserGames, AFailedAddTakesItsRegistrationBack)
{
    folder(app_data());
    // A plain file stands where the folder for per-game records belongs, so the record cannot be
    // written and the add has to fail.
    file(configs(), "not a folder");
    auto input = named("Game");
    input.mod_storage_key = "game";
    input.import_rules = model::ImportInstallRules {};
    input.import_rules->extension_rules = {{"", "pak", "", ""}};
    EXPECT_FALSE(add_user_game(m_context, input, with_mod_details()));
    EXPECT_TRUE(games().empty());
    EXPECT_FALSE(storage::load_import_rules_file(m_context)->games.contains("game"));
    fs::remove(configs());
    // The same input now gets the id "game" and not "game-2", which shows that the failed add left
    // no id taken.
    EXPECT_EQ(add(input).id, "game");
    EXPECT_EQ(games().size(), 1u);

    // The view of a mods folder with a damaged update record cannot be built,
    // after the per-game record was written: that record goes again (or gets
    // back what another game of the same storage key had written), since every
    // load of the registry takes such records in.
    auto const before = read(configs() / "game.json");
    fs::path damaged = folder(m_tree.path("damaged-mods"));
    write(damaged / "misc/Update.json", "{ not json");
    // "game" shares its record with the game already listed, so the old content must come back;
    // "solo" had no record, so its file must be gone.
    for (std::string key : {"game", "solo"}) {
        SCOPED_TRACE(key);
        auto again = named(key == "game" ? "Game Two" : "Solo");
        again.mod_storage_key = key;
        again.mods_dir = damaged.string();
        EXPECT_FALSE(add_user_game(m_context, again, with_mod_details()));
        EXPECT_EQ(games().size(), 1u);
    }
    EXPECT_EQ(read(configs() / "game.json"), before);
    EXPECT_FALSE(fs::exists(configs() / "solo.json"));
}

TEST_F(UserGames, UpdateAppliesOnlyTheGivenFields)
{
    auto start = named("Game");
    start.description = "desc";
    start.cover_image_path = file(m_tree.path("pic.png"), kPngHead).string();
    auto id = add(start).id;
    // Taken away to show that an update writes the per-game record again, even when it changes no
    // field.
    fs::remove(configs() / (id + ".json"));

    auto only = edit(id);
    auto same = update_user_game(m_context, only, with_mod_details());
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->description, "desc");
    EXPECT_TRUE(same->cover_image_path);
    EXPECT_TRUE(fs::exists(configs() / (id + ".json")));

    auto blank = edit(id);
    blank.name = "   ";
    // Rules are sent along with the bad name so that the missing import-rules.json below proves
    // the name is checked before anything is stored.
    blank.import_rules = model::ImportInstallRules {};
    EXPECT_EQ(update_user_game(m_context, blank, with_mod_details()).error(), "游戏名称不能为空。");
    // Refused as adding refuses it: the next load names the game's folder after it.
    for (std::string name : {std::string("Bad:Name"), std::string("Bad\0Name", 8)}) {
        auto unusable = edit(id);
        unusable.name = name;
        unusable.import_rules = model::ImportInstallRules {};
        EXPECT_EQ(update_user_game(m_context, unusable, with_mod_details()).error(), "文件名包含 Windows 不允许的字符。");
    }
    EXPECT_EQ(games()[0].name, "Game");
    EXPECT_FALSE(fs::exists(app_data() / "import-rules.json"));

    auto change = edit(id);
    // Lower case, with spaces and punctuation dropped, makes this "mygame". The id stays as it
    // was, since only adding derives an id.
    change.mod_storage_key = " My Game! ";
    // A mode that is not known is stored as qv_legacy instead of being refused.
    change.mod_management_mode = "whatever";
    // Blank text clears a field, but not in one way for all: the hint becomes an empty string,
    // while the default save path and the cover become null.
    change.executable_hint = "  ";
    change.default_save_path = "  ";
    change.saves_dir = " /saves ";
    change.import_rules = model::ImportInstallRules {};
    change.import_rules->folder_rules = {{"", "plugins", "BepInEx\\plugins", "relative"}};
    change.cover_image_path = " ";
    auto view = update_user_game(m_context, change, with_mod_details());
    ASSERT_TRUE(view) << view.error();
    expect_fields(*view, {{"modStorageKey", "mygame"}, {"id", id}, {"executableHint", ""}, {"defaultSavePath", nullptr}, {"savesDir", "/saves"}, {"defaultModPath", "BepInEx/plugins"}, {"coverImagePath", nullptr}});
    // Clearing the cover deletes the game's covers folder as well as the field.
    EXPECT_FALSE(fs::exists(root() / "covers" / id));
    EXPECT_EQ(games()[0].mod_management_mode, "qv_legacy");

    auto keep_path = edit(id);
    // A default path that is given, even a blank one, wins over the path the rules would supply;
    // in the update before, it was unset and came from the folder rule.
    keep_path.default_mod_path = " ";
    keep_path.import_rules = change.import_rules;
    // Nothing of this key is left after the clean-up, so it is stored as no key at all.
    keep_path.mod_storage_key = " -- ";
    view = update_user_game(m_context, keep_path, with_mod_details());
    ASSERT_TRUE(view) << view.error();
    expect_fields(*view, {{"defaultModPath", nullptr}, {"modStorageKey", nullptr}});
    EXPECT_EQ(update_user_game(m_context, edit("nope"), with_mod_details()).error(), "未找到对应的游戏。");
}

TEST_F(UserGames, SaveGamePathsSetsWhereTheGameLives)
{
    auto id = add(named("Game")).id;
    // No file is made at this path: the save goes by its text, where adding demands a file on
    // disk. Level 3 leaves /D/Games/X as the root, the derived folder replaces "/ignored", and the
    // unset mods folder falls back to the one named after the game.
    GamePathsInput paths {id, "/D/Games/X/bin/x64/game.exe", 3, "GAME.exe", "/ignored", std::nullopt, " /saves "};
    auto view = save_game_paths(m_context, paths, with_mod_details());
    ASSERT_TRUE(view) << view.error();
    expect_fields(*view, {{"installDir", "/D/Games/X"}, {"executableHint", "bin/x64/game.exe"}, {"launchLevel", 3}, {"modsDir", path_to_string(root() / "mods/Game")}, {"savesDir", "/saves"}});

    paths.executable_hint = "other.exe";
    EXPECT_EQ(save_game_paths(m_context, paths, with_mod_details()).error(), "启动程序名称必须与 exe 文件名一致：game.exe");
    paths.executable_hint.reset();
    paths.launch_level = 7;
    EXPECT_EQ(save_game_paths(m_context, paths, with_mod_details()).error(), "启动层级超出游戏路径范围。");
    // Both refused saves must leave the level from the first save in place.
    EXPECT_EQ(games()[0].launch_level, 3u);

    // Without a game path the unset install and saves folders are cleared. The executable hint
    // survives, and the chosen mods folder is created.
    auto clear = paths_of(id);
    clear.mods_dir = m_tree.path("chosen").string();
    view = save_game_paths(m_context, clear, with_mod_details());
    ASSERT_TRUE(view) << view.error();
    expect_fields(*view, {{"installDir", nullptr}, {"savesDir", nullptr}, {"executableHint", "bin/x64/game.exe"}});
    EXPECT_TRUE(fs::is_directory(m_tree.path("chosen")));

    // Written straight into the registry because an update refuses such a name. Saving paths then
    // fails on it, although the input names a mods folder and needs none made from the name.
    ASSERT_TRUE(storage::update_user_games(m_context, [](auto& list) -> Result<void> {
        list[0].name = "a:b";
        return {};
    }));
    EXPECT_EQ(save_game_paths(m_context, clear, with_mod_details()).error(), "文件名包含 Windows 不允许的字符。");
    EXPECT_EQ(save_game_paths(m_context, paths_of("nope"), with_mod_details()).error(), "未找到对应的游戏。");
}

TEST_F(UserGames, RemoveTakesTheRecordsAndKeepsTheFiles)
{
    auto keyed = named("Elden Ring");
    keyed.mod_storage_key = "eldenring";
    keyed.import_rules = model::ImportInstallRules {};
    keyed.import_rules->folder_rules_user_set = true;
    keyed.cover_image_path = file(m_tree.path("pic.png"), kPngHead).string();
    auto view = add(keyed);
    auto other = add(named("Other")).id;
    // Belongs to the game by its display name once case and hyphen are ignored, and the upper-case
    // suffix still counts as JSON. It has to go along with eldenring.json.
    write(configs() / "Old Name.JSON", R"({"gameTitle":"x","displayName":"ELDEN-RING"})");
    // Names the game as well, but app-settings.json is never taken for a game's record; notes.txt
    // stays because of its suffix.
    write(configs() / "app-settings.json", R"({"gameTitle":"eldenring","displayName":"Elden Ring"})");
    write(configs() / "notes.txt", R"({"gameTitle":"eldenring","displayName":"Elden Ring"})");

    // The id is compared as it stands: the leading space is not trimmed, so no game matches.
    EXPECT_EQ(remove_user_game(m_context, " eldenring").error(), "未找到要删除的游戏。");
    auto removed = remove_user_game(m_context, "eldenring");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->message, "游戏已从工作区移除。");
    EXPECT_EQ(removed->path, std::nullopt);
    EXPECT_EQ(games().size(), 1u);
    EXPECT_FALSE(fs::exists(configs() / "eldenring.json"));
    EXPECT_FALSE(fs::exists(configs() / "Old Name.JSON"));
    EXPECT_TRUE(fs::exists(configs() / "app-settings.json"));
    EXPECT_TRUE(fs::exists(configs() / "notes.txt"));
    EXPECT_TRUE(fs::exists(configs() / (other + ".json")));
    EXPECT_FALSE(storage::load_import_rules_file(m_context)->games.contains("eldenring"));
    // Mods and covers are the user's files and outlive the registration.
    EXPECT_TRUE(fs::is_directory(*view.mods_dir));
    EXPECT_TRUE(fs::exists(root() / "covers/eldenring"));

    // Two records of one id go together; without configs the rest still goes.
    auto duplicate = games()[0];
    // Saved directly, since adding would give the second game an id of its own.
    ASSERT_TRUE(storage::save_user_games(m_context, {duplicate, duplicate}));
    fs::remove_all(configs());
    ASSERT_TRUE(remove_user_game(m_context, other));
    EXPECT_TRUE(games().empty());
}

TEST_F(UserGames, ARecordThatCannotBeRemovedKeepsTheGame)
{
    auto keyed = named("Game");
    keyed.mod_storage_key = "game";
    add(keyed);
    fs::remove(configs() / "game.json");
    // A folder with something in it takes the place of the record, so deleting it fails with the
    // system's "not empty" error.
    file(configs() / "game.json/keeps-it-a-folder");
    auto removed = remove_user_game(m_context, "game");
    EXPECT_EQ(removed.error(), "Directory not empty (os error 39)");
    // The game must stay listed when its record cannot be deleted: a record that outlived the game
    // would be taken in again by the next load.
    EXPECT_EQ(games().size(), 1u);
}

// An old box's record may carry any text as its title, and the title becomes
// the game's id and its mods folder's name. The system reads a path only up to
// a NUL, so "..\0" would name the storage root as the game's covers folder (a
// cover change would empty the whole store) and as its mods folder (every load
// would try to move the store into itself).
TEST_F(UserGames, ARecordWhoseTitleHasANulIsNoGame)
{
    // A raw string, so the JSON parser and not the compiler turns the escape into a NUL.
    write(configs() / "shared.json", R"({"gameTitle":"..\u0000","displayName":"Shared"})");
    // A witness: this file would be lost or displaced if the storage root itself were emptied or
    // moved.
    file(root() / "logs/keep.log", "keep");
    auto loaded = storage::load_user_games(m_context);
    EXPECT_TRUE(loaded && loaded->empty());
    // Loaded a second time with a mod present, so that a move of the store into itself would have
    // something to carry off.
    file(root() / "mods/Other/plugin.dll", "keep");
    loaded = storage::load_user_games(m_context);
    EXPECT_TRUE(loaded && loaded->empty());
    fs::remove(configs() / "shared.json");

    // A registry that already holds such an id still never leaves the covers folder.
    std::string const id("..\0", 3);
    model::UserGame odd;
    odd.id = id;
    odd.name = "Odd";
    ASSERT_TRUE(storage::save_user_games(m_context, {odd}));
    auto cleared = edit(id);
    // An empty text asks for the covers folder to be cleared, and the picture further down asks
    // for it to be written. Both work on a path built from the id, so both have to be refused.
    cleared.cover_image_path = "";
    EXPECT_FALSE(update_user_game(m_context, cleared, with_mod_details()));
    auto pictured = edit(id);
    pictured.cover_image_path = file(m_tree.path("pic.png"), kPngHead).string();
    EXPECT_FALSE(update_user_game(m_context, pictured, with_mod_details()));
    EXPECT_EQ(read(root() / "logs/keep.log"), "keep");
    EXPECT_EQ(read(root() / "mods/Other/plugin.dll"), "keep");
}

TEST_F(UserGames, ManagedModsFolders)
{
    model::UserGame keyed;
    keyed.id = "g1";
    // With a blank name the storage key names the folder, here mods/skyrim.
    keyed.name = " ";
    keyed.mod_storage_key = "skyrim";
    model::UserGame chosen;
    chosen.id = "g2";
    chosen.name = "Chosen";
    chosen.mods_dir = " " + m_tree.path("chosen/mods").string() + " ";
    model::UserGame bad;
    bad.id = "g3";
    bad.name = "a:b";
    ASSERT_TRUE(storage::save_user_games(m_context, {keyed, chosen, bad}));

    // Compared again after the g2 call: the answer has the spaces trimmed and the folder is made,
    // but resolving a chosen folder must not rewrite the registry.
    auto before = read(app_data() / "user_games.json");
    auto g2 = resolve_import_mods_dir(m_context, "g2");
    ASSERT_TRUE(g2) << g2.error();
    EXPECT_EQ(*g2, m_tree.path("chosen/mods").string());
    EXPECT_TRUE(fs::is_directory(m_tree.path("chosen/mods")));
    EXPECT_EQ(read(app_data() / "user_games.json"), before);

    EXPECT_EQ(resolve_import_mods_dir(m_context, "g3").error(), "文件名包含 Windows 不允许的字符。");
    EXPECT_EQ(resolve_import_mods_dir(m_context, "g4").error(), "未找到对应的游戏。");
    // This game has no mods folder yet, so resolving it stores the chosen path in the registry and
    // writes the record skyrim.json.
    auto g1 = resolve_import_mods_dir(m_context, "g1");
    ASSERT_TRUE(g1) << g1.error();
    EXPECT_EQ(*g1, path_to_string(root() / "mods/skyrim"));
    // dump() gives the path with its quotes and escapes, the form in which it stands in the file.
    EXPECT_NE(read(app_data() / "user_games.json").find(nlohmann::json(*g1).dump()), std::string::npos);
    EXPECT_TRUE(fs::exists(configs() / "skyrim.json"));

    fs::path mods = folder(m_tree.path("m"));
    // The number goes and the folder becomes "orders". "0002 metadata" keeps its name beside the
    // existing metadata folder, and Conflicts keeps its capital letter.
    folder(mods / "0001_orders");
    folder(mods / "0002 metadata");
    folder(mods / "metadata");
    folder(mods / "Conflicts");
    ASSERT_TRUE(normalize_manager_folder_names(mods));
    EXPECT_TRUE(fs::is_directory(mods / "orders"));
    EXPECT_FALSE(fs::exists(mods / "0001_orders"));
    EXPECT_TRUE(fs::is_directory(mods / "0002 metadata"));
    EXPECT_TRUE(fs::is_directory(mods / "Conflicts"));
    // A folder that does not exist counts as nothing to do, not as a failure.
    EXPECT_TRUE(normalize_manager_folder_names(m_tree.path("missing")));
}

}

namespace korvel::games {

// A saves folder is emptied and rewritten by a save restore: it may not be
// the home folder, korvel's data, a system folder, anything holding one of
// them or a game's install folder, nor lie in another game's install folder.
TEST_F(UserGames, TheSavesFolderIsCheckedLikeARule)
{
    auto const games_dir = folder(m_tree.path("games"));
    auto own = named("Own");
    own.install_dir = folder(games_dir / "Own").string();
    auto const id = add(own).id;
    auto other = named("Other");
    other.install_dir = folder(games_dir / "Other").string();
    add(other);
    // In `error`, {} stands for the saves path; an empty text marks a folder that is allowed.
    struct Case {
        fs::path saves;
        std::string error;
    } const cases[] = {
        {home(), "存档目录不能指向用户主目录：{}"},
        {m_tree.root(), "存档目录不能包含用户主目录：{}"},
        {root(), "存档目录不能指向管理器的数据目录：{}"},
        {root() / "mods" / "Own", "存档目录不能位于管理器的数据目录里：{}"},
        {app_data(), "存档目录不能位于应用数据目录里：{}"},
        {m_tree.path("roaming"), "存档目录不能包含应用数据目录：{}"},
        {home() / ".config", "存档目录不能包含应用数据目录：{}"},
        {"/", "存档目录不能指向整块盘的根目录：{}"},
        {"/usr/share/game", "存档目录不能位于系统目录里：{}"},
        {"/var/lib", "存档目录不能指向系统目录：{}"},
        {games_dir, "存档目录不能包含游戏的安装目录：{}"},
        {games_dir / "Own", "存档目录不能指向游戏的安装目录：{}"},
        {games_dir / "Other" / "Saves", "存档目录不能位于其他游戏的安装目录里：{}"},
        {games_dir / "Own" / "Saves", ""},
        {home() / "Documents" / "Own", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.saves.string());
        // fmt::runtime is needed because the text comes from the table and is not a constant the
        // compiler can check.
        auto const expected = fmt::format(fmt::runtime(c.error), c.saves.string());
        auto change = edit(id);
        change.saves_dir = c.saves.string();
        auto edited = update_user_game(m_context, change, with_mod_details());
        auto paths = paths_of(id);
        // Sent along each time, because saving paths without it clears the install folder of Own,
        // and the rows about that folder would then have nothing to run into.
        paths.install_dir = (games_dir / "Own").string();
        paths.saves_dir = c.saves.string();
        auto placed = save_game_paths(m_context, paths, with_mod_details());
        auto input = named("New");
        input.saves_dir = c.saves.string();
        auto added = add_user_game(m_context, input, with_mod_details());
        // The add is not checked for an allowed row: Own/Saves is fine for Own but lies in another
        // game's install folder for New.
        if (c.error.empty()) {
            EXPECT_TRUE(edited) << edited.error();
            EXPECT_TRUE(placed) << placed.error();
            continue;
        }
        EXPECT_EQ(edited ? "<stored>" : edited.error(), expected);
        EXPECT_EQ(placed ? "<stored>" : placed.error(), expected);
        // A new game is the other game of every listed one.
        EXPECT_FALSE(added);
        // Looks through the whole registry, since a refused call might still have stored the
        // folder with any of the games.
        for (auto const& game : games())
            EXPECT_NE(game.saves_dir, std::optional(c.saves.string())) << game.id;
    }
}

// A rule in the saves folder is held to the same places: with a saves folder
// that an older version stored as the home folder, the rule naming
// Documents there is refused, and a restore of a backup stops too.
TEST_F(UserGames, ARuleInAStoredBadSavesFolderIsRefused)
{
    auto const id = add(named("Game")).id;
    auto list = games();
    list[0].saves_dir = home().string();
    // Saved directly, because an update would refuse the home folder.
    ASSERT_TRUE(storage::save_user_games(m_context, list));
    write(home() / "Documents" / "thesis.txt", "years of work");
    model::ImportInstallRules rules;
    // The rule names only Documents, but it lies inside the stored saves folder. The answer
    // therefore names the home folder, which is the one at fault.
    rules.pure_baseline_rules = {{"", (home() / "Documents").string(), "empty"}};
    auto saved = save_import_rules(m_context, id, rules);
    EXPECT_EQ(saved ? "<saved>" : saved.error(), "存档目录不能指向用户主目录：" + home().string());
    // Refusing must come before any effect: the user's file is intact and no rules file was
    // created.
    EXPECT_EQ(read(home() / "Documents" / "thesis.txt"), "years of work");
    EXPECT_FALSE(fs::exists(app_data() / "import-rules.json"));
}

}
