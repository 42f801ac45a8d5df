/*
 * Checks the summary of recorded mods over the saved games, using real folders and databases in a
 * temporary tree. The fixture points the storage folder into that tree, writes records through the
 * storage layer and asks for the summary with the same context. One test mixes usable, unset,
 * absent and unopenable mod folders and then damages the game list itself. The other holds a
 * game's write lock on a second thread, so that the summary has to answer while its migration step
 * cannot run.
 */
#include "library/mod_counts.h"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "support/log_capture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

class ModCounts : public storage::test_support::StorageFixture {
protected:
    ModCounts() { m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string(); }

    model::UserGame game(std::string id, std::optional<fs::path> mods_dir)
    {
        model::UserGame g;
        g.id = id;
        g.name = id;
        if (mods_dir)
            g.mods_dir = mods_dir->string();
        return g;
    }
    // Despite its name, the validate call is what stores the record here; the counts expected
    // below depend on it. No mod file is created, so a test can record a mod that is not on disk.
    void record(fs::path const& mods_dir, std::string const& key)
    {
        model::SidecarModMetadata r;
        r.name = key;
        ASSERT_TRUE(storage::validate_sidecar_path(storage::sidecar_path_for(mods_dir, key).value(), r));
    }
    // A failed summary is reported and then replaced by zeros, so the caller's comparison still
    // runs and the test can reach its clean-up.
    model::ModCountSummary summary()
    {
        auto answer = get_mod_count_summary(m_context);
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(model::ModCountSummary {});
    }
};

TEST_F(ModCounts, CountsTheRecordsOfModsThatAreThere)
{
    EXPECT_EQ(summary(), (model::ModCountSummary {0, 0, 0}));

    auto const a = m_tree.path("mods-a");
    write(a / "one", "x");
    write(a / "two.disabled", "x"); // recorded as "two", present only switched off
    write(a / "never recorded.pak", "x");
    record(a, "one");
    record(a, "two");
    record(a, "gone");
    auto const b = m_tree.path("mods-b");
    write(b / "never recorded.pak", "x");
    auto const broken = m_tree.path("mods-broken");
    write(broken / "m", "x");
    fs::create_directories(storage::sidecar_db_path(broken)); // cannot be opened
    // Six games, two of them sharing folder a. An unset folder, one that does not exist and a
    // database that cannot be opened must each add nothing without failing the whole summary.
    ASSERT_TRUE(storage::save_user_games(m_context,
        {game("a", a), game("b", b), game("unset", std::nullopt), game("missing", m_tree.path("nowhere")),
            game("broken", broken), game("same folder as a", a)}));
    // Six is the number of saved games. Four is "one" and "two", the recorded mods present in
    // folder a, counted for both games that use it. "gone" has a record but no file, and the
    // unrecorded files have no record, so they do not count.
    EXPECT_EQ(summary(), (model::ModCountSummary {2, 6, 4}));

    // A damaged game list, unlike a damaged mod folder, fails the whole summary, and the storage
    // layer's own error text is passed on unchanged.
    write(app_data() / storage::kUserGamesFile, "{ not json");
    auto unreadable = get_mod_count_summary(m_context);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), storage::load_user_games(m_context).error());
}

// A folder read for the first time takes its legacy records in: a write, which
// gives way while a writer holds the game, and runs on the next summary.
TEST_F(ModCounts, FirstReadMigrationGivesWayToTheGamesWriter)
{
    auto const mods = m_tree.path("mods");
    write(mods / "A", "x");
    write(mods / "metadata" / "A.json", R"({"name":"legacy"})");
    // Opening the database does not migrate by itself: the legacy file is still there after the
    // busy summary further down.
    ASSERT_TRUE(storage::open_sidecar_db(mods));
    ASSERT_TRUE(storage::save_user_games(m_context, {game("held", mods)}));

    // The holder counts "inside" down once it has the lock and keeps the lock until "release". The
    // summary must run between the two; if it waited for the lock, release would never come and
    // the test would hang.
    std::latch inside(1);
    std::latch release(1);
    std::thread holder([&] {
        (void)storage::with_game_write_lock("held", "import_mod", [&]() -> Result<void> {
            inside.count_down();
            release.wait();
            return {};
        });
    });
    inside.wait();
    // Capturing has to start before the summary, or the line about the skipped step would be
    // missed.
    test::LogCapture logs;
    EXPECT_EQ(summary(), (model::ModCountSummary {0, 1, 0}));
    release.count_down();
    holder.join();
    EXPECT_TRUE(fs::exists(mods / "metadata" / "A.json"));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
        "migrate_sidecar_json_to_db: write step skipped, the game is busy: game_id=held"));

    // The holder has been joined, so the lock is free. The same call now takes the legacy record
    // in and removes the old folder.
    EXPECT_EQ(summary(), (model::ModCountSummary {1, 1, 1}));
    EXPECT_FALSE(fs::exists(mods / "metadata"));
}

}
}
