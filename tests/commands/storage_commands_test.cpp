/*
 * Covers the storage commands: the manager state, legacy import, import rules, orphan inspection,
 * batch type changes and the checks on paths. Tests seed JSON files and mod folders in a temp
 * tree, call commands through the dispatcher and compare the answers, many of them as exact text.
 * StorageGameCommands adds two registered games, one with a mods folder and one without, and also
 * calls the library directly on the same storage. One test holds a game's write lock on a second
 * thread to show which checks run before a command waits for it.
 */
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "call_helper.h"
#include "library/locked_commands.h"
#include "library/orphan_scan.h"
#include "storage/write_locks.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The storage commands through the real dispatcher, with the home, config
// folder and storage root in a temp tree.
class StorageCommands : public ::testing::Test {
protected:
    StorageCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("XDG_DATA_HOME", m_tree.path("home/.local/share").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        m_port = make_dispatcher(m_events, m_machine);
    }

    fs::path app_data() const { return m_tree.path("config/com.velmar.mod/rezizer-edo-vezovav"); }

    // The origin defaults to the page; the orphan tests pass Backend, since that command refuses
    // the page.
    test::Answered call(std::string const& name, std::string const& body = "{}", CallOrigin origin = CallOrigin::Page)
    {
        return test::call(*m_port, name, body, origin);
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(StorageCommands, ModManagerStateListsTheRegisteredGames)
{
    m_tree.write("config/com.velmar.mod/rezizer-edo-vezovav/user_games.json",
        R"({"games":[{"id":"g1","name":"One","launcherHint":"","launchLevel":0,"modStorageKey":null,)"
        R"("modManagementMode":"qv_legacy","executableHint":"","defaultModPath":null,"defaultSavePath":null,)"
        R"("description":"","notes":"","installDir":null,"modsDir":null,"savesDir":null,"coverImagePath":null,"modOrder":[]}]})");
    auto answer = call("get_mod_manager_state");
    ASSERT_FALSE(answer.is_error()) << answer.body;
    auto state = nlohmann::json::parse(answer.body);
    EXPECT_EQ(state["isWindows"], false);
    EXPECT_EQ(state["appDataDir"], app_data().string());
    EXPECT_EQ(state["backupDir"], m_tree.path("root/backups").string());
    EXPECT_EQ(state["runtimeDiagnostics"]["isWindows"], false);
    ASSERT_EQ(state["games"].size(), 1u);
    EXPECT_EQ(state["games"][0]["id"], "g1");
    // The record has no folder of any kind set, and the game is listed all the same, with the
    // status missing.
    EXPECT_EQ(state["games"][0]["status"], "missing");
}

TEST_F(StorageCommands, LegacyImportAnswersItsMessageAndPath)
{
    // One config file and one mod folder with a single file give the counts 1 and 1 in the
    // message.
    m_tree.write("old/Storage/configs/Foo.json", "{}");
    m_tree.write("old/Storage/mods/Foo/a.pak", "a");
    auto answer = call("import_legacy_storage", nlohmann::json {{"sourcePath", m_tree.path("old/Storage").string()}}.dump());
    ASSERT_FALSE(answer.is_error()) << answer.body;
    nlohmann::json const expected {{"message", "已导入旧盒子 Storage：配置 1 项，模组资源 1 项。"},
        {"path", m_tree.path("root").string()}};
    // nlohmann::json sorts its keys, and message already comes before path, so the dump can be
    // compared with the raw answer.
    EXPECT_EQ(answer.body, expected.dump());
    auto missing = call("import_legacy_storage", R"({"sourcePath":"/nowhere/at/all"})");
    EXPECT_TRUE(missing.is_error());
    EXPECT_EQ(missing.body, "旧盒子 Storage 目录不存在。");
}

TEST_F(StorageCommands, OpenPathRefusesWhatDoesNotExist)
{
    auto answer = call("open_path_in_file_manager", nlohmann::json {{"path", m_tree.path("nothing").string()}}.dump());
    EXPECT_TRUE(answer.is_error());
    EXPECT_EQ(answer.body, "目标路径不存在。");
}

TEST_F(StorageCommands, ImportRulesOfOneGameInTheCompactForm)
{
    auto none = call("get_import_rules", R"({"gameId":"g"})");
    ASSERT_FALSE(none.is_error()) << none.body;
    // With no rules file the answer still has all its fields, with empty lists and false flags.
    // Comparing the text pins the key order and the lack of spaces.
    EXPECT_EQ(none.body,
        R"({"extensionRules":[],"folderRules":[],"singleModArchiveRules":[],"pureBaselineRules":[],"paradox":null,)"
        R"("pakSequenceRules":[],"extensionRulesUserSet":false,"folderRulesUserSet":false,)"
        R"("singleModArchiveRulesUserSet":false,"pureBaselineRulesUserSet":false,"pakSequenceUserSet":false})");

    // The file appears after the same command has already answered once, so the second call must
    // read it afresh instead of repeating the earlier answer.
    m_tree.write("config/com.velmar.mod/rezizer-edo-vezovav/import-rules.json",
        R"({"games":{"g":{"folderRules":[{"id":"r1","folderName":"Data","targetDir":"Data"}],"folderRulesUserSet":true}}})");
    auto stored = call("get_import_rules", R"({"gameId":"g"})");
    ASSERT_FALSE(stored.is_error()) << stored.body;
    auto rules = nlohmann::json::parse(stored.body);
    EXPECT_EQ(rules["folderRules"][0]["folderName"], "Data");
    // The stored rule has no pathType; the answer fills in relative.
    EXPECT_EQ(rules["folderRules"][0]["pathType"], "relative");
    EXPECT_EQ(rules["folderRulesUserSet"], true);
    // Game ids are matched with their case: rules are stored for g, so G gets the same defaults as
    // a game without rules.
    EXPECT_EQ(call("get_import_rules", R"({"gameId":"G"})").body, none.body);

    auto missing_key = call("get_import_rules", "{}");
    EXPECT_TRUE(missing_key.is_error());
    // A match at position 0 means the text starts with this; what follows it is left open.
    EXPECT_EQ(missing_key.body.rfind("invalid args `gameId` for command `get_import_rules`", 0), 0u) << missing_key.body;
}

class StorageGameCommands : public StorageCommands {
protected:
    // The base constructor has already built the dispatcher when this file is written, so the
    // tests rely on the games being read when a command runs.
    StorageGameCommands()
    {
        m_tree.write("config/com.velmar.mod/rezizer-edo-vezovav/user_games.json",
            R"({"games":[)" + game_json("g", m_tree.path("mods-g").string()) + "," + game_json("bare", std::nullopt) + "]}");
    }

    // The mod list's deep listing is not built yet, so a command that looks a
    // game up with mod details answers its "not built" text while the mods
    // folder shows entries; the library is called directly with an empty one.
    static Result<std::vector<model::ModListEntry>> no_entries(
        fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
    {
        return std::vector<model::ModListEntry> {};
    }
    // Works on the same storage as the dispatcher, since the context comes from the same machine,
    // but always for g and with an empty mod list.
    Result<model::MessageResult> change_type(
        std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type) const
    {
        return library::batch_update_mod_type(storage::StorageContext::from(m_machine), "g", file_names, mod_type, no_entries);
    }

    static std::string game_json(std::string const& id, std::optional<std::string> const& mods_dir)
    {
        // The record is written out in full, with null for unset folders. The empty array is
        // spelled out because empty braces would become null.
        nlohmann::ordered_json g {{"id", id}, {"name", id}, {"launcherHint", ""}, {"launchLevel", 0},
            {"modStorageKey", nullptr}, {"modManagementMode", "qv_legacy"}, {"executableHint", ""},
            {"defaultModPath", nullptr}, {"defaultSavePath", nullptr}, {"description", ""}, {"notes", ""},
            {"installDir", nullptr}, {"modsDir", nullptr}, {"savesDir", nullptr}, {"coverImagePath", nullptr},
            {"modOrder", nlohmann::json::array()}};
        if (mods_dir)
            g["modsDir"] = *mods_dir;
        return g.dump();
    }
};

TEST_F(StorageGameCommands, OrphanInspectionIsForTheBackEndOnly)
{
    // The game is valid and the last case below sends the same request from the back end with
    // success, so the origin alone causes this refusal.
    auto page = call("inspect_orphan_sidecars", R"({"gameId":"g"})");
    EXPECT_TRUE(page.is_error());
    EXPECT_EQ(page.body, "Command inspect_orphan_sidecars not allowed by ACL");

    struct Case {
        std::string game;
        std::string expected;
    };
    // The prefix puts the kind of answer and its text into one string, so failures and the empty
    // report share one comparison. The mods folder of g has not been written yet at this point.
    for (auto const& c : std::vector<Case> {
             {"nobody", "error: 未找到对应的游戏。"},
             {"bare", "error: 当前游戏还没有配置模组目录。"},
             {"g", R"({"orphans":[],"residualFileCount":0,"backupDirCount":0})"},
         }) {
        auto answer = call("inspect_orphan_sidecars", nlohmann::json {{"gameId", c.game}}.dump(), CallOrigin::Backend);
        EXPECT_EQ((answer.is_error() ? "error: " : "") + answer.body, c.expected) << c.game;
    }

    m_tree.write("mods-g/present.pak", "x");
    m_tree.write("mods-g/gone.pak", "x");
    // Setting a type leaves stored data for both files. Removing gone.pak afterwards orphans its
    // data, while present.pak still has its file.
    ASSERT_TRUE(change_type({"present.pak", "gone.pak"}, std::string("t")).has_value());
    fs::remove(m_tree.path("mods-g/gone.pak"));
    auto found = call("inspect_orphan_sidecars", R"({"gameId":"g"})", CallOrigin::Backend);
    ASSERT_FALSE(found.is_error()) << found.body;
    EXPECT_NE(found.body.find("gone.pak"), std::string::npos) << found.body;
    // The command's answer is only searched for the name; the direct scan also shows that
    // present.pak is not counted as an orphan.
    auto orphans = library::scan_orphan_sidecars(storage::StorageContext::from(m_machine), "g", m_tree.path("mods-g"));
    ASSERT_TRUE(orphans.has_value()) << orphans.error();
    ASSERT_EQ(orphans->size(), 1u);
    EXPECT_EQ((*orphans)[0].file_name, "gone.pak");
}

TEST_F(StorageGameCommands, BatchTypeChangeAnswersItsMessageOrItsSkipLines)
{
    // The folder exists but is empty, so the errors concern the files, one line per name in the
    // order they were sent.
    fs::create_directories(m_tree.path("mods-g"));
    auto skipped = call("batch_update_mod_type", R"({"gameId":"g","fileNames":["y","z"],"modType":"t"})");
    EXPECT_TRUE(skipped.is_error());
    EXPECT_EQ(skipped.body, "跳过 y：源文件不存在\n跳过 z：源文件不存在");

    m_tree.write("mods-g/a.disabled", "x");
    // The request says a while the file on disk is a.disabled, so the name is matched to its
    // disabled form too.
    auto typed = call("batch_update_mod_type", R"({"gameId":"g","fileNames":["a"],"modType":"t"})");
    ASSERT_FALSE(typed.is_error()) << typed.body;
    EXPECT_EQ(typed.body, R"({"message":"已将 1 个模组的类型修改为「t」。","path":null})");

    // Both names lead to the same file, yet the message counts 2, because it counts the names
    // sent. A type of nothing but spaces counts as no type.
    auto done = change_type({"a", "a.disabled"}, std::string("  "));
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->message, "已将 2 个模组的类型修改为「未分类」。");
    // Missing names turn the whole answer into an error even though a exists, and a gets no line
    // of its own.
    EXPECT_EQ(change_type({"y", "a", "z"}, std::string("t")).error(), "跳过 y：源文件不存在\n跳过 z：源文件不存在");
    EXPECT_EQ(call("batch_update_mod_type", R"({"gameId":"bare","fileNames":["a"]})").body, "当前游戏还没有配置模组目录。");
    // The game does not exist either, but the empty list is reported, so that check comes before
    // the game is looked up.
    auto empty = call("batch_update_mod_type", R"({"gameId":"nobody","fileNames":[],"modType":"t"})");
    EXPECT_TRUE(empty.is_error());
    EXPECT_EQ(empty.body, "批量修改类型至少需要一个模组。");
}

TEST_F(StorageGameCommands, BatchTypeChecksAnswerWhileAnotherOperationHoldsTheGameLock)
{
    // A mods folder without entries, so the waiting call runs its body to the end.
    fs::create_directories(m_tree.path("mods-g"));
    std::latch held {1};
    std::latch release {1};
    // The thread must be joined before the latches go out of scope. The steps up to the join use
    // EXPECT, because an early return would destroy a joinable thread and end the process.
    std::thread holder([&] {
        (void)storage::with_game_write_lock("g", "test_holder", [&]() -> Result<void> {
            held.count_down();
            release.wait();
            return {};
        });
    });
    // Without this wait the command below could take the lock before the holder does.
    held.wait();
    auto waiting = test::start(*m_port, "batch_update_mod_type", R"({"gameId":"g","fileNames":["a.pak"],"modType":"t"})");

    struct Case {
        std::string body;
        std::string expected;
    };
    // The second case puts a valid name first, which shows that the check goes past the first
    // entry.
    for (auto const& c : std::vector<Case> {
             {R"({"gameId":"g","fileNames":[],"modType":"t"})", "批量修改类型至少需要一个模组。"},
             {R"({"gameId":"g","fileNames":["a.pak","."],"modType":"t"})", "无效的模组文件名：「.」"},
             {R"({"gameId":"g","fileNames":[".."]})", "无效的模组文件名：「..」"},
         }) {
        auto pending = test::start(*m_port, "batch_update_mod_type", c.body);
        // The lock is released only after this loop, so a call that waited for it would run into
        // the time limit. For the same reason get is called just when an answer is there, as it
        // would block forever otherwise.
        bool const answered = pending.future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << c.body << " waited for the game's lock";
        if (answered) {
            auto answer = pending.future.get();
            EXPECT_TRUE(answer.is_error());
            EXPECT_EQ(answer.body, c.expected);
        }
    }
    // The call that passed its checks is still waiting for the lock.
    EXPECT_NE(waiting.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The release has to come before the join and the final get, since the holder and the waiting
    // call both depend on it.
    release.count_down();
    holder.join();
    EXPECT_EQ(waiting.get().body, "跳过 a.pak：源文件不存在");
}

TEST_F(StorageCommands, PathsThatMustBeAbsoluteAreNeverResolvedAgainstTheWorkingFolder)
{
    // The name must not exist in the working folder beforehand, because the test expects it to be
    // absent and then removes it.
    std::string const relative = "korvel-relative-export-target";
    auto exported = call("export_logs", nlohmann::json {{"targetDir", relative}}.dump());
    EXPECT_TRUE(exported.is_error());
    EXPECT_EQ(exported.body, "路径必须是绝对路径：" + relative);
    EXPECT_FALSE(fs::exists(fs::current_path() / relative));
    std::error_code ignored;
    // This clears away a folder created by mistake, so a failed run does not affect the next. The
    // error code overload reports problems without throwing.
    fs::remove_all(fs::current_path() / relative, ignored);

    // A record field too, in either of a record's forms; nothing is added.
    nlohmann::json as_array = nlohmann::json::array({"x", "", nullptr, nullptr, "", nullptr, nullptr, nullptr, "", "",
        nullptr, nullptr, nullptr, "mods", nullptr, nullptr});
    // The object names its fields, while the array goes by position and has the mods folder as the
    // 14th of its 16 values.
    for (auto const& input : {nlohmann::json {{"name", "x"}, {"modsDir", "mods"}}, as_array}) {
        auto added = call("add_user_game", nlohmann::json {{"input", input}}.dump());
        EXPECT_EQ(added.body, "路径必须是绝对路径：mods") << input.dump();
    }
    // This fixture does not seed the file, so its absence shows the refusal came before anything
    // was written.
    EXPECT_FALSE(fs::exists(app_data() / "user_games.json"));

    // The length of 2 is needed because a plain C string would end at the null character and add
    // nothing. The old folder does not exist, so the null character is reported ahead of the
    // missing folder.
    auto imported = call("import_legacy_storage", nlohmann::json {{"sourcePath", m_tree.path("old").string() + std::string("\0x", 2)}}.dump());
    EXPECT_EQ(imported.body, "路径不能包含空字符。");
}

}
}
