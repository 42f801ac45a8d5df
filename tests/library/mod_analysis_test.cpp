/*
 * Checks how mods are read into analysis entries, how their target files are compared for
 * conflicts, and how a whole game is analysed. The tests climb that path: one listed mod, then
 * bare target lists, then listed mods with their deployment records, and finally a saved game
 * whose conflicts are also written to disk. The last group also counts folder reads and holds the
 * game's write lock, to fix the cost and the waiting as well as the result.
 */
#include <gtest/gtest.h>

#include "library/mod_analysis.h"

#include <latch>
#include <thread>

#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "support/folder_watch.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

TEST(ModAnalysis, ModAnalysisEntryOfAFolderAndOfAFileMod)
{
    test::TempTree tree;
    tree.write("mods/Pack.disabled/b.pak", "");
    tree.write("mods/Pack.disabled/A/x.txt", "");
    tree.write("mods/single.pak", "");

    model::ModListEntry folder;
    folder.file_name = "Pack.disabled";
    folder.path = tree.path("mods/Pack.disabled").string();
    folder.kind = model::ModKind::Directory;
    auto analysed = build_mod_analysis_entry(folder);
    ASSERT_TRUE(analysed.has_value()) << analysed.error();
    // The count covers files, not folders, and the paths are sorted: "b.pak" was written first but
    // "A/x.txt" is listed first.
    EXPECT_EQ(*analysed, (model::ModAnalysisEntry {"Pack.disabled", false, model::ModKind::Directory, 2, {"A/x.txt", "b.pak"}}));

    model::ModListEntry file;
    file.file_name = "single.pak";
    file.path = tree.path("mods/single.pak").string();
    file.enabled = true;
    EXPECT_EQ(build_mod_analysis_entry(file).value(),
        (model::ModAnalysisEntry {"single.pak", true, model::ModKind::File, 1, {"single.pak"}}));

    // A mod that vanished since it was listed analyses as its own name.
    file.path = tree.path("mods/gone.pak").string();
    EXPECT_EQ(build_mod_analysis_entry(file).value().relative_files, std::vector<std::string> {"single.pak"});
}

}
}

namespace korvel::library {
namespace {

// Reduces conflicts to their owners and keeps their order, so callers also check the order of the
// conflicts. On the way it checks that each conflict names no single path and that its owners and
// enabled owners are the same.
std::vector<std::vector<std::string>> owner_lists(std::vector<model::ModConflict> const& conflicts)
{
    std::vector<std::vector<std::string>> lists;
    for (auto const& conflict : conflicts) {
        EXPECT_EQ(conflict.owners, conflict.enabled_owners);
        EXPECT_EQ(conflict.relative_path, std::nullopt);
        lists.push_back(conflict.owners);
    }
    return lists;
}

TEST(ModConflicts, OneConflictPerOwnerSet)
{
    using Lists = std::vector<std::vector<std::string>>;
    struct Case {
        char const* what;
        std::vector<ModTargets> mods;
        Lists owners;
    };
    // Keys "k<first>" to "k<last - 1>" and the `extra` ones, in upper case
    // where `upper`: enough of them that the owners' table grows while it is
    // filled, each shared set hanging on one key.
    auto keys = [](int first, int last, bool upper, std::vector<std::string> extra) {
        std::vector<std::string> texts;
        for (int i = first; i < last; ++i)
            texts.push_back((upper ? "Data/K" : "data/k") + std::to_string(i));
        texts.insert(texts.end(), extra.begin(), extra.end());
        return texts;
    };
    // In the first case A has data/k0 to data/k99, B has Data/K100 to Data/K199 plus data/k0, C
    // has data/k200 to data/k299 plus DATA/K99, and D has data/k150 alone, as its range from 300
    // to 300 is empty. So k0 ties A to B, k99 ties A to C and k150 ties B to D, the last two
    // across letter case.
    std::vector<Case> const cases = {
        {"keys beyond the table's first size",
            {{"A", keys(0, 100, false, {})}, {"B", keys(100, 200, true, {"data/k0"})},
                {"C", keys(200, 300, false, {"DATA/K99"})}, {"D", keys(300, 300, false, {"data/k150"})}},
            {{"A", "B"}, {"A", "C"}, {"B", "D"}}},
        {"letter case differs", {{"A", {"Data/X.esp"}}, {"B", {"data/x.ESP"}}}, {{"A", "B"}}},
        {"two sets", {{"A", {"one", "two"}}, {"B", {"one", "two"}}, {"C", {"two"}}}, {{"A", "B"}, {"A", "B", "C"}}},
        {"many files, one set", {{"A", {"1", "2", "3"}}, {"B", {"3", "2", "1"}}}, {{"A", "B"}}},
        {"one mod naming one file twice", {{"A", {"x", "X"}}, {"B", {"y"}}}, {}},
        {"owners in list order", {{"Z", {"f"}}, {"A", {"f"}}}, {{"Z", "A"}}},
        {"nothing shared", {{"A", {"a"}}, {"B", {"b"}}}, {}},
    };
    // In "two sets", file "one" belongs to A and B and "two" to A, B and C, which makes two
    // conflicts. In "many files, one set" three shared files have the same owners and make one. A
    // file named twice by one mod has a single owner and is no conflict.
    for (auto const& c : cases)
        EXPECT_EQ(owner_lists(find_mod_conflicts(c.mods)), c.owners) << c.what;
}

class ListedModsAnalysisTest : public ::testing::Test {
protected:
    ListedModsAnalysisTest()
    {
        m_game.id = "g";
        m_game.install_dir = m_tree.path("game").string();
        std::filesystem::create_directories(m_tree.path("game"));
        std::filesystem::create_directories(m_tree.path("mods"));
    }
    // Call it after the mod's files are written: the kind is read from the disk, and a name that
    // is not there counts as a file.
    model::ModListEntry listed(std::string const& name, bool enabled)
    {
        model::ModListEntry entry;
        entry.file_name = name;
        entry.path = m_tree.path("mods/" + name).string();
        entry.enabled = enabled;
        entry.kind = std::filesystem::is_directory(entry.path) ? model::ModKind::Directory : model::ModKind::File;
        return entry;
    }
    static model::SidecarModMetadata deployed(std::vector<std::string> const& targets)
    {
        model::SidecarModMetadata record;
        for (auto const& target : targets) {
            model::SidecarInstalledFile file;
            file.original_path = target;
            file.target_path = target;
            record.installed_files.push_back(file);
        }
        return record;
    }
    test::TempTree m_tree;
    model::GameView m_game;
};

TEST_F(ListedModsAnalysisTest, PlansAndDeployedFilesOfEnabledModsMeet)
{
    m_tree.write("mods/A/Data/shared.esp", "a");
    m_tree.write("mods/A/Data/a.esp", "a");
    m_tree.write("mods/B/data/SHARED.esp", "b");
    m_tree.write("mods/C.disabled/Data/shared.esp", "c");
    m_tree.write("mods/D/readme.txt", "d");
    m_tree.write("mods/E/notes.txt", "e");
    // D and E plan different files, readme.txt and notes.txt, so their conflict can come only from
    // this path in their records. C records it too, but is disabled and must not appear among the
    // owners.
    auto const outside = m_tree.path("elsewhere/x.txt").string();
    storage::SidecarMap records;
    // A names its own planned file again among what it deployed.
    records["A"] = deployed({(m_tree.path("game") / "Data/shared.esp").string()});
    records["D"] = deployed({outside});
    records["E"] = deployed({outside});
    records["C"] = deployed({outside});

    std::vector<model::ModListEntry> const mods
        = {listed("A", true), listed("B", true), listed("C.disabled", false), listed("D", true), listed("E", true)};
    auto analysis = analyze_listed_mods(m_game, m_tree.path("mods"), mods, records, {});
    ASSERT_TRUE(analysis) << analysis.error();
    // Data/shared.esp and data/SHARED.esp count as one target. The conflicts leave the disabled C
    // out, while the entries below include it and keep the order of the list.
    EXPECT_EQ(owner_lists(analysis->conflicts), (std::vector<std::vector<std::string>> {{"A", "B"}, {"D", "E"}}));
    ASSERT_EQ(analysis->entries.size(), 5u);
    EXPECT_EQ(analysis->entries[0],
        (model::ModAnalysisEntry {"A", true, model::ModKind::Directory, 2, {"Data/a.esp", "Data/shared.esp"}}));
    EXPECT_EQ(analysis->entries[2].file_name, "C.disabled");
    EXPECT_FALSE(analysis->entries[2].enabled);
}

// The mods are analysed side by side, yet the answer is the failure of the
// first failing mod in the list, as when they are analysed in turn: "Slow"
// fails only once its many files are planned (an absolute install with no
// folder to be absolute in), "Gone" at once.
TEST_F(ListedModsAnalysisTest, TheFirstFailingModInTheListIsTheAnswer)
{
    for (int file = 0; file < 2000; ++file)
        m_tree.write("mods/Slow/f" + std::to_string(file) + ".txt", "s");
    m_tree.write("mods/A/a.txt", "a");
    m_tree.write("mods/B/b.txt", "b");
    storage::SidecarMap records;
    records["Slow"].install_target_dir = "Rel";
    records["Slow"].install_path_type = "absolute";
    struct Case {
        std::vector<std::string> names;
        std::string error;
    };
    // Slow stands before Gone in the first list, so its error must win although Gone fails sooner;
    // the second list swaps them, and the answer with them. Returning the failure that came first
    // in time would break the first case.
    std::vector<Case> const cases = {
        {{"A", "Slow", "B", "Gone"}, "绝对路径模式需要配置快捷应用路径或游戏存档目录。"},
        {{"A", "Gone", "Slow", "B"}, "目标模组不存在：Gone"},
    };
    for (auto const& c : cases) {
        std::vector<model::ModListEntry> mods;
        for (auto const& name : c.names)
            mods.push_back(listed(name, true));
        auto analysis = analyze_listed_mods(m_game, m_tree.path("mods"), mods, records, {});
        ASSERT_FALSE(analysis) << c.error;
        EXPECT_EQ(analysis.error(), c.error);
    }
}

namespace fs = std::filesystem;

// Game g has A and B enabled and C disabled, each with its own Data/shared.esp, so the tests
// expect a conflict of A and B without C. Game bare has no mods folder, just a stored order.
class AnalyzeGameMods : public storage::test_support::StorageFixture {
protected:
    AnalyzeGameMods()
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        m_setup.context = m_context;
        fs::create_directories(m_tree.path("game"));
        model::UserGame game;
        game.id = "g";
        game.name = "G";
        game.install_dir = m_tree.path("game").string();
        game.mods_dir = mods().string();
        model::UserGame bare;
        bare.id = "bare";
        bare.name = "Bare";
        bare.mod_order = {"x", "y"};
        EXPECT_TRUE(storage::save_user_games(m_context, {game, bare}));
        for (auto const& [key, enabled] : {std::pair {"A", true}, std::pair {"B", true}, std::pair {"C", false}}) {
            m_tree.write((mods() / (enabled ? key : std::string(key) + ".disabled") / "Data" / "shared.esp").string(), key);
            model::SidecarModMetadata record;
            record.name = key;
            record.enabled = enabled;
            // "A" gives 1, "B" gives 2 and "C" gives 3, matching the load order the tests expect.
            // The record is stored under the plain key even for C, whose folder is named
            // C.disabled.
            record.sequence = static_cast<std::uint32_t>(key[0] - 'A' + 1);
            auto db = storage::open_sidecar_db(mods());
            EXPECT_TRUE(db && storage::upsert_sidecar(**db, key, record));
        }
    }
    fs::path mods() const { return m_tree.path("mods"); }
    fs::path conflicts_file() const { return mods() / "conflicts" / "conflicts.json"; }
    ImportSetup m_setup;
};

TEST_F(AnalyzeGameMods, ListsEveryModAndStoresTheConflictsOfTheEnabledOnes)
{
    auto analysis = analyze_game_mods(m_setup, "g");
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ(analysis->game_id, "g");
    EXPECT_EQ(analysis->mods_dir, mods().string());
    EXPECT_EQ(analysis->load_order, (std::vector<std::string> {"A", "B", "C"}));
    ASSERT_EQ(analysis->entries.size(), 3u);
    EXPECT_EQ(analysis->entries[2],
        (model::ModAnalysisEntry {"C.disabled", false, model::ModKind::Directory, 1, {"Data/shared.esp"}}));
    ASSERT_EQ(analysis->conflicts.size(), 1u);
    EXPECT_EQ(analysis->conflicts[0].owners, (std::vector<std::string> {"A", "B"}));
    auto stored = model::read_persisted_conflicts_file(m_tree.read(conflicts_file().string()));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(model::conflicts_from_persisted(*stored), analysis->conflicts);
}

// The cost of the analysis is one walk of each mod and one listing of each
// game folder its files land in, not a look at the disk per file.
TEST_F(AnalyzeGameMods, WalksEachModOnceAndListsEachGameFolderOnce)
{
    // Makes the game's Data folder exist, so that there is a folder to watch and list.
    m_tree.write((m_tree.path("game") / "Data" / "base.esm").string(), "the game's own");
    for (auto const* mod : {"A", "B"}) {
        for (int file = 0; file < 20; ++file)
            m_tree.write((mods() / mod / "Data" / "textures" / ("t" + std::to_string(file) + ".dds")).string(), mod);
    }
    std::vector<fs::path> const folders = {mods() / "A", mods() / "A" / "Data", mods() / "A" / "Data" / "textures",
        m_tree.path("game") / "Data"};
    // Started after the files are written, so that opens during the setup are not counted.
    test::FolderWatch watch(folders);
    ASSERT_TRUE(watch.ok());
    auto analysis = analyze_game_mods(m_setup, "g");
    ASSERT_TRUE(analysis) << analysis.error();
    ASSERT_EQ(analysis->conflicts.size(), 1u);
    EXPECT_EQ(analysis->conflicts[0].owners, (std::vector<std::string> {"A", "B"}));
    EXPECT_EQ(analysis->entries[0].file_count, 21u);
    // A and B both have files for the game's Data folder, so a count of 1 there shows that one
    // listing serves both mods. A listing per mod would give 2, and one per file far more.
    auto opened = watch.opened();
    for (auto const& folder : folders)
        EXPECT_EQ(opened[folder], 1u) << folder;
}

TEST_F(AnalyzeGameMods, AGameWithoutAModsFolderIsAnsweredEmpty)
{
    EXPECT_EQ(analyze_game_mods(m_setup, "nope").error(), "未找到对应的游戏。");
    // An unknown id is an error, but a known game without a mods folder succeeds, and its stored
    // mod_order becomes the load order although no such mods are on disk.
    auto bare = analyze_game_mods(m_setup, "bare");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare, (model::GameModsAnalysis {"bare", std::nullopt, {"x", "y"}, {}, {}}));
}

TEST_F(AnalyzeGameMods, ABusyGameIsAnalysedWithoutWritingItsConflicts)
{
    // The holder thread keeps g's write lock until release, which is given only after the analysis
    // returns. An analysis that waited for the lock would hang the test.
    std::latch inside(1);
    std::latch release(1);
    std::thread holder([&] {
        (void)storage::with_game_write_lock("g", "import_mod", [&]() -> Result<void> {
            inside.count_down();
            release.wait();
            return {};
        });
    });
    inside.wait();
    auto analysis = analyze_game_mods(m_setup, "g");
    // Release and join come before the assertions: one that ended the test early would destroy a
    // thread not yet joined, which terminates the program. The join also ensures that the lock is
    // free for the later call.
    release.count_down();
    holder.join();
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ(analysis->load_order, (std::vector<std::string> {"A", "B", "C"}));
    ASSERT_EQ(analysis->entries.size(), 3u);
    EXPECT_EQ(analysis->entries[2],
        (model::ModAnalysisEntry {"C.disabled", false, model::ModKind::Directory, 1, {"Data/shared.esp"}}));
    ASSERT_EQ(analysis->conflicts.size(), 1u);
    EXPECT_EQ(analysis->conflicts[0].owners, (std::vector<std::string> {"A", "B"}));
    EXPECT_FALSE(fs::exists(conflicts_file()));
    // Once the writer is gone the next call stores them.
    ASSERT_TRUE(analyze_game_mods(m_setup, "g"));
    EXPECT_TRUE(fs::exists(conflicts_file()));
}

}
}
