/*
 * Checks that commands on one game take turns while another game's command runs, and that the
 * batch commands answer, refuse and store as expected. The lock wrappers are first tested with
 * lambdas as commands, then the type update works on a plain folder, and finally the same update
 * runs through a saved game while that game's lock is held. Later assertions in a test often build
 * on what earlier calls wrote, so their order matters.
 */
#include "library/locked_commands.h"

#include <latch>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

class EventLog {
public:
    void add(std::string event)
    {
        std::lock_guard guard(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> events()
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST(LockedCommands, OneGameAlternatesWhileTwoGamesOverlap)
{
    EventLog log;
    // The latches force the overlap instead of leaving it to timing: first_inside shows that
    // locked-a is held, and other_game_done keeps it held until locked-b has run.
    std::latch first_inside(1);
    std::latch other_game_done(1);
    std::thread first([&] {
        (void)run_locked("locked-a", "delete_mod", [&]() -> Result<void> {
            log.add("a1 in");
            first_inside.count_down();
            other_game_done.wait(); // game b must run while a is held
            log.add("a1 out");
            return {};
        });
    });
    first_inside.wait();
    std::latch second_started(1);
    std::thread second([&] {
        second_started.count_down();
        (void)run_locked("locked-a", "rename_mod", [&]() -> Result<void> {
            log.add("a2 in");
            log.add("a2 out");
            return {};
        });
    });
    // The next command runs on the test's own thread while first still holds locked-a. With one
    // lock for all games it would wait for first, first would wait for other_game_done, and the
    // test would hang rather than fail.
    second_started.wait();
    (void)run_locked("locked-b", "delete_mod", [&]() -> Result<void> {
        log.add("b in");
        return {};
    });
    other_game_done.count_down();
    first.join();
    second.join();
    EXPECT_EQ(log.events(), (std::vector<std::string> {"a1 in", "b in", "a1 out", "a2 in", "a2 out"}));
}

TEST(LockedCommands, RecomputeRunsOnlyAfterSuccessAndItsFailureIsDropped)
{
    int recomputes = 0;
    ConflictRecompute const failing = [&](std::string const& game) -> Result<void> {
        EXPECT_EQ(game, "locked-c");
        ++recomputes;
        return fail_text("conflicts broke");
    };
    korvel::test::LogCapture logs;
    auto ok = run_locked_then_recompute(
        "locked-c", "delete_mod",
        [] { return Result<model::MessageResult>(model::MessageResult {"deleted", std::nullopt}); }, failing);
    EXPECT_EQ(ok.value().message, "deleted");
    EXPECT_EQ(recomputes, 1);
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "conflict recompute failed, the command's answer stands"));

    auto bad = run_locked_then_recompute(
        "locked-c", "delete_mod",
        []() -> Result<model::MessageResult> { return fail_text("no such mod"); }, failing);
    EXPECT_EQ(bad.error(), "no such mod");
    EXPECT_EQ(recomputes, 1);
}

TEST(LockedCommands, BatchAndToggleMessages)
{
    // Overwritten by each call of run, so the check after the first toggle shows that a toggle
    // uses this callback too, with a one-name list.
    std::vector<std::string> seen;
    ModBatchRun const run = [&](std::vector<std::string> const& names, ModBatchAction) -> Result<std::vector<std::string>> {
        seen = names;
        return std::vector<std::string> {};
    };
    // The answer counts 3 although the list has two distinct names: the repeated "a" is not
    // folded.
    EXPECT_EQ(run_locked("locked-d", "batch_update_mods", [&] { return batch_update_mods("locked-d", {"a", "b", "a"}, 3, ModBatchAction::Delete, run, {}); })->message,
        "已批量删除 3 个模组。");
    EXPECT_EQ(batch_update_mods_message(ModBatchAction::Enable, 2), "已批量启用 2 个模组。");
    EXPECT_EQ(batch_update_mods_message(ModBatchAction::Disable, 1), "已批量禁用 1 个模组。");
    EXPECT_EQ(run_locked("locked-d", "toggle_mod_enabled", [&] { return toggle_mod_enabled("locked-d", "m", false, run, {}); })->message, "模组已禁用。");
    EXPECT_EQ(seen, std::vector<std::string> {"m"});
    EXPECT_EQ(run_locked("locked-d", "toggle_mod_enabled", [&] { return toggle_mod_enabled("locked-d", "m", true, run, {}); })->message, "模组已启用。");
}

class BatchUpdateModType : public ::testing::Test {
protected:
    std::optional<std::string> type_of(std::string const& name)
    {
        return storage::read_sidecar_at_path(storage::sidecar_path_for(mods(), name).value(), "g").value().type;
    }
    std::filesystem::path mods() const { return m_tree.path("mods"); }
    test::TempTree m_tree;
};

TEST_F(BatchUpdateModType, EnabledAndDisabledNamesShareOneRecord)
{
    m_tree.write("mods/a", "x");
    m_tree.write("mods/B.DISABLED", "x");
    // Stored beforehand so that the update has something to preserve: it must set the type and
    // leave "kept" alone.
    model::SidecarModMetadata record;
    record.name = "kept";
    ASSERT_TRUE(storage::validate_sidecar_path(storage::sidecar_path_for(mods(), "a").value(), record));

    // "a" and "a.disabled" name the same mod, so these are two mods, but the answer counts the 3
    // names. The blanks around the type are cut before it is stored and quoted.
    auto answer = batch_update_mod_type_in("g", mods(), {"a", "a.disabled", "B.DISABLED"}, std::string(" 贴图 "));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "已将 3 个模组的类型修改为「贴图」。");
    EXPECT_EQ(type_of("a"), "贴图");
    EXPECT_EQ(storage::read_sidecar_at_path(storage::sidecar_path_for(mods(), "a").value(), "g")->name, "kept");
    EXPECT_EQ(type_of("B.DISABLED"), "贴图");

    // A type made of blanks trims to nothing, which clears the stored type; the label in the
    // answer is not written to the record.
    answer = batch_update_mod_type_in("g", mods(), {"a"}, std::string("  "));
    EXPECT_EQ(answer->message, "已将 1 个模组的类型修改为「未分类」。");
    EXPECT_EQ(type_of("a"), std::nullopt);

    // A name with folder parts would name a row of another folder's database.
    m_tree.write("mods/sub/metadata/x", "x");
    // "." and ".." exist in every folder and would be recorded as mods.
    for (auto name : {"sub/metadata/x", ".", "..", "..disabled", "...disabled"}) {
        // The last two names become "." and ".." once the ".disabled" suffix is taken off, so a
        // check of the raw name alone would let them through. The error quotes the name as given.
        EXPECT_EQ(batch_update_mod_type_in("g", mods(), {name}, std::string("t")).error(),
            fmt::format("无效的模组文件名：「{}」", name));
    }
    EXPECT_FALSE(std::filesystem::exists(mods() / "metadata"));
}

TEST_F(BatchUpdateModType, MissingNamesAreJoinedWhileOthersAreWritten)
{
    m_tree.write("mods/x.disabled", "x");
    auto answer = batch_update_mod_type_in("g", mods(), {"y", "x", "z.disabled"}, std::string("t"));
    // Missing names turn the whole answer into an error, but x is still written, so an error here
    // does not mean that nothing changed. The lines follow the request's order, and "z.disabled"
    // is reported as "z".
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "跳过 y：源文件不存在\n跳过 z：源文件不存在");
    EXPECT_EQ(type_of("x"), "t");
}

TEST_F(BatchUpdateModType, FolderAndNameRefusals)
{
    // These two calls must come before the first write, which creates the mods folder: one has no
    // folder configured, the other names a folder that does not exist yet.
    EXPECT_EQ(batch_update_mod_type_in("g", std::nullopt, {"a"}, {}).error(), "当前游戏还没有配置模组目录。");
    EXPECT_EQ(batch_update_mod_type_in("g", mods(), {"a"}, {}).error(), "模组目录不存在。");
    m_tree.write("mods/a", "x");
    // This file does exist, so the refusal comes from the form of its name. "a" stands before it
    // in the request and still stays untyped: a bad name stops the batch before anything is
    // written.
    m_tree.write("mods/ b", "x");
    auto refused = batch_update_mod_type_in("g", mods(), {"a", " b"}, std::string("t"));
    EXPECT_EQ(refused.error(), "模组文件名首尾不能有空白：「 b」");
    EXPECT_EQ(type_of("a"), std::nullopt);
}

class BatchUpdateModTypeCommand : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
    }
    // The mod list's deep listing is not built yet; these folders list as empty.
    static Result<std::vector<model::ModListEntry>> no_entries(
        std::filesystem::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
    {
        return std::vector<model::ModListEntry> {};
    }
    model::UserGame game(std::string id, std::optional<std::string> mods_dir)
    {
        model::UserGame g;
        g.id = std::move(id);
        g.name = g.id;
        g.mods_dir = std::move(mods_dir);
        return g;
    }
};

TEST_F(BatchUpdateModTypeCommand, LooksTheGameUpAndWritesUnderTheCommandsLock)
{
    auto const mods = m_tree.path("mods-g");
    write(mods / "a.disabled", "x");
    ASSERT_TRUE(storage::save_user_games(m_context, {game("g", mods.string()), game("bare", std::nullopt)}).has_value());

    test::LogCapture logs;
    auto logger = log::get("korvel_lib::mod_manager");
    auto const old_level = logger->level();
    logger->set_level(spdlog::level::debug);
    auto answer = run_locked("g", "batch_update_mod_type", [&] { return batch_update_mod_type(m_context, "g", {"a"}, std::string("UI"), no_entries); });
    // The logger is shared by name, so its level is put back before an assertion can end the test
    // early.
    logger->set_level(old_level);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->message, "已将 1 个模组的类型修改为「UI」。");
    EXPECT_EQ(storage::read_sidecar_at_path(storage::sidecar_path_for(mods, "a").value(), "g").value().type, "UI");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "game_write_lock: released game_id=g, operation=batch_update_mod_type"));

    EXPECT_EQ(batch_update_mod_type(m_context, "G", {"a"}, {}, no_entries).error(), "未找到对应的游戏。");
    EXPECT_EQ(batch_update_mod_type(m_context, "bare", {"a"}, {}, no_entries).error(), "当前游戏还没有配置模组目录。");
}

TEST_F(BatchUpdateModTypeCommand, LegacyRecordsMigrateUnderTheCommandsOwnLock)
{
    // The command's own lock is held when its game view reads the folder for
    // the first time: the migration must run as its step, not wait for it.
    auto const mods = m_tree.path("mods-legacy");
    write(mods / "a", "x");
    write(mods / "metadata" / "a.json", R"({"name":"from legacy"})");
    ASSERT_TRUE(storage::save_user_games(m_context, {game("legacy", mods.string())}).has_value());

    auto answer = run_locked("legacy", "batch_update_mod_type", [&] { return batch_update_mod_type(m_context, "legacy", {"a"}, std::string("UI"), no_entries); });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The name can come only from the JSON file and the type only from the command, so a record
    // with both shows that the update was added to the migrated data and did not replace it.
    auto record = storage::read_sidecar_at_path(storage::sidecar_path_for(mods, "a").value(), "legacy").value();
    EXPECT_EQ(record.name, "from legacy");
    EXPECT_EQ(record.type, "UI");
    EXPECT_FALSE(std::filesystem::exists(mods / "metadata"));
}

}
}
