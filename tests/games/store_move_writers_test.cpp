/*
 * Runs a storage root change against three concurrent users of the store: a save backup, a cover
 * edit and a registry load. The move is stopped inside its first rename, the three threads start
 * while it holds the store, and the move goes on once all of them are counted as waiting. Two
 * latches give this order, and the results are read only after every thread is joined.
 */
#include <chrono>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "games/save_backups.h"
#include "games/user_games.h"
#include "games_fixture.h"
#include "storage/game_registry.h"
#include "storage/store_lock.h"
#include "storage/store_migration.h"
#include "support/fault_file_layer.h"
#include "support/manual_clock.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

// Writers that start while a root change holds the store: each waits for the
// move and then writes into the new root, or answers the move's busy text;
// none of them writes anything under the old root.
class StoreMoveWriters : public test_support::GamesFixture {
protected:
    void SetUp() override
    {
        m_old = m_tree.path("old");
        m_new = m_tree.path("new");
        write(settings_file(), "{\"storageRootDir\":\"" + m_old.string() + "\"}");
        // The game's mods folder is empty: a view of listed mods needs the mod library.
        fs::create_directories(m_old / "mods/Game");
        write(m_old / "mod-replacements/g1/a.pak", "original");
        write(m_tree.path("saves/slot1.sav"), "save");
        nlohmann::ordered_json games = nlohmann::ordered_json::array();
        // modsDir lies under the old root, so the move has to rewrite it in the registry; savesDir
        // lies outside the root.
        games.push_back({{"id", "g1"}, {"name", "Game"}, {"modsDir", (m_old / "mods/Game").string()},
            {"savesDir", m_tree.path("saves").string()}});
        write(app_data() / "user_games.json", nlohmann::ordered_json {{"games", games}}.dump(2));
    }

    // Waits for the effect, with a bound far above any machine's pace.
    static bool wait_until(auto const& done)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    // A success is handed to `check`; a failure passes only with the busy text. An ASSERT inside
    // `check` leaves that lambda alone, so the later expectations still run.
    template <typename T>
    void expect_in_new_root_or_busy(Result<T> const& result, auto const& check, char const* what)
    {
        if (result)
            check(*result);
        else
            EXPECT_EQ(result.error(), storage::kStoreMovingText) << what;
    }

    fs::path m_old;
    fs::path m_new;
};

TEST_F(StoreMoveWriters, WaitForTheMoveAndWriteIntoTheNewRoot)
{
    std::latch move_holds_store(1);
    std::latch writers_waiting(1);
    // A copy, so that the pausing file layer belongs to the move alone; the other threads keep the
    // file layer of m_context and never stop at the latch.
    storage::StorageContext mover = m_context;
    bool paused = false;
    test::FaultFileLayer files;
    files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
        // The exchange runs only for a rename, so other calls do not use up the flag, and later
        // renames find it set and pass straight through.
        if (call.call == test::FileCall::Rename && !std::exchange(paused, true)) {
            move_holds_store.count_down();
            writers_waiting.wait();
        }
        return std::nullopt;
    });
    mover.files = &files;
    // A thread that never assigns its result leaves "not run" here, which is neither a success nor
    // the busy text.
    Result<std::string> moved = fail_text("not run");
    std::thread move([&] { moved = storage::update_storage_root_impl(mover, m_new.string()); });
    move_holds_store.wait();

    test::ManualClock clock;
    Result<model::MessageResult> backup = fail_text("not run");
    Result<model::GameView> cover = fail_text("not run");
    Result<std::vector<model::UserGame>> loaded = fail_text("not run");
    std::thread backup_writer([&] { backup = create_save_backup_impl(m_context, "g1", clock); });
    std::thread cover_writer([&] {
        model::UpdateUserGameInput input;
        input.game_id = "g1";
        input.cover_image_path = "data:image/gif;base64,R0lGODlh";
        cover = update_user_game(m_context, input, with_mod_details());
    });
    std::thread registry_reader([&] { loaded = storage::load_user_games(m_context); });
    // Kept in a variable and asserted after the joins: an ASSERT here would return with joinable
    // threads, whose destructors end the process, and with the move still stopped at its latch.
    bool all_waiting = wait_until([] { return storage::store_uses_waiting() == 3; });
    writers_waiting.count_down();
    move.join();
    backup_writer.join();
    cover_writer.join();
    registry_reader.join();
    ASSERT_TRUE(all_waiting);

    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, m_new.string());
    EXPECT_TRUE(fs::is_directory(m_new / "mods/Game"));
    EXPECT_EQ(read(m_new / "mod-replacements/g1/a.pak"), "original");
    // A writer that worked out its path before waiting would create one of these folders again
    // under the old root.
    for (auto folder : storage::kMovedStoreFolders)
        EXPECT_FALSE(fs::exists(m_old / folder)) << folder;

    expect_in_new_root_or_busy(
        backup, [&](model::MessageResult const& made) {
            ASSERT_TRUE(made.path);
            EXPECT_EQ(fs::path(*made.path).parent_path(), m_new / "backups/g1");
            EXPECT_TRUE(fs::is_regular_file(*made.path));
        },
        "backup");
    expect_in_new_root_or_busy(
        cover, [&](model::GameView const&) {
            auto registry = nlohmann::json::parse(read(app_data() / "user_games.json"));
            EXPECT_EQ(registry["games"][0]["coverImagePath"], (m_new / "covers/g1/cover.gif").string());
            EXPECT_EQ(read(m_new / "covers/g1/cover.gif"), "GIF89a");
        },
        "cover");
    expect_in_new_root_or_busy(
        loaded, [&](std::vector<model::UserGame> const& games) {
            ASSERT_EQ(games.size(), 1U);
            EXPECT_EQ(games[0].mods_dir, (m_new / "mods/Game").string());
        },
        "registry load");
    // Checked outside the helper because the move itself must have rewritten modsDir, even when
    // the other threads all answered busy.
    auto registry = nlohmann::json::parse(read(app_data() / "user_games.json"));
    EXPECT_EQ(registry["games"][0]["modsDir"], (m_new / "mods/Game").string());
}

}
}
