/*
 * Finds the targets that more than one deployed mod claims and stores them as conflicts in a JSON
 * file below the mods folder. Each recorded target is turned into a key relative to the install
 * folder, the mods sharing a key form an owner set, and each distinct set gives one conflict. The
 * first tests work on hand-made records without a game; the fixture tests deploy mods or store
 * records, recompute, and read the file back. Writing goes through a temp file, so a failure
 * leaves the old list.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "deploy/enable.h"
#include "deploy/persisted_conflicts.h"
#include "deploy_fixture.h"
#include "model/conflict_records.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

using Owners = std::vector<std::vector<std::string>>;

// A record whose installed files claim the given target texts.
model::SidecarModMetadata claiming(std::vector<std::string> const& targets, bool enabled = true)
{
    model::SidecarModMetadata record;
    record.enabled = enabled;
    for (auto const& target : targets) {
        model::SidecarInstalledFile entry;
        // Both paths get the same text here; the cases below that leave the target out show what
        // is used in its place.
        entry.original_path = target;
        entry.target_path = target;
        entry.deployment_mode = "copy";
        record.installed_files.push_back(entry);
    }
    return record;
}

// Reduces conflicts to their owner lists and checks two things on the way that hold for each
// computed conflict: the enabled owners equal the owners, and no relative path is set, since one
// conflict may stand for many files.
Owners owners_of(std::vector<model::ModConflict> const& conflicts)
{
    Owners owners;
    for (auto const& conflict : conflicts) {
        EXPECT_EQ(conflict.enabled_owners, conflict.owners);
        EXPECT_FALSE(conflict.relative_path);
        owners.push_back(conflict.owners);
    }
    return owners;
}

TEST(ConflictKey, NamesTargetsBelowTheInstallFolderRelativeToIt)
{
    struct Case {
        char const* what;
        std::string path;
        std::optional<fs::path> root;
        std::string key;
    };
    // The root is cut off only at a folder boundary and only in the same letter case, so /gx and
    // /G stay absolute. Separators are folded into single slashes and outer spaces trimmed; the
    // invalid byte 0xFF becomes U+FFFD, the three bytes EF BF BD.
    std::vector<Case> const cases {
        {"below the root", "/g/Data/x.esp", fs::path("/g"), "Data/x.esp"},
        {"root with a trailing separator", "/g/Data//x.esp", fs::path("/g/"), "Data/x.esp"},
        {"no root", "/g/Data/x.esp", std::nullopt, "/g/Data/x.esp"},
        {"outside the root", "/other/x.esp", fs::path("/g"), "/other/x.esp"},
        {"letter case of the root counts", "/G/Data/x.esp", fs::path("/g"), "/G/Data/x.esp"},
        {"a longer folder name is not below", "/gx/Data/x.esp", fs::path("/g"), "/gx/Data/x.esp"},
        {"a Windows path keeps its drive", "C:\\Game\\Data\\x.esp", fs::path("/g"), "C:/Game/Data/x.esp"},
        {"relative text normalised", " Data\\\\x.esp ", fs::path("/g"), "Data/x.esp"},
        {"invalid UTF-8 replaced", "Data/\xff.esp", std::nullopt, "Data/\xEF\xBF\xBD.esp"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(conflict_key(c.path, c.root), c.key) << c.what;
}

TEST(ComputeConflicts, OneConflictPerOwnerSetOrderedBySignature)
{
    std::vector<std::string> hundred;
    // A hundred targets with the same two owners must fold into a single conflict.
    for (int i = 0; i < 100; ++i)
        hundred.push_back("/g/Data/f" + std::to_string(i));
    auto a_twice = claiming({"/g/Data/x.esp", "/g/Data/x.esp"});
    model::SidecarModMetadata by_original;
    // No target path is set, so the original path has to serve, and its spaces and backslash must
    // normalise to the same key as /g/Data/x.esp below the root.
    by_original.installed_files.emplace_back().original_path = " Data\\x.esp ";
    model::SidecarModMetadata by_relative;
    auto& relative = by_relative.installed_files.emplace_back();
    // Would match nothing if it were used: the relative target has to win over the original path.
    relative.original_path = "ignored";
    relative.target_relative_path = "Data/x.esp";
    model::SidecarModMetadata replaced_root;
    // A replaced root claims its path just as an installed file does, without any entry in
    // installed_files.
    auto& root = replaced_root.replaced_roots.emplace_back();
    root.root_path = " Data\\x.esp";
    root.backup_path = "/b";

    struct Case {
        char const* what;
        storage::SidecarMap records;
        std::vector<std::string> order;
        Owners owners;
    };
    // In the three-set case x belongs to A and B, y to B and C, z to all three. The sets come out
    // sorted by their owners, not by file: AB, ABC, BC. The order list then sets the owners inside
    // a set: listed mods first, a repeated name counted at its first place, an unknown name
    // ignored, the rest by key. "B.disabled" counts as B.
    std::vector<Case> const cases {
        {"two mods on one file", {{"A", claiming({"/g/Data/x.esp"})}, {"B", claiming({"/g/Data/x.esp"})}}, {},
            {{"A", "B"}}},
        {"a hundred shared files are one conflict", {{"A", claiming(hundred)}, {"B", claiming(hundred)}}, {},
            {{"A", "B"}}},
        {"three owner sets, by signature",
            {{"A", claiming({"/g/x", "/g/z"})}, {"B", claiming({"/g/x", "/g/y", "/g/z"})},
                {"C", claiming({"/g/y", "/g/z"})}},
            {}, {{"A", "B"}, {"A", "B", "C"}, {"B", "C"}}},
        {"a mod naming a target twice is one owner", {{"A", a_twice}}, {}, {}},
        {"the original path when no target is recorded", {{"A", by_original}, {"B", claiming({"/g/Data/x.esp"})}}, {},
            {{"A", "B"}}},
        {"the relative target when no target path is recorded",
            {{"A", by_relative}, {"B", claiming({"/g/Data/x.esp"})}}, {}, {{"A", "B"}}},
        {"a replaced root takes part", {{"A", claiming({"/g/Data/x.esp"})}, {"R", replaced_root}}, {}, {{"A", "R"}}},
        {"letter case makes different targets", {{"A", claiming({"/g/Data/X.esp"})}, {"B", claiming({"/g/data/x.esp"})}},
            {}, {}},
        {"disabled records with deployments still count",
            {{"A", claiming({"/g/x"}, false)}, {"B", claiming({"/g/x"}, false)}}, {}, {{"A", "B"}}},
        {"owners in the stored order", {{"A", claiming({"/g/x"})}, {"B", claiming({"/g/x"})}}, {"B", "A"},
            {{"B", "A"}}},
        {"a mod listed twice is one owner", {{"A", claiming({"/g/x"})}, {"B", claiming({"/g/x"})}},
            {"B", "A", "B"}, {{"B", "A"}}},
        {"unlisted mods after the listed ones, by key",
            {{"A", claiming({"/g/x"})}, {"B", claiming({"/g/x"})}, {"C", claiming({"/g/x"})}}, {"C", "gone"},
            {{"C", "A", "B"}}},
        {"an order entry with the switched-off suffix",
            {{"A", claiming({"/g/x"})}, {"B", claiming({"/g/x"})}}, {"B.disabled"}, {{"B", "A"}}},
        {"no deployed mods", {{"A", {}}, {"B", {}}}, {}, {}},
    };
    // The install root is /g throughout, so "Data/x.esp" and "/g/Data/x.esp" name one target.
    for (auto const& c : cases)
        EXPECT_EQ(owners_of(compute_persisted_conflicts(c.order, fs::path("/g"), c.records)), c.owners) << c.what;
}

class PersistedConflicts : public test_support::DeployFixture {
protected:
    // Recomputing takes the mods folder from the game, not from a parameter; without this it would
    // do nothing.
    PersistedConflicts() { m_game.mods_dir = mods().string(); }

    fs::path file() const { return mods() / "conflicts/conflicts.json"; }
    std::string stored() const { return m_tree.read(file().string()); }
};

TEST_F(PersistedConflicts, WritesTheFileFormWithNullsForAbsentFields)
{
    auto done = write_persisted_conflicts(m_layer, mods(), {{std::nullopt, {"A", "B"}, {"A", "B"}}});
    ASSERT_TRUE(done) << done.error();
    // Absent fields are written as null, not left out, and the text ends without a newline. A
    // reader that expects the keys depends on this form.
    EXPECT_EQ(stored(),
        "{\n  \"conflicts\": [\n    {\n      \"relativePath\": null,\n      \"path\": null,\n      \"file\": null,\n"
        "      \"owners\": [\n        \"A\",\n        \"B\"\n      ],\n      \"enabledOwners\": [\n        \"A\",\n"
        "        \"B\"\n      ]\n    }\n  ]\n}");

    // An empty list is written out too; otherwise the conflict stored before would remain.
    ASSERT_TRUE(write_persisted_conflicts(m_layer, mods(), {}));
    EXPECT_EQ(stored(), "{\n  \"conflicts\": []\n}");
    EXPECT_FALSE(fs::exists(temp_path_for(file())));
}

TEST_F(PersistedConflicts, AFailedWriteKeepsTheOldFile)
{
    ASSERT_TRUE(write_persisted_conflicts(m_layer, mods(), {{std::nullopt, {"A", "B"}, {"A", "B"}}}));
    auto const before = stored();
    // One call from each stage of the write: filling the temp file, syncing it and moving it over
    // the old one. Until the rename succeeds the old file must be intact.
    for (auto call : {korvel::test::FileCall::Write, korvel::test::FileCall::Fsync, korvel::test::FileCall::Rename}) {
        m_layer.set_rule([call](korvel::test::FileCallRecord const& record) -> std::optional<int> {
            if (record.call == call)
                return ENOSPC;
            return std::nullopt;
        });
        auto done = write_persisted_conflicts(m_layer, mods(), {});
        // Lifts the rule before the checks and the next round.
        m_layer.reset();
        ASSERT_FALSE(done) << korvel::test::file_call_name(call);
        // The error is the bare system text, without a prefix naming the file.
        EXPECT_EQ(done.error(), "No space left on device (os error 28)");
        EXPECT_EQ(stored(), before) << korvel::test::file_call_name(call);
        EXPECT_FALSE(fs::exists(temp_path_for(file()))) << korvel::test::file_call_name(call);
    }
}

TEST_F(PersistedConflicts, RecomputesFromTheRecordsOfDeployedMods)
{
    // The game's own base.esp is shipped by X and Y as well, while x.esp and z.esp have one owner
    // each, so a single conflict is expected.
    write(game() / "Data/base.esp", "game");
    write(mods() / "X/Data/base.esp", "x");
    write(mods() / "X/Data/x.esp", "x only");
    write(mods() / "Y/Data/base.esp", "y");
    write(mods() / "Z/Data/z.esp", "z");
    for (auto name : {"X", "Y", "Z"}) {
        auto enabled = enable_mod_deployment(m_context, m_game, mods(), name);
        ASSERT_TRUE(enabled) << name << ": " << enabled.error();
    }
    // The mods were enabled in the order X, Y, Z; putting Y first shows that the owners follow the
    // load order and not the key or the time of deployment.
    m_game.load_order = {"Y", "X", "Z"};
    auto done = recompute_persisted_conflicts(m_context, m_game);
    ASSERT_TRUE(done) << done.error();
    auto read = model::read_persisted_conflicts_file(stored());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(owners_of(model::conflicts_from_persisted(*read)), (Owners {{"Y", "X"}}));

    // Taken out of the game, a mod's record lists nothing and owns nothing.
    auto y = record("Y");
    y.installed_files.clear();
    put_record("Y", y);
    ASSERT_TRUE(recompute_persisted_conflicts(m_context, m_game));
    // X still claims base.esp, but one owner is no conflict; the file is rewritten with an empty
    // list.
    EXPECT_EQ(stored(), "{\n  \"conflicts\": []\n}");
}

TEST_F(PersistedConflicts, LeavesAGameWithoutAModsFolderAlone)
{
    put_record("A", claiming({(game() / "x").string()}));
    put_record("B", claiming({(game() / "x").string()}));
    write(mods() / "A/x", "a");
    write(mods() / "B/x", "b");
    // Not even valid JSON, so any rewrite of the file would show.
    write(file(), "old");

    auto without = m_game;
    without.mods_dir.reset();
    // No mods folder set and a folder that does not exist are both answered as success, with
    // nothing written.
    EXPECT_TRUE(recompute_persisted_conflicts(m_context, without));
    auto missing = m_game;
    missing.mods_dir = (mods() / "gone").string();
    EXPECT_TRUE(recompute_persisted_conflicts(m_context, missing));
    EXPECT_EQ(stored(), "old");

    // The same records do give a conflict once the folder is there, so the silence above came from
    // the missing folder and not from the records.
    ASSERT_TRUE(recompute_persisted_conflicts(m_context, m_game));
    auto read = model::read_persisted_conflicts_file(stored());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(owners_of(model::conflicts_from_persisted(*read)), (Owners {{"A", "B"}}));
}

TEST_F(PersistedConflicts, AnUnknownGameIsAnError)
{
    // An id that matches no game is reported, unlike a known game without a mods folder, which is
    // passed over quietly.
    auto done = recompute_persisted_conflicts_for(m_context, "nope");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "未找到对应的游戏。");
}

}
}
