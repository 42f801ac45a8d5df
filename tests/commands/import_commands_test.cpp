/*
 * Checks that imports into one game wait for that game's lock while other games go on, and what
 * the import commands answer to good and bad arguments. The tests hold the lock of "bar"
 * themselves, start imports that need it, and use a completed import into "baz" as the sign that
 * the waiting ones had their chance to run. Only after the lock is released are the waiting
 * answers collected. Stored results are read straight from the sidecar database in the mods
 * folder, not just from the replies.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <future>
#include <latch>
#include <thread>

#include "base/async_runtime.h"
#include "base/text/ascii.h"
#include "call_helper.h"
#include "library/mod_import.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"
#include "support/held_game_lock.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

using test::HeldGameLock;

class ImportCommands : public ::testing::Test {
protected:
    ImportCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        m_port = make_dispatcher(m_events, m_machine);
        // Registers two games whose ids are the lower-case keys "bar" and "baz" while their mods
        // folders keep the names "Bar" and "Baz". The doubled braces are fmt's escape for literal
        // ones.
        for (auto name : {"Bar", "Baz"}) {
            auto added = test::call(*m_port, "add_user_game",
                fmt::format(R"({{"input":{{"name":"{}","modStorageKey":"{}"}}}})", name, ascii_lower(name)));
            // A non-fatal check, because gtest's ASSERT macros cannot be used in a constructor.
            EXPECT_FALSE(added.is_error()) << added.body;
        }
    }

    // Takes the display name, not the game id: "Bar" here, but "bar" in command bodies and for the
    // lock.
    fs::path mods(std::string const& name) const { return m_tree.path("root/mods/" + name); }

    std::string import_body(std::string const& game, fs::path const& source) const
    {
        return nlohmann::json {{"gameId", game}, {"sourcePath", source.string()}}.dump();
    }

    // Reads the number from the game's database instead of asking a command. An empty row and a
    // record without a number both give nullopt.
    std::optional<std::uint32_t> sequence_of(std::string const& game, std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods(game));
        auto row = storage::select_sidecar(**db, key);
        return row ? row->record.sequence : std::nullopt;
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

// A wait of zero seconds only polls, so this tells whether the reply is there without blocking the
// test.
bool answered(test::PendingCall& call)
{
    return call.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST_F(ImportCommands, AnImportWaitsForItsOwnGamesLockOnly)
{
    m_tree.write("src/One.pak", "1");
    m_tree.write("src/Two.pak", "2");
    m_tree.write("src/Other.pak", "o");
    // Taken before the two imports start; otherwise one of them could finish before the lock is
    // held.
    HeldGameLock held("bar");
    auto first = test::start(*m_port, "import_mod", import_body("bar", m_tree.path("src/One.pak")));
    auto second = test::start(*m_port, "import_mod", import_body("bar", m_tree.path("src/Two.pak")));

    // If all games shared one lock, this import could not complete while "bar" is held.
    auto other = test::call(*m_port, "import_mod", import_body("baz", m_tree.path("src/Other.pak")));
    EXPECT_EQ(other.body, nlohmann::json({{"message", "模组文件已复制到模组目录。"}, {"path", (mods("Baz") / "Other.pak").string()}}).dump());
    // Inspecting a source names "bar" itself and still has to answer, so it must not wait for that
    // game's lock.
    auto inspected = test::call(*m_port, "inspect_import_source", nlohmann::json {{"sourcePath", m_tree.path("src/One.pak").string()}, {"gameId", "bar"}}.dump());
    EXPECT_FALSE(inspected.is_error()) << inspected.body;
    // Both answers came while "bar" stayed locked, so neither import of "bar" can have run.
    EXPECT_FALSE(answered(first));
    EXPECT_FALSE(answered(second));
    EXPECT_FALSE(fs::exists(mods("Bar") / "One.pak"));

    // The release has to come before the two gets, as both wait for imports that need this lock.
    held.release();
    EXPECT_FALSE(first.get().is_error());
    EXPECT_FALSE(second.get().is_error());
    auto one = sequence_of("Bar", "One.pak");
    auto two = sequence_of("Bar", "Two.pak");
    ASSERT_TRUE(one && two);
    // Either import may get the lock first, so only the pair 1 and 2 is fixed, not who has which.
    // Imports that overlapped while choosing a number could both end up with the same one.
    EXPECT_NE(*one, *two);
    EXPECT_EQ(std::min(*one, *two), 1u);
    EXPECT_EQ(std::max(*one, *two), 2u);
}

TEST_F(ImportCommands, ArgumentsAndTheServicesOwnTexts)
{
    m_tree.write("src/A.pak", "a");
    // An explicit null for options is accepted. This import also puts A.pak in place for the
    // localization step at the end.
    auto null_options = test::call(*m_port, "import_mod",
        nlohmann::json {{"gameId", "bar"}, {"sourcePath", m_tree.path("src/A.pak").string()}, {"options", nullptr}}.dump());
    EXPECT_FALSE(null_options.is_error()) << null_options.body;
    auto empty = test::call(*m_port, "import_mod_batch", R"({"gameId":"bar","requests":[]})");
    EXPECT_TRUE(empty.is_error());
    EXPECT_EQ(empty.body, "No import sources selected.");
    // The message names both the argument, requests, and the field missing inside its element.
    auto bad = test::call(*m_port, "import_mod_batch", R"({"gameId":"bar","requests":[{}]})");
    EXPECT_EQ(bad.body, "invalid args `requests` for command `import_mod_batch`: missing field `sourcePath`");
    auto missing = test::call(*m_port, "import_mod", import_body("bar", m_tree.path("src/none")));
    EXPECT_EQ(missing.body, "导入源路径不存在。");
    // The source exists this time, so the error can only be about the game.
    auto unknown = test::call(*m_port, "import_mod", import_body("nope", m_tree.path("src/A.pak")));
    EXPECT_EQ(unknown.body, "未找到对应的游戏。");
    // The file was imported as A.pak but is addressed in its disabled form; the name still lands
    // in the record with the key A.pak, trimmed of its blanks.
    auto localized = test::call(*m_port, "update_mod_localization",
        R"({"input":{"gameId":"bar","fileName":"A.pak.disabled","localizedName":" 甲 "}})");
    ASSERT_FALSE(localized.is_error()) << localized.body;
    EXPECT_EQ(nlohmann::json::parse(localized.body)["mods"][0]["localizedName"], "甲");
    auto db = storage::open_sidecar_db(mods("Bar"));
    EXPECT_EQ(storage::select_sidecar(**db, "A.pak")->record.localized_name, "甲");
}

TEST_F(ImportCommands, TheBlockingRoadAwaitsTheSameLock)
{
    m_tree.write("src/Dl.pak", "d");
    AsyncRuntime runtime;
    library::ImportSetup setup;
    // Built from the same machine as the dispatcher, so the direct library call and the commands
    // work on the same storage root.
    setup.context = storage::StorageContext::from(m_machine);
    setup.operation = "import_mod";
    // Carries the result from the coroutine on the runtime to the test thread, which can then wait
    // for it with a bound.
    std::promise<Result<model::MessageResult>> done;
    auto answer = done.get_future();
    {
        // The inner scope is what frees the lock: the blocking import can go on only once held is
        // destroyed at the closing brace.
        HeldGameLock held("bar");
        runtime.spawn([&]() -> asio::awaitable<void> {
            done.set_value(co_await library::import_mod_blocking(
                runtime.blocking(), setup, "bar", m_tree.path("src/Dl.pak").string(), std::nullopt, {}));
        });
        auto other = test::call(*m_port, "import_mod", import_body("baz", m_tree.path("src/Dl.pak")));
        EXPECT_FALSE(other.is_error()) << other.body;
        EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    // Twenty seconds is an upper bound, not a delay; the wait ends as soon as the result is set.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->path, (mods("Bar") / "Dl.pak").string());
    runtime.stop();
}

}
}
