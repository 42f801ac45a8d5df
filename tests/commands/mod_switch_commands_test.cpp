/*
 * Sends mod commands for one game and compares exact replies, the files in the game folder and the
 * events posted. Direct commands are judged by their reply and the files afterwards. A task
 * command replies with a task id at once, and its outcome comes later as a
 * "mod-operation-finished" event in m_events, so the test polls the sink and matches events to
 * tasks by id. The switching test runs as one sequence, on, off and delete, where each step relies
 * on the state left by the one before.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <thread>

#include "call_helper.h"
#include "platform/process.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"
#include "support/tree_snapshot.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The game "bar" with an install folder and its executable, and the mod
// folder "m" in its mods folder, through the real dispatcher.
class ModSwitchCommands : public ::testing::Test {
protected:
    // The executable is written before the game is registered with it as the hint. The mod folder
    // is put by hand where the game's mods belong, under the display name "Bar", so no import is
    // involved.
    ModSwitchCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        m_tree.write("game/run.sh", "#!/bin/sh\n");
        m_port = make_dispatcher(m_events, m_machine);
        auto added = test::call(*m_port, "add_user_game",
            nlohmann::json {{"input", {{"name", "Bar"}, {"modStorageKey", "bar"}, {"installDir", m_tree.path("game").string()}, {"executableHint", "run.sh"}}}}
                .dump());
        EXPECT_FALSE(added.is_error()) << added.body;
        m_tree.write("root/mods/Bar/m/Data/new.txt", "mod");
    }

    test::Answered call(std::string const& name, nlohmann::json const& body) { return test::call(*m_port, name, body.dump()); }

    // Picks out the events that end a task and returns copies, so later events do not change a
    // result already taken.
    std::vector<test::RecordingEventSink::Event> finished_events()
    {
        std::vector<test::RecordingEventSink::Event> found;
        for (auto const& event : m_events.events())
            if (event.name == "mod-operation-finished")
                found.push_back(event);
        return found;
    }

    // Waits for the effect, never for a time.
    std::vector<test::RecordingEventSink::Event> wait_for_finished(std::size_t count)
    {
        // Ends as soon as enough events are there, or after 20 seconds. On a timeout it returns
        // what has come so far, and the caller's check of the size reports the shortage.
        auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (finished_events().size() < count && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        return finished_events();
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(ModSwitchCommands, TheCheckedArgumentsAnswerBeforeAnyWork)
{
    // The table also fixes the order of the checks: "remove" with an empty list is answered about
    // the action, not the list. " Enable " gets past the action check despite blanks and capital,
    // and then fails on the empty list. The arrays are spelled out with json::array because a bare
    // brace list may be read as another kind of value.
    struct Case {
        std::string command;
        nlohmann::json body;
        std::string answer;
    } const cases[] = {
        {"batch_update_mods", {{"gameId", "bar"}, {"fileNames", nlohmann::json::array({"m"})}, {"action", "remove"}},
            "不支持的批量操作，只允许 enable / disable / delete。"},
        {"batch_update_mods", {{"gameId", "bar"}, {"fileNames", nlohmann::json::array()}, {"action", "remove"}},
            "不支持的批量操作，只允许 enable / disable / delete。"},
        {"batch_update_mods", {{"gameId", "bar"}, {"fileNames", nlohmann::json::array()}, {"action", " Enable "}},
            "批量操作至少需要一个模组。"},
        {"toggle_mod_enabled", {{"gameId", "bar"}, {"fileName", "m"}, {"enabled", "true"}},
            "invalid args `enabled` for command `toggle_mod_enabled`: invalid type: string \"true\", expected a "
            "boolean"},
        {"delete_mod", {{"gameId", "nope"}, {"fileName", "m"}}, "未找到对应的游戏。"},
        {"restore_mod_profile", {{"gameId", "bar"}, {"profileId", "none.json"}}, "配置方案不存在或已损坏。"},
    };
    for (auto const& c : cases) {
        auto answer = call(c.command, c.body);
        EXPECT_TRUE(answer.is_error()) << c.command;
        EXPECT_EQ(answer.body, c.answer) << c.command << " " << c.body.dump();
    }
    // The refused "remove" and the deletion for an unknown game must not have touched the mod's
    // files.
    EXPECT_TRUE(fs::exists(m_tree.path("root/mods/Bar/m/Data/new.txt")));
}

TEST_F(ModSwitchCommands, SwitchOnOffAndDeleteWithConflictsStored)
{
    // Taken while no mod is on, for the comparison after switching off.
    auto const before = test::snapshot_tree(m_tree.path("game"));
    auto const conflicts = m_tree.path("root/mods/Bar/conflicts/conflicts.json");

    // The same mod twice counts as two in the message, and the action is accepted in capitals.
    auto on = call("batch_update_mods", {{"gameId", "bar"}, {"fileNames", nlohmann::json::array({"m", "m"})}, {"action", "ENABLE"}});
    EXPECT_EQ(on.body, R"({"message":"已批量启用 2 个模组。","path":null})");
    EXPECT_EQ(m_tree.read("game/Data/new.txt"), "mod");
    EXPECT_TRUE(fs::exists(conflicts));

    // Removed so that its return below can only come from the toggle, not from the batch before
    // it.
    fs::remove(conflicts);
    auto off = call("toggle_mod_enabled", {{"gameId", "bar"}, {"fileName", "m"}, {"enabled", false}});
    EXPECT_EQ(off.body, R"({"message":"模组已禁用。","path":null})");
    EXPECT_TRUE(test::diff_snapshots(before, test::snapshot_tree(m_tree.path("game"))).empty());
    EXPECT_TRUE(fs::exists(conflicts));

    auto gone = call("delete_mod", {{"gameId", "bar"}, {"fileName", "m"}});
    EXPECT_EQ(gone.body, R"({"message":"模组已删除。","path":null})");
    EXPECT_FALSE(fs::exists(m_tree.path("root/mods/Bar/m")));
    // The stored conflicts lie in a folder beside the mods, yet the list has to be empty: that
    // folder is not to be counted as a mod.
    auto listed = call("get_game_mods_deep", {{"gameId", "bar"}});
    EXPECT_EQ(listed.body, "[]");
}

TEST_F(ModSwitchCommands, ATaskAnswersAtOnceAndAnnouncesItsEndOnce)
{
    // A task id ends in this process's id, for example mod-op-7-4242 in a process with id 4242.
    // regex_match has to cover the whole id, not just a part.
    std::regex const form(fmt::format("mod-op-[0-9]+-{}", platform::current_process_id()));
    auto on = call("start_mod_operation_task", {{"gameId", "bar"}, {"fileName", "m"}, {"enabled", true}});
    ASSERT_FALSE(on.is_error()) << on.body;
    auto task = nlohmann::json::parse(on.body);
    EXPECT_TRUE(std::regex_match(task["taskId"].get<std::string>(), form)) << on.body;
    EXPECT_EQ(task["gameId"], "bar");

    // An unknown game does not make the start fail: the reply still carries a task id, and the
    // error arrives with the finishing event.
    auto unknown = call("start_mod_operation_task", {{"gameId", "nope"}, {"fileName", "m"}, {"enabled", false}});
    auto unknown_task = nlohmann::json::parse(unknown.body);
    EXPECT_NE(unknown_task["taskId"], task["taskId"]);

    auto events = wait_for_finished(2);
    ASSERT_EQ(events.size(), 2u);
    // Keyed by task id, since the two tasks may finish in either order.
    std::map<std::string, nlohmann::json> by_task;
    for (auto const& event : events)
        by_task[nlohmann::json::parse(event.payload_json)["taskId"].get<std::string>()] = nlohmann::json::parse(event.payload_json);
    // nlohmann::json sorts its keys, so equal dumps mean the same fields and values whatever order
    // the payload was written in; an extra field would fail too.
    EXPECT_EQ(by_task.at(task["taskId"].get<std::string>()).dump(),
        nlohmann::json({{"taskId", task["taskId"]}, {"gameId", "bar"}, {"fileName", "m"}, {"enabled", true}, {"success", true},
                           {"message", "模组已启用。"}})
            .dump());
    auto const& failed = by_task.at(unknown_task["taskId"].get<std::string>());
    EXPECT_EQ(failed["success"], false);
    EXPECT_EQ(failed["message"], "未找到对应的游戏。");
    EXPECT_EQ(m_tree.read("game/Data/new.txt"), "mod");
    // A task leaves the stored conflicts alone.
    EXPECT_FALSE(fs::exists(m_tree.path("root/mods/Bar/conflicts/conflicts.json")));
    // Counted once more at the end, so that a second announcement which came in during the checks
    // is noticed.
    EXPECT_EQ(finished_events().size(), 2u);
}

}
}
