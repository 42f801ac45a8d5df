/*
 * Gives deployment tests a base class that ties a storage context to temp folders and can capture
 * and compare the state of a whole game. Tests write files and records, run an operation, and pass
 * the states from before and after to differences(). Records are read from the database in the
 * mods folder on every call, so a test sees what an operation stored, not a cached copy.
 */
#pragma once

// A game, its mods folder and a storage root in a temp tree, with every file
// call of deployment going through a fault layer the test can arm.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deploy/deploy_journal.h"
#include "model/game_answers.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"
#include "support/fault_file_layer.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"
#include "support/tree_snapshot.h"

namespace korvel::deploy::test_support {

namespace fs = std::filesystem;

class DeployFixture : public ::testing::Test {
protected:
    DeployFixture()
        : m_machine(m_tree.path("home"))
    {
        set_up();
    }

    // The temp tree inside `base` (a memory file system, say).
    explicit DeployFixture(fs::path const& base)
        : m_tree(base)
        , m_machine(m_tree.path("home"))
    {
        set_up();
    }

    // Shared by both constructors. The hooks capture this, so a copy of the context may be used
    // only while the fixture lives.
    void set_up()
    {
        m_context = storage::StorageContext::from(m_machine);
        m_context.roaming_app_data_dir = [this]() -> Result<fs::path> { return m_tree.path("roaming"); };
        m_context.executable_dir = []() -> std::optional<fs::path> { return std::nullopt; };
        // Answers the storage folder variable and reports other names as unset, so values from the
        // real environment don't come in through this hook.
        m_context.env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == storage::kStorageDirEnv)
                return store().string();
            return std::nullopt;
        };
        // The context holds a pointer to the layer, so arming m_layer later affects calls made
        // through this context.
        m_context.files = &m_layer;
        m_game.id = "g1";
        m_game.install_dir = game().string();
        reset_dirs();
    }

    fs::path game() const { return m_tree.path("game"); }
    fs::path mods() const { return m_tree.path("mods"); }
    fs::path store() const { return m_tree.path("store"); }

    // Lets one test run many rounds. The records go too, since their database lies in the mods
    // folder, but m_game stays as it is: a round that changes install_dir must set it back.
    void reset_dirs()
    {
        for (auto const& dir : {game(), mods(), store()}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
    }

    fs::path write(fs::path const& path, std::string const& content) const
    {
        return m_tree.write(path.string(), content);
    }

    // ASSERT leaves only this helper, so a test goes on after a failed write unless it looks at
    // HasFailure itself.
    void put_record(std::string const& key, model::SidecarModMetadata const& record)
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        auto written = storage::upsert_sidecar(**db, key, record);
        ASSERT_TRUE(written) << written.error();
    }

    // Uses EXPECT because ASSERT needs a void function; a database that can't be opened or read
    // marks the test failed and yields an empty map.
    storage::SidecarMap records()
    {
        auto db = storage::open_sidecar_db(mods());
        EXPECT_TRUE(db) << db.error();
        if (!db)
            return {};
        auto all = storage::select_all_sidecars(**db);
        EXPECT_TRUE(all) << all.error();
        return all ? *all : storage::SidecarMap {};
    }

    // A key without a row gives a default record, the same as a row that holds one. Look in
    // records() where that difference matters.
    model::SidecarModMetadata record(std::string const& key)
    {
        auto all = records();
        auto it = all.find(key);
        return it == all.end() ? model::SidecarModMetadata {} : it->second;
    }

    // Game, library (without its database files), storage root and records.
    struct State {
        korvel::test::TreeSnapshot game;
        korvel::test::TreeSnapshot library;
        korvel::test::TreeSnapshot store;
        storage::SidecarMap records;
    };

    State state()
    {
        // Picks the names to leave out. Matching by prefix also catches the side files SQLite puts
        // next to a database, such as those ending in -wal; the contents are compared through
        // records instead.
        auto not_db = [](std::string const& relative) { return relative.starts_with(storage::kSidecarDbFileName); };
        return {korvel::test::snapshot_tree(game()), korvel::test::snapshot_tree(mods(), not_db),
            korvel::test::snapshot_tree(store()), records()};
    }

    // The differences between two states, one line each.
    static std::string differences(State const& a, State const& b)
    {
        using korvel::test::describe_diff;
        using korvel::test::diff_snapshots;
        // Stays empty when the states are equal, which is what tests compare against.
        std::string text;
        if (auto lines = diff_snapshots(a.game, b.game); !lines.empty())
            text += "game:\n" + describe_diff(lines);
        if (auto lines = diff_snapshots(a.library, b.library); !lines.empty())
            text += "library:\n" + describe_diff(lines);
        if (auto lines = diff_snapshots(a.store, b.store); !lines.empty())
            text += "store:\n" + describe_diff(lines);
        if (a.records != b.records)
            text += "records differ\n";
        return text;
    }

    // The references by which the no-loss check finds backups: every record's
    // entries and the open journal's.
    korvel::test::BackupReferences backup_references()
    {
        korvel::test::BackupReferences references;
        for (auto const& [key, record] : records()) {
            for (auto const& entry : record.installed_files) {
                if (entry.target_path && entry.backup_path)
                    references.emplace(*entry.target_path, *entry.backup_path);
            }
        }
        auto path = deploy_journal_path(m_context, m_game.id);
        if (path) {
            // The reader answers a result around an optional: the first check covers a failed
            // read, the second a journal that isn't there.
            if (auto journal = read_deploy_journal(*path); journal && *journal) {
                for (auto const& target : (*journal)->targets) {
                    if (target.backup)
                        references.emplace(target.target, *target.backup);
                    // A target can have both a backup and a displaced file, so one journal target
                    // may add two references.
                    if (target.displaced)
                        references.emplace(target.target, *target.displaced);
                }
            }
        }
        return references;
    }

    // Must stay ahead of m_machine, whose initialiser asks it for a path; members are built in the
    // order they are declared.
    korvel::test::TempTree m_tree;
    korvel::test::TestMachine m_machine;
    korvel::test::FaultFileLayer m_layer;
    storage::StorageContext m_context;
    model::GameView m_game;
};

}
