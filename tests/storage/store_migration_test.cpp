/*
 * Runs the storage root move against real files, SQLite databases and a settings file in a
 * temporary tree. The fixture's settings name an old root, its helpers fill that root with files
 * and with records that hold absolute paths, and a test then calls the move and reads both folders
 * and the records back. Some tests put a fault layer into the shared context to make file calls
 * fail or the process stop part way, and others prepare conflicts that must be found before the
 * first file moves. The last tests leave the fixture aside and check how threads that use the
 * store and a thread that wants to move it keep each other out.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <sys/stat.h>
#include <chrono>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/file_lock.h"
#include "platform/folder_lock.h"
#include "storage/root_lock.h"
#include "storage/store_lock.h"
#include "storage/store_migration.h"
#include "storage_fixture.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/held_child.h"
#include "support/log_capture.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

// Holds the old root and the builders for a store below it. The folder stays empty until a test
// fills it, so a test can choose between the full store and a few files of its own.
class StoreMigration : public test_support::StorageFixture {
protected:
    // Must leave the setting on the old root whatever it held before, because the sweep test also
    // calls this by hand at the start of a round.
    void SetUp() override
    {
        m_old = m_tree.path("old");
        write(settings_file(), "{\"storageRootDir\":\"" + m_old.string() + "\",\"theme\":\"dark\"}");
    }

    // Covers both kinds of game. g1 has its paths below the old root, so they must change with a
    // move; g2 has its mods elsewhere and a null cover, so it must come through as it is. The
    // "extra" field stands for keys that the move has no use for and must still keep.
    void write_registry()
    {
        nlohmann::ordered_json games = nlohmann::ordered_json::array();
        games.push_back({{"id", "g1"}, {"name", "Game"}, {"modsDir", (m_old / "mods/Game").string()},
            {"coverImagePath", (m_old / "covers/Game/cover.png").string()}, {"extra", 1}});
        games.push_back({{"id", "g2"}, {"name", "Elsewhere"}, {"modsDir", m_tree.path("outside/mods").string()},
            {"coverImagePath", nullptr}});
        // The three leading bytes are the UTF-8 byte order mark, so the move has to read a
        // registry that starts with one.
        write(app_data() / "user_games.json", "\xef\xbb\xbf" + nlohmann::ordered_json {{"games", games}}.dump(2));
    }

    // The backup path lies below the old root even when mods_dir does not. A library outside the
    // store therefore still holds a record that a move must rewrite.
    void write_sidecar(fs::path const& mods_dir)
    {
        fs::create_directories(mods_dir);
        SQLite::Database db((mods_dir / ".mod-manager.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE mod_sidecar (key TEXT PRIMARY KEY, metadata_json TEXT NOT NULL, updated_at INTEGER NOT NULL)");
        // The nested braces make installedFiles an array with one object in it, which
        // sidecar_backup then reads at index 0.
        nlohmann::ordered_json record {{"name", "A"},
            {"installedFiles",
                {{{"targetPath", "/games/x/a.pak"},
                    {"backupPath", (m_old / "mod-replacements/g1/a.pak/a.pak").string()}}}}};
        SQLite::Statement insert(db, "INSERT INTO mod_sidecar VALUES (?, ?, 0)");
        insert.bind(1, "a.pak");
        insert.bind(2, record.dump());
        insert.exec();
        // A row that is not JSON sits beside the good one, so rewriting has to get past it and
        // still update the row for a.pak.
        db.exec("INSERT INTO mod_sidecar VALUES ('broken', 'not json', 0)");
    }

    // Opens the database without the create flag, so a sidecar that did not arrive at mods_dir
    // throws here instead of being made anew and read as empty.
    std::string sidecar_backup(fs::path const& mods_dir)
    {
        SQLite::Database db((mods_dir / ".mod-manager.db").string());
        auto json = db.execAndGet("SELECT metadata_json FROM mod_sidecar WHERE key = 'a.pak'").getString();
        return nlohmann::json::parse(json)["installedFiles"][0]["backupPath"];
    }

    // Builds one example of each thing that expect_store_at checks, so the two must change
    // together: a file or record added here stays untested until it is also read there.
    void fill_old_store()
    {
        write(m_old / "mods/Game/a.pak", "a");
        write(m_old / "mods/Game/sub/b.txt", "b");
        write(m_old / "mod-replacements/g1/a.pak/a.pak", "original");
        write(m_old / "covers/Game/cover.png", "png");
        // The note is a path inside free JSON text. It must follow the store to the new root like
        // the paths in the registry.
        write(m_old / "pure-baselines/g1/baseline.json",
            "{\n  \"gameId\": \"g1\",\n  \"note\": \"" + (m_old / "pure-baselines/g1/snapshots/1").string() + "\"\n}");
        // These two folders do not travel with the store. A move deletes the temporary imports and
        // leaves the log in the old root.
        write(m_old / "temp-archive-imports/x", "x");
        write(m_old / "logs/korvel.log", "log");
        // A delete left open: the mod's folder in the trash, its note naming the library.
        write(m_old / "mod-trash/g1/e1/mod/f.txt", "trashed");
        write(m_old / "mod-trash/g1/e1/delete.json",
            nlohmann::json {{"modsDir", (m_old / "mods/Game").string()}, {"fileName", "x"}}.dump());
        write_registry();
        write_sidecar(m_old / "mods/Game");
        // This library stays where it is during a move, but its sidecar names a backup that does
        // move.
        write_sidecar(m_tree.path("outside/mods"));
    }

    // Works in both directions: with the new root it shows that files and records moved together,
    // and with the old root it shows that a refused move changed neither. It expects the content
    // written by fill_old_store.
    void expect_store_at(fs::path const& root)
    {
        EXPECT_EQ(read(root / "mods/Game/a.pak"), "a");
        EXPECT_EQ(read(root / "mods/Game/sub/b.txt"), "b");
        EXPECT_EQ(read(root / "mod-replacements/g1/a.pak/a.pak"), "original");
        EXPECT_EQ(read(root / "covers/Game/cover.png"), "png");

        auto registry = nlohmann::ordered_json::parse(read(app_data() / "user_games.json"));
        EXPECT_EQ(registry["games"][0]["modsDir"], (root / "mods/Game").string());
        EXPECT_EQ(registry["games"][0]["coverImagePath"], (root / "covers/Game/cover.png").string());
        // The registry has to be edited in place, not rebuilt from known fields, or this key would
        // be gone.
        EXPECT_EQ(registry["games"][0]["extra"], 1);
        EXPECT_EQ(registry["games"][1]["modsDir"], m_tree.path("outside/mods").string());

        // Backups stay findable after the move, also for a mods folder outside the store.
        EXPECT_EQ(sidecar_backup(root / "mods/Game"), (root / "mod-replacements/g1/a.pak/a.pak").string());
        EXPECT_EQ(sidecar_backup(m_tree.path("outside/mods")), (root / "mod-replacements/g1/a.pak/a.pak").string());
        auto baseline = nlohmann::json::parse(read(root / "pure-baselines/g1/baseline.json"));
        EXPECT_EQ(baseline["note"], (root / "pure-baselines/g1/snapshots/1").string());
        EXPECT_EQ(read(root / "mod-trash/g1/e1/mod/f.txt"), "trashed");
        auto note = nlohmann::json::parse(read(root / "mod-trash/g1/e1/delete.json"));
        EXPECT_EQ(note["modsDir"], (root / "mods/Game").string());
        EXPECT_EQ(note["fileName"], "x");
    }

    // The renames out of the old store cross to another device; the settings
    // and registry files are replaced in their own folder.
    test::FaultFileLayer::Rule cross_device_renames()
    {
        // EXDEV is what rename gives between two file systems, and it forces the move to copy
        // instead. An empty answer lets the call go ahead. The old root is captured by value, so
        // the rule does not depend on the fixture's member afterwards.
        return [old = m_old](test::FileCallRecord const& call) -> std::optional<int> {
            if (call.call == test::FileCall::Rename && path_within(call.path, old))
                return EXDEV;
            return std::nullopt;
        };
    }

    fs::path m_old;
};

// Another korvel on the same data folder adds a game while the move runs: the
// move's rewrite of the registry waits for it and keeps the game.
TEST_F(StoreMigration, TheRegistryRewriteWaitsForAnotherProcessWritingTheRegistry)
{
    fill_old_store();
    fs::path const registry = app_data() / "user_games.json";
    // The child takes the registry lock, pauses in hold(), and reads the file only after its
    // release. It then writes back what it read plus g3, so a move that had rewritten the registry
    // without waiting would show up in the result.
    test::HeldChild child([&](auto const& hold) {
        FileLock lock(registry, LockScope::AllProcesses, platform::posix_file_layer());
        hold();
        auto games = nlohmann::ordered_json::parse(read(registry));
        games["games"].push_back({{"id", "g3"}, {"name", "Added"}, {"modsDir", (m_old / "mods/Added").string()}});
        return write_file_atomic(registry, games.dump(2)) ? 0 : 1;
    });
    // The move may start only once the child has the lock; otherwise it could take the lock first
    // and there would be nothing to wait for.
    ASSERT_TRUE(child.wait_held());
    // Lets the wait below end when the move returns without ever having waited, so that this case
    // fails instead of hanging.
    std::atomic<bool> done = false;
    std::thread move([&] {
        auto moved = migrate_storage_root(m_context, m_old, m_tree.path("new"));
        EXPECT_TRUE(moved) << moved.error();
        done = true;
    });
    EXPECT_TRUE(test::wait_for_flock_waiter(file_lock_key(registry) + ".lock", [&] { return done.load(); }));
    // The release has to come before the join, because the move is waiting for the lock that the
    // child still holds.
    child.release();
    move.join();
    EXPECT_EQ(child.join(), 0);
    auto games = nlohmann::ordered_json::parse(read(registry))["games"];
    // Two games come from write_registry and the third from the child. The third has its path
    // moved from old/mods/Added to new/mods/Added, so the move must read the registry after it
    // gets the lock, not reuse an earlier copy.
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0]["modsDir"], m_tree.path("new/mods/Game").string());
    EXPECT_EQ(games[2]["modsDir"], m_tree.path("new/mods/Added").string());
}

TEST_F(StoreMigration, ChangeMovesTheStoreAndRewritesRecords)
{
    fill_old_store();
    // The target already holds a store: one file that exists only there, and an older a.pak that
    // collides with the moved one.
    write(m_tree.path("new/mods/Other/o.pak"), "other");
    write(m_tree.path("new/mods/Game/a.pak"), "stale");
    fs::path target = m_tree.path("new");

    // The spaces around the path are cut off before use; the answer and the saved setting hold the
    // bare path.
    auto answer = update_storage_root_impl(m_context, "  " + target.string() + "  ");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, target.string());
    expect_store_at(target);
    // Merged: the target's own games stay, a file in both takes the moved version.
    EXPECT_EQ(read(target / "mods/Other/o.pak"), "other");
    EXPECT_FALSE(fs::exists(m_old / "mods"));
    EXPECT_FALSE(fs::exists(m_old / "temp-archive-imports"));
    EXPECT_EQ(read(m_old / "logs/korvel.log"), "log");
    // Saving the new root changes one key and keeps the rest of the settings, here the theme.
    auto settings = nlohmann::json::parse(read(settings_file()));
    EXPECT_EQ(settings["storageRootDir"], target.string());
    EXPECT_EQ(settings["theme"], "dark");
    EXPECT_EQ(resolve_storage_root(m_context).value(), target);
}

// A root another korvel runs on (its lock file held) is not moved onto: the
// move is refused before anything moves. Once that korvel has ended, the move
// runs and this process holds the new root's lock, so the next start there is refused.
TEST_F(StoreMigration, AMoveOntoARootAnotherKorvelUsesIsRefusedBeforeAnythingMoves)
{
    fill_old_store();
    fs::path target = m_tree.path("new");
    fs::create_directories(target);
    // take answers in two layers: the result says whether the attempt worked, and the pointer
    // inside says whether the lock was obtained. Both have to be true before this can stand for
    // another running korvel.
    auto other = platform::FolderLock::take(target / kStoreLockFileName);
    ASSERT_TRUE(other && *other);

    auto refused = update_storage_root_impl(m_context, target.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "目标数据目录正被另一个 korvel 使用：" + target.string());
    // Files, registry, sidecars and notes must all still agree on the old root, not just the
    // files.
    expect_store_at(m_old);
    EXPECT_FALSE(fs::exists(target / "mods"));
    EXPECT_EQ(resolve_storage_root(m_context).value(), m_old);

    // Dropping the lock object frees the lock, as the end of the other process would.
    other->reset();
    auto moved = update_storage_root_impl(m_context, target.string());
    ASSERT_TRUE(moved) << moved.error();
    expect_store_at(target);
    // The attempt itself succeeds but yields a null pointer, which is how a lock held by someone
    // else is reported. Here the holder is this process, which kept the lock after its move.
    auto next_start = platform::FolderLock::take(target / kStoreLockFileName);
    ASSERT_TRUE(next_start);
    EXPECT_EQ(next_start->get(), nullptr);
}

// A game library kept inside the storage root: the game's folder does not
// move, so every record that names its files must keep naming them.
TEST_F(StoreMigration, AGameInstalledBelowTheRootKeepsItsPaths)
{
    // SteamLibrary lies below the old root but is not one of the folders that the move takes
    // along. Replacing the old root wherever a path starts with it would therefore break the paths
    // into the game.
    fs::path install = m_old / "SteamLibrary/steamapps/common/Game";
    fs::path mods = m_old / "mods/Game";
    write(install / "Game.exe", "exe");
    write(mods / "a.pak", "a");
    write(m_old / "mod-replacements/g1/a.pak/a.pak", "original");
    nlohmann::ordered_json games = nlohmann::ordered_json::array();
    games.push_back({{"id", "g1"}, {"name", "Game"}, {"installDir", install.string()},
        {"modsDir", mods.string()}});
    write(app_data() / "user_games.json", nlohmann::ordered_json {{"games", games}}.dump(2));
    {
        SQLite::Database db((mods / ".mod-manager.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE mod_sidecar (key TEXT PRIMARY KEY, metadata_json TEXT NOT NULL, updated_at INTEGER NOT NULL)");
        // Mixes paths that must change with paths that must not. The image and the backup lie in
        // moved folders. The target path, the roots, the created folders and the quick app lie in
        // the game's own folder, and the parent archive lies in logs, which stays behind too.
        nlohmann::ordered_json record {{"name", "A"}, {"image", (mods / "a.png").string()},
            {"installedFiles",
                {{{"targetPath", (install / "Data/a.pak").string()},
                    {"backupPath", (m_old / "mod-replacements/g1/a.pak/a.pak").string()}}}},
            {"replacedRoots", {(install / "Data").string()}}, {"createdDirs", {(install / "Data/New").string()}},
            {"installTargetDir", (install / "Data").string()}, {"quickAppPath", (install / "Game.exe").string()},
            {"parentArchive", (m_old / "logs/kept.zip").string()}};
        SQLite::Statement insert(db, "INSERT INTO mod_sidecar VALUES ('a.pak', ?, 0)");
        insert.bind(1, record.dump());
        insert.exec();
    }
    // The same split inside one manifest: installDir must stay as it is, while snapshotDir has to
    // follow the baselines to the new root.
    nlohmann::ordered_json manifest {{"version", 1}, {"gameId", "g1"}, {"installDir", install.string()},
        {"createdUnix", 0},
        {"rules",
            {{{"id", "r"}, {"relativePath", "Data"}, {"mode", "snapshot"}, {"sourceExisted", true},
                {"snapshotDir", (m_old / "pure-baselines/g1/snapshots/000").string()}}}}};
    write(m_old / "pure-baselines/g1/baseline.json", manifest.dump(2));
    fs::path target = m_tree.path("new");

    auto answer = update_storage_root_impl(m_context, target.string());
    ASSERT_TRUE(answer.has_value()) << answer.error();

    EXPECT_EQ(read(install / "Game.exe"), "exe");
    auto registry = nlohmann::json::parse(read(app_data() / "user_games.json"));
    EXPECT_EQ(registry["games"][0]["installDir"], install.string());
    EXPECT_EQ(registry["games"][0]["modsDir"], (target / "mods/Game").string());

    SQLite::Database db((target / "mods/Game/.mod-manager.db").string());
    // The table has a single row, so the query needs no key.
    auto row = nlohmann::json::parse(db.execAndGet("SELECT metadata_json FROM mod_sidecar").getString());
    EXPECT_EQ(row["installedFiles"][0]["targetPath"], (install / "Data/a.pak").string());
    EXPECT_EQ(row["replacedRoots"][0], (install / "Data").string());
    EXPECT_EQ(row["createdDirs"][0], (install / "Data/New").string());
    EXPECT_EQ(row["installTargetDir"], (install / "Data").string());
    EXPECT_EQ(row["quickAppPath"], (install / "Game.exe").string());
    EXPECT_EQ(row["parentArchive"], (m_old / "logs/kept.zip").string());
    EXPECT_EQ(row["installedFiles"][0]["backupPath"], (target / "mod-replacements/g1/a.pak/a.pak").string());
    EXPECT_EQ(row["image"], (target / "mods/Game/a.png").string());

    auto baseline = nlohmann::json::parse(read(target / "pure-baselines/g1/baseline.json"));
    EXPECT_EQ(baseline["installDir"], install.string());
    EXPECT_EQ(baseline["rules"][0]["snapshotDir"], (target / "pure-baselines/g1/snapshots/000").string());
}

TEST_F(StoreMigration, DamagedSidecarDatabaseDoesNotStopTheChange)
{
    fill_old_store();
    // Plain text under the sidecar's name, so opening or reading it as a database fails while the
    // rest of the store is sound.
    write(m_old / "mods/Broken/.mod-manager.db", "not a database");
    fs::path target = m_tree.path("new");
    test::LogCapture logs;

    auto answer = update_storage_root_impl(m_context, target.string());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_store_at(target);
    EXPECT_EQ(read(target / "mods/Broken/.mod-manager.db"), "not a database");
    // The logged path is in the new root, so sidecars are rewritten after their folders have
    // moved. A damaged one costs only its own path update: the file arrives unchanged and the new
    // root is still saved.
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "sidecar paths not rebased: path=\"" + (target / "mods/Broken/.mod-manager.db").string()));
    EXPECT_EQ(resolve_storage_root(m_context).value(), target);
}

TEST_F(StoreMigration, InjectedCrossDeviceMoveCopiesChecksAndRemoves)
{
    test::FaultFileLayer files;
    files.set_rule(cross_device_renames());
    // The context keeps a plain pointer, so the layer has to outlive the calls made through that
    // context.
    m_context.files = &files;
    fill_old_store();
    // The link text is relative to covers, where no mods folder exists, so the link points at
    // nothing. A copy that followed it would find no file; the link itself has to be made again.
    fs::create_symlink("mods/Game/a.pak", m_old / "covers/link.png");
    auto answer = update_storage_root_impl(m_context, m_tree.path("other-device").string());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // A rename in the log shows that the calls went through the injected layer and did not bypass
    // it.
    EXPECT_TRUE(std::ranges::any_of(files.log(), [](auto const& call) { return call.call == test::FileCall::Rename; }));
    expect_store_at(m_tree.path("other-device"));
    // A link moves as a link.
    EXPECT_TRUE(fs::is_symlink(m_tree.path("other-device/covers/link.png")));
    EXPECT_FALSE(fs::exists(m_old / "mods"));
    EXPECT_FALSE(fs::exists(m_old / "covers"));
}

// A move that copies (another device) failing or stopping at any file call:
// every file of the store is whole at its old place or at its new one, and a
// failed move answers its text and keeps the old root in the setting.
TEST_F(StoreMigration, AMoveFailingOrStoppingAtAnyCallLosesNoFile)
{
    test::FaultFileLayer files;
    m_context.files = &files;
    fs::path const target = m_tree.path("other-device");
    std::map<fs::path, std::string> store;
    Result<std::string> answer;
    // A round can leave either folder half filled and the setting changed, so both roots are
    // removed and everything is built again before the next one.
    auto prepare = [&] {
        fs::remove_all(m_old);
        fs::remove_all(target);
        SetUp();
        // A lean store: the sweep runs the move once per file call.
        write(m_old / "mods/Game/a.pak", "a");
        write(m_old / "mods/Game/sub/b.txt", "b");
        write(m_old / "mod-replacements/g1/a.pak/a.pak", "original");
        write(m_old / "covers/Game/cover.png", "png");
        write(m_old / "temp-archive-imports/x", "x");
        write(target / "mods/Other/c.pak", "c");
        write_registry();
        // Records what must survive, as relative path and content. The snapshot is taken after the
        // store is written and before the operation touches it.
        store.clear();
        for (auto const& entry : fs::recursive_directory_iterator(m_old)) {
            auto relative = entry.path().lexically_relative(m_old);
            // Work folders are dropped by the move, records are rewritten by it.
            if (entry.is_regular_file() && *relative.begin() != "temp-archive-imports" && *relative.begin() != "logs"
                && relative.filename() != ".mod-manager.db" && relative.filename() != "baseline.json")
                store[relative] = read(entry.path());
        }
    };
    // Existence alone is not enough: the content must match too, so a copy cut off half way does
    // not count as the file. Having it in both places is fine, since a copying move passes through
    // that state.
    auto nothing_lost = [&](int k) {
        for (auto const& [relative, content] : store) {
            bool at_old = fs::exists(m_old / relative) && read(m_old / relative) == content;
            bool at_new = fs::exists(target / relative) && read(target / relative) == content;
            EXPECT_TRUE(at_old || at_new) << "call " << k << ": " << relative;
        }
    };
    int failed = 0;
    // Repeats the move with the failure at a later file call each time, until a run completes. The
    // error text tells how far a failed run came: with the migration text the old root must still
    // be the saved one, while the other two texts come from steps after the files have moved.
    test::sweep_failures(files, EIO, {
                                         .prepare = prepare,
                                         .operation = [&] {
            files.set_rule(cross_device_renames());
            answer = update_storage_root_impl(m_context, target.string()); },
                                         .check = [&](int k, bool completed) {
            nothing_lost(k);
            if (completed) {
                ASSERT_TRUE(answer.has_value()) << answer.error();
            }
            if (!answer && answer.error().starts_with("迁移数据目录失败：")) {
                ++failed;
                // The fallback turns an unreadable root into a failed comparison with the call
                // number, where value() would throw and end the sweep.
                EXPECT_EQ(resolve_storage_root(m_context).value_or(""), m_old) << k;
            } else if (!answer) {
                // Failed after the move, in recording the new root or making it.
                EXPECT_TRUE(answer.error().starts_with("保存数据目录配置失败：") || answer.error().starts_with("创建数据目录失败："))
                    << k << ": " << answer.error();
            }
            // The target's own file is not part of the snapshot, so it is checked separately after
            // each round.
            EXPECT_EQ(read(target / "mods/Other/c.pak"), "c"); },
                                     });
    // Guards the sweep itself. If it stopped after a few calls, the checks above would pass while
    // having covered little of the move.
    EXPECT_GT(failed, 20);
    // Here the operation is stopped, not failed, so there is no answer to judge and only the files
    // are compared.
    int rounds = test::sweep_crashes(files, {
                                                .prepare = prepare,
                                                .operation = [&] {
            files.set_rule(cross_device_renames());
            (void)update_storage_root_impl(m_context, target.string()); },
                                                .check = [&](int k, bool) { nothing_lost(k); },
                                            });
    EXPECT_GT(rounds, 20);
}

TEST_F(StoreMigration, RealSecondDevice)
{
    struct stat here { };
    struct stat shm { };
    // Comparing device numbers tells whether a rename between the two places would really cross
    // file systems. Without a second device the test would only repeat the plain move, so it is
    // skipped.
    if (::stat(m_tree.root().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not a second device here";
    korvel::test::TempTree other_device("/dev/shm");
    fs::path target = other_device.path("Storage");
    fill_old_store();
    auto answer = update_storage_root_impl(m_context, target.string());
    EXPECT_TRUE(answer.has_value()) << answer.error();
    expect_store_at(target);
    EXPECT_FALSE(fs::exists(m_old / "mods"));
}

TEST_F(StoreMigration, ConflictStopsBeforeAnythingMoves)
{
    fill_old_store();
    // Turns covers into a file while the target has a folder of that name. A file and a folder
    // cannot be merged, so the move has to give up.
    fs::remove_all(m_old / "covers");
    write(m_old / "covers", "a file where the target has a folder");
    write(m_tree.path("new/covers/x.png"), "x");

    auto answer = update_storage_root_impl(m_context, m_tree.path("new").string());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
        fmt::format("迁移数据目录失败：{} -> {}（存储目录迁移冲突：{} -> {}）", m_old.string(), m_tree.path("new").string(),
            (m_old / "covers").string(), m_tree.path("new/covers").string()));
    // Nothing lost and the program stays on a usable root.
    EXPECT_EQ(resolve_storage_root(m_context).value(), m_old);
    EXPECT_EQ(read(m_old / "mods/Game/a.pak"), "a");
    EXPECT_EQ(read(m_old / "mod-replacements/g1/a.pak/a.pak"), "original");
    // mods has no conflict of its own, yet it has not moved either: the whole store is checked
    // before the first rename.
    EXPECT_FALSE(fs::exists(m_tree.path("new/mods")));
    // Cutting three bytes removes the byte order mark. The parse succeeds only if the mark is
    // still there, so this also shows that the registry was not written again without it.
    auto registry = nlohmann::ordered_json::parse(read(app_data() / "user_games.json").substr(3));
    EXPECT_EQ(registry["games"][0]["modsDir"], (m_old / "mods/Game").string());
}

TEST_F(StoreMigration, ConflictDeepInsideAMergeAlsoStopsFirst)
{
    fill_old_store();
    // The old store has a folder at mods/Game/sub. The clash shows only after going down through
    // two folders that both sides share, so the check has to follow the merge to its full depth.
    write(m_tree.path("new/mods/Game/sub"), "a file where a folder must go");
    auto answer = update_storage_root_impl(m_context, m_tree.path("new").string());
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("存储目录迁移冲突"), std::string::npos);
    EXPECT_EQ(read(m_old / "mods/Game/sub/b.txt"), "b");
    // a.pak lies next to the clashing name and could have moved alone; it must not have.
    EXPECT_EQ(read(m_old / "mods/Game/a.pak"), "a");
}

TEST_F(StoreMigration, UnreadableRegistryStopsBeforeAnythingMoves)
{
    fill_old_store();
    // The text breaks off after 11 characters, which is the column named in the expected error.
    // The registry is parsed before any file moves, because a registry that cannot be read could
    // not be rewritten to match the new root.
    write(app_data() / "user_games.json", "{\"games\": [");
    auto answer = update_storage_root_impl(m_context, m_tree.path("new").string());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
        fmt::format("迁移数据目录失败：{} -> {}（EOF while parsing a list at line 1 column 11）", m_old.string(),
            m_tree.path("new").string()));
    EXPECT_EQ(read(m_old / "mods/Game/a.pak"), "a");
    EXPECT_FALSE(fs::exists(m_tree.path("new/mods")));
}

TEST_F(StoreMigration, RefusalsAndNoOps)
{
    fill_old_store();
    // The environment variable outranks the setting, so a change is refused while it is set. It
    // has to be cleared again, or the cases below would all end at this same refusal.
    m_env[std::string(kStorageDirEnv)] = m_old.string();
    EXPECT_EQ(update_storage_root_impl(m_context, m_tree.path("new").string()).error(),
        "当前已被环境变量 KORVEL_STORAGE_DIR 锁定数据目录，无法在 UI 中修改。请清除该环境变量后重启。");
    m_env.clear();

    // mods is itself moved, so a target inside it would mean moving a folder into itself.
    auto inside = update_storage_root_impl(m_context, (m_old / "mods/Game/nested").string());
    ASSERT_FALSE(inside.has_value());
    EXPECT_NE(inside.error().find("新的数据目录不能位于当前数据目录的 mods 文件夹内"), std::string::npos) << inside.error();
    EXPECT_EQ(read(m_old / "mods/Game/a.pak"), "a");

    // A plain file as the parent makes it impossible to create the target folder, which gives the
    // "Not a directory" error whoever runs the test.
    write(m_tree.path("blocker"), "file");
    auto unwritable = update_storage_root_impl(m_context, (m_tree.path("blocker") / "x").string());
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error(),
        fmt::format("目标目录不可写：{}（Not a directory (os error 20)）", (m_tree.path("blocker") / "x").string()));

    // The same root again: nothing moves, the setting is rewritten.
    EXPECT_EQ(update_storage_root_impl(m_context, m_old.string() + "/").value(), m_old.string() + "/");
    // The path differs from the current root only by its final slash, so it must count as the same
    // root. Taking it for a new one would merge the store with itself.
    EXPECT_EQ(read(m_old / "mods/Game/a.pak"), "a");
}

TEST_F(StoreMigration, MissingRegistryIsNoError)
{
    // Writes no registry at all. The move has to go through without one and must not leave an
    // empty registry behind.
    write(m_old / "mods/Game/a.pak", "a");
    ASSERT_TRUE(migrate_storage_root(m_context, m_old, m_tree.path("new")).has_value());
    EXPECT_EQ(read(m_tree.path("new/mods/Game/a.pak")), "a");
    EXPECT_FALSE(fs::exists(app_data() / "user_games.json"));
}

TEST_F(StoreMigration, LegacyAppDataFoldersMoveOutAtStart)
{
    write(app_data() / "covers/Game/cover.png", "c");
    write(app_data() / "configs/Game.json", "{}");
    write(app_data() / "download-tools/pcl2/tool", "t");
    write(app_data() / "temp-group-imports/x", "x");
    // The root already has a configs folder, so the legacy one must merge into it and keep the
    // file that is there. The temporary group imports are deleted, not carried over.
    write(m_old / "configs/appearance.json", "{}");
    ASSERT_TRUE(migrate_legacy_app_data_dirs(m_context).has_value());
    EXPECT_EQ(read(m_old / "covers/Game/cover.png"), "c");
    EXPECT_EQ(read(m_old / "configs/Game.json"), "{}");
    EXPECT_EQ(read(m_old / "configs/appearance.json"), "{}");
    EXPECT_EQ(read(m_old / "download-tools/pcl2/tool"), "t");
    EXPECT_FALSE(fs::exists(app_data() / "covers"));
    EXPECT_FALSE(fs::exists(app_data() / "temp-group-imports"));
}

TEST_F(StoreMigration, AppDataAsTheRootOnlyLosesItsWorkFolders)
{
    // Replaces the setting from SetUp so that the source and the destination are the same folder.
    // The covers are then already in place and must survive, while the work folder is still
    // removed.
    write(settings_file(), "{\"storageRootDir\":\"" + app_data().string() + "\"}");
    write(app_data() / "covers/Game/cover.png", "c");
    write(app_data() / "temp-import-inspection/x", "x");
    ASSERT_TRUE(migrate_legacy_app_data_dirs(m_context).has_value());
    EXPECT_EQ(read(app_data() / "covers/Game/cover.png"), "c");
    EXPECT_FALSE(fs::exists(app_data() / "temp-import-inspection"));
}

TEST(StoreLock, AMoveIsRefusedToAThreadThatUsesTheStore)
{
    {
        // Uses nest within one thread, and both last until the end of this block. The move is
        // refused at once because waiting would never end: the thread would be waiting for its own
        // uses.
        auto use = use_store();
        auto nested = use_store();
        ASSERT_TRUE(use && nested);
        auto move = acquire_store_move();
        ASSERT_FALSE(move.has_value());
        EXPECT_EQ(move.error(), "数据目录正被当前操作使用，无法在操作进行中迁移。");
    }
    auto move = acquire_store_move();
    ASSERT_TRUE(move.has_value());
    // The mover itself uses the store freely, but cannot take it twice.
    EXPECT_TRUE(use_store().has_value());
    // The first move is still held, so a second one is refused even on the same thread, unlike a
    // nested use.
    EXPECT_EQ(acquire_store_move().error(), "数据目录已在迁移中。");
}

// Answers whether a fresh use on another thread is held off right now.
bool held_off()
{
    // The question needs a thread of its own, since the caller may hold a use and would then be
    // let in as nested. The zero timeout makes it answer without waiting, and the join comes
    // before busy is read. A failure with another text does not count as being held off.
    bool busy = false;
    std::thread([&] {
        auto use = use_store(std::chrono::milliseconds(0));
        busy = !use && use.error() == kStoreMovingText;
    }).join();
    return busy;
}

TEST(StoreLock, AWaitingMoveHoldsNewUsesOffButNotNestedOnes)
{
    auto use = use_store();
    ASSERT_TRUE(use);
    // Starts as a failure, so the final check cannot pass unless the mover has stored its own
    // result.
    Result<void> moved = fail_text("not run");
    std::thread mover([&] {
        auto move = acquire_store_move();
        moved = move ? Result<void>() : Result<void>(fail_text(move.error()));
    });
    // Nothing signals that the mover has begun to wait, so the test asks again and again until new
    // uses are refused. The limit of 60 seconds turns a mover that never gets there into a failed
    // check instead of an endless loop.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held_off() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(held_off());
    // A thread that already uses the store goes on: waiting here would wait
    // for the move, which waits for this thread.
    {
        auto nested = use_store(std::chrono::milliseconds(0));
        EXPECT_TRUE(nested.has_value());
    }
    // Overwriting the result destroys the use it held, which was the one thing the mover was
    // waiting for.
    use = fail_text("released");
    mover.join();
    EXPECT_TRUE(moved.has_value()) << moved.error();
    // The mover's hold ended with its lambda, so new uses are let in again.
    EXPECT_FALSE(held_off());
}

}
}
