// Reads that sometimes write (the first read's legacy migration, mending a
// database that lost its table) do that step under the game's write lock, and
// never wait for a lock their own thread already holds.

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "library/orphan_scan.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"
#include "storage_fixture.h"
#include "support/log_capture.h"

namespace korvel::storage {
namespace {

// Holds `game_id`'s lock on a thread of its own until released.
class LockHolder {
public:
    // Returns only once the thread is inside the lock, so a caller may rely on it being held.
    // while_held starts after that signal and may still be running when the constructor returns.
    explicit LockHolder(std::string game_id, std::function<void()> while_held = {})
        : m_thread([this, game_id, while_held = std::move(while_held)] {
            (void)with_game_write_lock(game_id, "holder", [&]() -> Result<void> {
                m_inside.count_down();
                if (while_held)
                    while_held();
                m_release.wait();
                return {};
            });
        })
    {
        m_inside.wait();
    }
    ~LockHolder()
    {
        // The thread waits on m_release inside the lock, so joining before the release would block
        // for good.
        release();
        m_thread.join();
    }
    void release()
    {
        // The exchange lets release run again from the destructor: a latch of 1 must not be
        // counted down twice.
        if (!m_released.exchange(true))
            m_release.count_down();
    }

private:
    std::latch m_inside {1};
    std::latch m_release {1};
    std::atomic<bool> m_released {false};
    // Declared last because members are initialised in this order: the thread uses both latches as
    // soon as it starts.
    std::thread m_thread;
};

// Runs `read` on a thread while `game_id`'s lock is held elsewhere and answers
// whether it finished before it had to queue for that lock. The registry's lock
// object is shared with every operation waiting for it, so a waiter shows as
// one more reference. `while_queued` runs, still under the held lock, once the
// reader queues.
bool finishes_without_waiting(
    std::string const& game_id, std::function<void()> const& read, std::function<void()> const& while_queued = {})
{
    std::atomic<bool> done {false};
    std::thread reader;
    bool finished = false;
    {
        // The holder lives only in this block. Its destructor frees the lock before reader.join()
        // below; joining inside the block would deadlock with a queued reader.
        LockHolder holder(game_id);
        auto probe = GameWriteLockRegistry::instance().lock_for(game_id).value();
        long const quiet = probe.use_count(); // the map, the holder and this probe
        reader = std::thread([&] {
            read();
            done = true;
        });
        // Ends in one of two ways: the reader finishes, or the reference count rises above quiet
        // because the reader has fetched the lock object.
        while (!done && probe.use_count() == quiet)
            std::this_thread::yield();
        finished = done;
        if (!finished && while_queued)
            while_queued();
    }
    reader.join();
    return finished;
}

class GameWriteSteps : public test_support::StorageFixture {
protected:
    GameWriteSteps() { m_env[std::string(kStorageDirEnv)] = m_tree.path("store").string(); }
    std::filesystem::path mods() const { return m_tree.path("mods"); }

    // Lays out the older form of storage, one JSON file per mod in a metadata folder, which the
    // first read is to migrate.
    void legacy_folder()
    {
        write(mods() / "A", "x");
        write(mods() / "metadata" / "A.json", R"({"name":"legacy"})");
    }
};

TEST_F(GameWriteSteps, FirstReadWritesWaitForTheGamesWriterAndNameTheirStep)
{
    // arrange puts the folder in a state where read has to write something, and operation is the
    // name under which that step must appear in the log.
    struct Case {
        char const* what;
        std::string game_id;
        std::function<void()> arrange;
        std::function<void(std::string const&)> read;
        char const* operation;
    };
    // Each case has its own game id because the lock registry is shared by the whole process. The
    // two migration cases open the database beforehand, so that creating it is not a step of the
    // read. The last two start without a database and with an empty file in its place.
    std::vector<Case> const cases = {
        {"migration of a bulk read", "steps-bulk",
            [this] {
                legacy_folder();
                ASSERT_TRUE(open_sidecar_db(mods()));
            },
            [this](std::string const& id) { ASSERT_TRUE(load_all_sidecars(mods(), id)); },
            "migrate_sidecar_json_to_db"},
        {"migration of a single read", "steps-single",
            [this] {
                legacy_folder();
                ASSERT_TRUE(open_sidecar_db(mods()));
            },
            [this](std::string const& id) {
                ASSERT_TRUE(read_sidecar_at_path(sidecar_path_for(mods(), "A").value(), id));
            },
            "migrate_sidecar_json_to_db"},
        {"database created by a bulk read", "steps-create",
            [this] { write(mods() / "A", "x"); },
            [this](std::string const& id) { ASSERT_TRUE(load_all_sidecars(mods(), id)); },
            "create_sidecar_db"},
        {"table mended by the orphan scan", "steps-orphans",
            [this] { write(sidecar_db_path(mods()), ""); },
            [this](std::string const& id) {
                ASSERT_TRUE(library::scan_orphan_sidecars(m_context, id, mods()));
            },
            "create_sidecar_db"},
    };
    auto logger = log::get("korvel_lib::mod_manager");
    auto const old_level = logger->level();
    // The acquired and released lines are compared below, so the logger has to let debug messages
    // through; the old level is restored after the loop.
    logger->set_level(spdlog::level::debug);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(mods());
        c.arrange();
        test::LogCapture logs;
        bool const finished = finishes_without_waiting(c.game_id, [&] { c.read(c.game_id); });
        EXPECT_FALSE(finished);
        std::vector<std::string> order;
        for (auto const& line : logs.lines())
            if (line.message.starts_with("game_write_lock:"))
                order.push_back(line.message);
        // The order is the proof: the reader's acquired line comes after the holder's released
        // line, and its step opens and closes the lock under its own name.
        EXPECT_EQ(order,
            (std::vector<std::string> {
                "game_write_lock: acquired game_id=" + c.game_id + ", operation=holder",
                "game_write_lock: released game_id=" + c.game_id + ", operation=holder",
                "game_write_lock: acquired game_id=" + c.game_id + ", operation=" + c.operation,
                "game_write_lock: released game_id=" + c.game_id + ", operation=" + c.operation,
            }));
    }
    logger->set_level(old_level);
}

TEST_F(GameWriteSteps, QueuedMigrationLeavesTheRowsOfTheWriterItWaitedFor)
{
    legacy_folder();
    ASSERT_TRUE(open_sidecar_db(mods()));
    std::optional<std::string> read_name;
    bool const finished = finishes_without_waiting(
        "steps-writer",
        [&] {
            auto records = load_all_sidecars(mods(), "steps-writer");
            if (records && records->contains("A"))
                read_name = records->at("A").name;
        },
        [&] {
            // The writer, still holding the lock, records A its own way.
            model::SidecarModMetadata record;
            record.name = "written";
            // This call stores the record. It runs on the test's thread while the holder has the
            // lock, so it must not ask for that lock itself: the holder is released only after
            // this callback returns.
            EXPECT_TRUE(validate_sidecar_path(sidecar_path_for(mods(), "A").value(), record));
        });
    EXPECT_FALSE(finished);
    // "legacy" here would mean that the migration had overwritten the newer row, having decided
    // what to do before it got the lock.
    EXPECT_EQ(read_name, "written");
    // The migration found rows once it ran and left the legacy file alone.
    EXPECT_TRUE(std::filesystem::exists(mods() / "metadata" / "A.json"));
}

TEST_F(GameWriteSteps, ReadsThatWriteNothingTakeNoLock)
{
    write(mods() / "A", "x");
    model::SidecarModMetadata record;
    record.name = "a";
    // With one row in the table no migration is due, so B.json below must not cause a write.
    ASSERT_TRUE(validate_sidecar_path(sidecar_path_for(mods(), "A").value(), record));
    write(mods() / "metadata" / "B.json", R"({"name":"not migrated, the table has rows"})");

    // The lock is held elsewhere throughout, so finishing at all means that none of these four
    // reads queued for it.
    EXPECT_TRUE(finishes_without_waiting("steps-free", [&] {
        EXPECT_EQ(load_all_sidecars(mods(), "steps-free").value().at("A").name, "a");
        EXPECT_EQ(read_sidecar_at_path(sidecar_path_for(mods(), "A").value(), "steps-free")->name, "a");
        EXPECT_TRUE(library::scan_orphan_sidecars(m_context, "steps-free", mods()).value().empty());
        EXPECT_TRUE(load_all_sidecars(m_tree.path("no-mods-yet"), "steps-free").value().empty());
    }));
    std::filesystem::remove_all(mods() / "metadata");
    std::filesystem::remove(sidecar_db_path(mods()));
    // Without database and metadata the scan has nothing to compare. It answers with an empty list
    // and must not create the database, which a bulk read would do under the lock.
    EXPECT_TRUE(finishes_without_waiting("steps-free", [&] {
        EXPECT_TRUE(library::scan_orphan_sidecars(m_context, "steps-free", mods()).value().empty());
    }));
    EXPECT_FALSE(std::filesystem::exists(sidecar_db_path(mods())));
}

TEST_F(GameWriteSteps, HolderOfTheLockRunsTheStepItself)
{
    legacy_folder();
    auto records = with_game_write_lock("steps-held", "batch_update_mod_type", [&] {
        EXPECT_TRUE(this_thread_holds_game_write_lock("steps-held"));
        // Ids are compared exactly, so a trailing blank makes it another game.
        EXPECT_FALSE(this_thread_holds_game_write_lock("steps-held "));
        // Waiting here would block the thread on its own lock. No database was opened before, so
        // the read creates it and migrates within the lock already held.
        return load_all_sidecars(mods(), "steps-held");
    });
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(records->at("A").name, "legacy");
    EXPECT_FALSE(std::filesystem::exists(mods() / "metadata"));
    // The mark of holding a lock has to go when the call ends, or later reads on this thread would
    // skip locking.
    EXPECT_FALSE(this_thread_holds_a_game_write_lock());
}

TEST_F(GameWriteSteps, HolderOfAnotherGamesLockNeverWaitsForABusyOne)
{
    legacy_folder();
    ASSERT_TRUE(open_sidecar_db(mods()));
    {
        // This thread will hold steps-a while another holds steps-b. If it waited, two threads
        // doing the same the other way round would block each other for good, so a busy second
        // lock is given up at once.
        LockHolder other("steps-b");
        auto records = with_game_write_lock("steps-a", "some_command", [&] {
            return load_all_sidecars(mods(), "steps-b");
        });
        // The migration gave way and is left to the next read.
        ASSERT_TRUE(records) << records.error();
        EXPECT_TRUE(records->empty());
        EXPECT_TRUE(std::filesystem::exists(mods() / "metadata" / "A.json"));
        // Called directly, the step reports the busy lock as an error. The load above meets the
        // same refusal and still succeeds, with an empty result.
        auto step = with_game_write_lock("steps-a", "some_command",
            [] { return with_game_write_step("steps-b", "create_sidecar_db", [] { return Result<int>(1); }); });
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error(), "create_sidecar_db: game write lock busy");
    }
    // The holder is gone with the block above, so the same nested call now gets the second lock
    // and completes the migration that was put off.
    auto records = with_game_write_lock("steps-a", "some_command", [&] {
        return load_all_sidecars(mods(), "steps-b");
    });
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(records->at("A").name, "legacy");
}

}
}
