/*
 * Sends game library commands by name and JSON body to the dispatcher and compares the reply text,
 * with the registry file and the log as further evidence of what a command did. Every test gets a
 * fixture of its own, so games added in one are unknown in the next. Within a test the commands
 * build on each other: a game has to be added before its id can be used for paths, rules, updates
 * or removal. One test also edits the registry by hand between commands, to see how later commands
 * read and rewrite it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/file_layer.h"
#include "base/log.h"
#include "call_helper.h"
#include "storage/storage_root.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The game library's commands through the real dispatcher, on a temp home,
// config folder and storage root.
class GamesCommands : public ::testing::Test {
protected:
    // The three variables are set before the dispatcher is made, so whatever it reads from the
    // machine already points into the temp tree.
    GamesCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        m_port = make_dispatcher(m_events, m_machine);
    }

    // Folds the error flag into the text, so that one string comparison checks both: a refused
    // call gives "error: " and the message, a successful one its bare body.
    std::string answer(std::string const& name, std::string const& body)
    {
        auto reply = test::call(*m_port, name, body);
        return (reply.is_error() ? "error: " : "") + reply.body;
    }

    // Relative to the temp tree, as m_tree.read and m_tree.write take it; it starts with config
    // because XDG_CONFIG_HOME points there.
    std::string registry() const
    {
        return fmt::format("config/{}/{}/user_games.json", storage::kAppIdentifier, storage::kAppDataFolderName);
    }

    // The order of these members matters: m_machine is built from m_tree, and m_port comes last so
    // that it is destroyed before the sink and the machine it was made with.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(GamesCommands, AddEditRulesAndRemoveThroughTheTable)
{
    // The id comes from the storage key, the mods folder from the display name: "bar" against "Bar
    // Quest".
    auto added = nlohmann::json::parse(answer("add_user_game", R"({"input":{"name":"Bar Quest","modStorageKey":"bar"}})"));
    EXPECT_EQ(added["id"], "bar");
    EXPECT_EQ(added["modsDir"], m_tree.path("root/mods/Bar Quest").string());

    // The one executable path is split in two: /games/bar/bin/bar.exe gives the install folder
    // /games/bar and the hint bin/bar.exe relative to it. The blanks around the saves folder are
    // trimmed.
    auto paths = nlohmann::json::parse(answer("save_game_paths",
        R"({"gameId":"bar","gamePath":"/games/bar/bin/bar.exe","launchLevel":2,"savesDir":" /saves "})"));
    EXPECT_EQ(paths["installDir"], "/games/bar");
    EXPECT_EQ(paths["executableHint"], "bin/bar.exe");
    EXPECT_EQ(paths["savesDir"], "/saves");
    EXPECT_EQ(answer("update_user_game", R"({"input":{"gameId":"bar","name":" "}})"), "error: 游戏名称不能为空。");

    // The reply to saving has to equal what a later read returns, so it already carries the
    // normalised rule: ".PAK" becomes "pak" and the empty id is filled in as "ext-pak".
    auto saved = answer("save_import_rules", R"({"gameId":"bar","rules":{"extensionRules":[{"id":"","extension":".PAK","targetDir":"","pathType":""}]}})");
    EXPECT_EQ(saved, answer("get_import_rules", R"({"gameId":"bar"})"));
    EXPECT_NE(answer("get_import_rules", R"({"gameId":"bar"})").find(R"("id":"ext-pak","extension":"pak")"), std::string::npos);

    // Blank input is treated differently by command: a cover search answers null without an error,
    // while opening a blank target is refused.
    EXPECT_EQ(answer("detect_game_cover", R"({"installDir":"  "})"), "null");
    EXPECT_EQ(answer("open_external_target", R"({"target":" "})"), "error: 目标链接不能为空。");
    EXPECT_EQ(answer("remove_user_game", R"({"gameId":"bar"})"), R"({"message":"游戏已从工作区移除。","path":null})");
    EXPECT_EQ(answer("validate_game_setup", R"({"gameId":"bar"})"), "error: 未找到对应的游戏。");
}

// Names and covers come from the page: each lands in the log file on one
// line of its own, escaped, and a data: cover only by its length, also with
// blanks in front (the cover reader trims them).
TEST_F(GamesCommands, PageValuesNeitherForgeNorFloodLogLines)
{
    ASSERT_TRUE(log::init_file_logging(platform::posix_file_layer(), m_tree.path("logs")));
    test::LogCapture logs;
    std::string body(4000, 'Q');
    // The prefix after the two blanks has 22 characters, so the whole value is 2 + 22 + 4000 =
    // 4024 bytes, the length expected in the log below.
    std::string cover = "  data:image/png;base64," + body;
    // The name holds a real line break followed by text shaped like a log line. The reply is
    // ignored, since only what reaches the log matters here.
    answer("add_user_game",
        nlohmann::json {{"input", {{"name", "Bar\n[error] [korvel_lib] forged"}, {"coverImagePath", cover}}}}.dump());
    ASSERT_EQ(nlohmann::json::parse(answer("add_user_game", R"({"input":{"name":"Baz","modStorageKey":"baz"}})"))["id"], "baz");
    answer("update_user_game", nlohmann::json {{"input", {{"gameId", "baz"}, {"coverImagePath", " \t" + cover}}}}.dump());

    auto text = logs.text();
    // Looks for the first 64 characters only, so a cover that was logged cut short would be found
    // too.
    EXPECT_EQ(text.find(body.substr(0, 64)), std::string::npos) << text;
    EXPECT_NE(text.find("add_user_game input: name=Bar\\n[error] [korvel_lib] forged, "), std::string::npos) << text;
    EXPECT_NE(text.find("cover_image_path=Some(\"data URL (4024 bytes)\")"), std::string::npos) << text;
    // Two more blanks in front make 4026 bytes: the length is that of the value as sent, before
    // trimming.
    EXPECT_NE(text.find("update_user_game cover input: game_id=baz, cover=data URL (4026 bytes)"), std::string::npos) << text;

    auto file = m_tree.read("logs/korvel.log");
    EXPECT_EQ(file.find(body.substr(0, 64)), std::string::npos);
    std::istringstream lines(file);
    int name_lines = 0;
    int cover_lines = 0;
    // Every physical line has to open like a log record. A raw line break in the name would leave
    // a line starting with "[error]", which fails here.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("[20")) << line;
        name_lines += line.find("add_user_game input: name=Bar\\n[error]") != std::string::npos;
        cover_lines += line.find("update_user_game cover input: game_id=baz, cover=data URL") != std::string::npos;
    }
    EXPECT_EQ(name_lines, 1) << file;
    EXPECT_EQ(cover_lines, 1) << file;
}

TEST_F(GamesCommands, AnUnusableNameIsRefusedAndABadRecordLeavesTheOtherGamesReadable)
{
    ASSERT_NE(answer("add_user_game", R"({"input":{"name":"Bar Quest","modStorageKey":"bar"}})").find(R"("id":"bar")"),
        std::string::npos);
    ASSERT_NE(answer("add_user_game", R"({"input":{"name":"Baz","modStorageKey":"baz"}})").find(R"("id":"baz")"),
        std::string::npos);
    for (auto const* body : {R"({"input":{"gameId":"bar","name":"Bad:Name"}})",
             R"({"input":{"gameId":"bar","name":"Bad\u0000Name"}})", R"({"input":{"gameId":"bar","name":" .. "}})"}) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_NE(answer("update_user_game", body).rfind("error: 文件名", 0), std::string::npos) << body;
    }
    EXPECT_EQ(answer("update_user_game", R"({"input":{"gameId":"bar","name":"Bad:Name"}})"),
        "error: 文件名包含 Windows 不允许的字符。");
    EXPECT_NE(answer("validate_game_setup", R"({"gameId":"bar"})").find(R"("gameId":"bar")"), std::string::npos);

    // Records written by hand: one that is no game record, one whose name is
    // no folder name although its folder is a managed one.
    auto file = nlohmann::ordered_json::parse(m_tree.read(registry()));
    // Both records go behind the two real games, so "hand" gets index 2 and "colon" index 3.
    file["games"].push_back({{"id", "hand"}, {"name", 5}});
    file["games"].push_back(
        {{"id", "colon"}, {"name", "Bad:Name"}, {"modsDir", m_tree.path("root/mods/Colon").string()}});
    m_tree.write(registry(), file.dump(2));
    auto const written = m_tree.read(registry());

    for (auto const* id : {"bar", "baz", "colon"}) {
        auto body = std::string(R"({"gameId":")") + id + R"("})";
        EXPECT_NE(answer("validate_game_setup", body).find(R"("gameId":")" + std::string(id)), std::string::npos) << id;
    }
    EXPECT_EQ(answer("validate_game_setup", R"({"gameId":"hand"})"), "error: 未找到对应的游戏。");
    // Compares the file's full text, so even a mere reformatting by a reading command would show.
    EXPECT_EQ(m_tree.read(registry()), written) << "reading changes nothing";

    // Only a real change makes the registry be written again, which is the moment a record that
    // cannot be read could get lost.
    ASSERT_NE(answer("update_user_game", R"({"input":{"gameId":"baz","name":"Baz Two"}})").find(R"("name":"Baz Two")"),
        std::string::npos);
    auto after = nlohmann::json::parse(m_tree.read(registry()));
    // The rewrite puts the readable games first and the unreadable record last: "colon" moves from
    // index 3 to 2, and "hand" from 2 to 3.
    ASSERT_EQ(after["games"].size(), 4U);
    EXPECT_EQ(after["games"][1]["name"], "Baz Two");
    EXPECT_EQ(after["games"][2]["name"], "Bad:Name");
    EXPECT_EQ(after["games"][3], nlohmann::json({{"id", "hand"}, {"name", 5}})) << "kept as written";
}

}
}
