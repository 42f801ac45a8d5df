/*
 * Runs mod profile commands by name and JSON text against a real dispatcher, with home, config,
 * storage and mods folders kept in a temporary tree. The fixture registers the game anew for each
 * test, and its two call helpers check for success or rejection before handing the answer back.
 * The first test follows profiles from save to delete. The second holds the game's write lock on
 * another thread while a list waits for it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <thread>

#include "base/async_runtime.h"
#include "call_helper.h"
#include "storage/write_locks.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The game "bar" with an empty mods folder of its own, through the real dispatcher.
class ProfileCommands : public ::testing::Test {
protected:
    ProfileCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        fs::create_directories(m_tree.path("mods"));
        // The dispatcher is built once the environment and folders are set; the game goes in last
        // because adding it is itself a command.
        m_port = make_dispatcher(m_events, m_machine);
        auto added = test::call(*m_port, "add_user_game",
            nlohmann::json {{"input", {{"name", "Bar"}, {"modStorageKey", "bar"}, {"modsDir", m_tree.path("mods").string()}}}}.dump());
        EXPECT_FALSE(added.is_error()) << added.body;
    }

    // A failed call yields a null JSON value, so plain error text never reaches the parser, which
    // would throw on it.
    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = test::call(*m_port, command, args.dump());
        EXPECT_FALSE(answer.is_error()) << command << ": " << answer.body;
        return answer.is_error() ? nlohmann::json() : nlohmann::json::parse(answer.body);
    }
    std::string error(std::string const& command, nlohmann::json const& args)
    {
        auto answer = test::call(*m_port, command, args.dump());
        EXPECT_TRUE(answer.is_error()) << command << ": " << answer.body;
        return answer.body;
    }

    // m_tree must stay first because m_machine's initialiser reads it. Destruction runs in
    // reverse, so the dispatcher goes before the sink, machine and tree.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(ProfileCommands, SaveListReorderAndDelete)
{
    EXPECT_EQ(ok("list_mod_profiles", {{"gameId", "bar"}}), nlohmann::json::array());

    auto unnamed = ok("save_mod_profile", {{"gameId", "bar"}, {"orderedFileNames", {"a", "b"}}});
    EXPECT_TRUE(unnamed["name"].get<std::string>().starts_with("Bar_MOD方案_")) << unnamed;
    auto named = ok("save_mod_profile", {{"gameId", "bar"}, {"name", nullptr}, {"orderedFileNames", nlohmann::json::array()}});
    EXPECT_TRUE(named["name"].get<std::string>().starts_with("Bar_MOD方案_")) << named;
    auto mine = ok("save_mod_profile", {{"gameId", "bar"}, {"name", "mine"}, {"orderedFileNames", {"b", "a"}}});
    EXPECT_EQ(mine["name"], "mine");
    EXPECT_EQ(mine["modCount"], 0);
    auto listed = ok("list_mod_profiles", {{"gameId", "bar"}});
    // Three saves came before, but two entries suffice, so the two unnamed ones may fall together.
    EXPECT_GE(listed.size(), 2u);

    // The second z and the name orders are dropped silently, whereas ../x rejects the whole
    // request.
    auto view = ok("reorder_mods", {{"gameId", "bar"}, {"orderedFileNames", {"z", "y", "z", "orders"}}});
    EXPECT_EQ(view["loadOrder"], nlohmann::json({"z", "y"}));
    EXPECT_EQ(error("reorder_mods", {{"gameId", "bar"}, {"orderedFileNames", {"../x"}}}), "无效的模组文件名：「../x」");

    EXPECT_EQ(error("delete_mod_profile", {{"gameId", "bar"}, {"profileId", "../mine"}}), "无效的方案ID。");
    auto deleted = ok("delete_mod_profile", {{"gameId", "bar"}, {"profileId", "mine"}});
    EXPECT_EQ(deleted, nlohmann::json({{"message", "配置方案已删除。"}, {"path", mine["path"]}}));
    EXPECT_FALSE(fs::exists(mine["path"].get<std::string>()));
    EXPECT_EQ(error("delete_mod_profile", {{"gameId", "bar"}, {"profileId", "mine"}}), "配置方案不存在。");
    EXPECT_EQ(error("list_mod_profiles", {{"gameId", "nope"}}), "未找到对应的游戏。");
}

// A list that must mend a folder name waits for the game on the pool: the
// dispatcher answers other commands meanwhile.
TEST_F(ProfileCommands, AListWaitingForTheGameHoldsNoOtherCommandUp)
{
    m_tree.write("mods/0001_orders/p.json", R"({"name":"p"})");
    std::latch held(1);
    std::latch release(1);
    std::thread holder([&] {
        (void)storage::with_game_write_lock("bar", "import_mod", [&]() -> Result<void> {
            held.count_down();
            release.wait();
            return {};
        });
    });
    // Without this wait the list could take the lock first and the test would prove nothing.
    held.wait();
    auto listing = test::start(*m_port, "list_mod_profiles", nlohmann::json {{"gameId", "bar"}}.dump());
    // The lock is released only after this call returns, so a blocked dispatcher shows up as a
    // hang.
    auto summary = test::call(*m_port, "get_app_summary");
    // An ASSERT would return here with the thread still joinable, and its destructor would end the
    // process.
    EXPECT_FALSE(summary.is_error()) << summary.body;
    release.count_down();
    holder.join();
    auto listed = listing.get();
    ASSERT_FALSE(listed.is_error()) << listed.body;
    EXPECT_EQ(nlohmann::json::parse(listed.body).size(), 1u);
}
}
}
