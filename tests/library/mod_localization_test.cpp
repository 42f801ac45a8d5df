/*
 * Tests the translated name and description kept in a mod's sidecar record, and the helpers that
 * read file statistics and update source rows from disk. The localization tests send an edit
 * through update_mod_localization and read the record back from the database, so they check what
 * was stored and not only the returned view. The statistics tests need no game or storage and work
 * on a bare temporary tree.
 */
#include "library/mod_localization.h"

#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

class ModLocalization : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        // Set before save_user_games, so that the games are stored inside the temporary tree.
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        model::UserGame game;
        game.id = "g";
        game.name = "Game";
        game.mods_dir = mods().string();
        model::UserGame bare;
        bare.id = "bare";
        bare.name = "Bare";
        ASSERT_TRUE(storage::save_user_games(m_context, {game, bare}));
    }
    fs::path mods() const { return m_tree.path("mods"); }

    // Stands in for the real lister where the mod list of the returned view doesn't matter.
    static Result<std::vector<model::ModListEntry>> no_entries(
        fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
    {
        return std::vector<model::ModListEntry> {};
    }
    // For each text, std::nullopt leaves the stored value alone, a string sets it after trimming,
    // and a blank string or an empty inner optional clears it.
    Result<model::GameView> edit(std::string file_name, model::TextEdit name, model::TextEdit description,
        ModEntryLister const& lister = no_entries)
    {
        return update_mod_localization(
            m_context, {"g", std::move(file_name), std::move(name), std::move(description)}, lister);
    }
    // Returns nullopt both for a failed read and for a key without a record.
    std::optional<model::SidecarModMetadata> row(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        auto found = storage::select_sidecar(**db, key);
        if (!found || found->state != storage::SidecarRow::State::Found)
            return std::nullopt;
        return found->record;
    }
};

TEST_F(ModLocalization, ThreeValuedTextsOnOneRecordWhateverTheSuffix)
{
    // The file carries the suffix, but edits may name it either way. All of them must land on the
    // one record "Cool.pak".
    write(mods() / "Cool.pak.disabled", "x");
    auto first = edit("Cool.pak", std::optional<std::string>("  酷  "), std::optional<std::string>(" 说明 "));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->id, "g");
    // Comparing the whole record shows that the edit set these two fields and no others.
    model::SidecarModMetadata only;
    only.localized_name = "酷";
    only.localized_description = "说明";
    EXPECT_EQ(row("Cool.pak"), only);

    struct Case {
        std::string what;
        std::string file_name;
        model::TextEdit name;
        model::TextEdit description;
        std::optional<std::string> stored_name;
        std::optional<std::string> stored_description;
    };
    // The cases run in order on the same record, each starting from what the last one left: 酷/说明
    // becomes 酷/新, then none/新, then 名/none. The blank text includes U+3000, the ideographic
    // space, which has to be trimmed too.
    Case const cases[] = {
        {"left out keeps, a text sets", "Cool.pak.disabled", std::nullopt, std::optional<std::string>("新"), "酷", "新"},
        {"blanks clear", "Cool.pak", std::optional<std::string>(" \u3000 "), std::nullopt, std::nullopt, "新"},
        {"null clears", "Cool.pak.disabled", std::optional<std::string>("名"), std::optional<std::string>(), "名",
            std::nullopt},
    };
    for (auto const& c : cases) {
        auto done = edit(c.file_name, c.name, c.description);
        ASSERT_TRUE(done) << c.what << ": " << done.error();
        auto stored = row("Cool.pak");
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->localized_name, c.stored_name) << c.what;
        EXPECT_EQ(stored->localized_description, c.stored_description) << c.what;
    }
}

TEST_F(ModLocalization, MissingModsMissingFolderAndTheViewNotBuiltYet)
{
    auto missing = edit("Nope.pak", std::optional<std::string>("x"), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "目标模组不存在。");
    // This game was saved without a mods folder, which gives a different message from an unknown
    // game id.
    auto bare = update_mod_localization(m_context, {"bare", "a", std::nullopt, std::nullopt}, no_entries);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "当前游戏还没有配置模组目录。");
    auto unknown = update_mod_localization(m_context, {"zzz", "a", std::nullopt, std::nullopt}, no_entries);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "未找到对应的游戏。");

    // The texts are stored before the view with its mod list is asked for.
    write(mods() / "Mod", "x");
    // No lister is passed, so the default one builds the list and has to pick up the text just
    // stored.
    auto answered = update_mod_localization(m_context, {"g", "Mod", std::optional<std::string>("模"), std::nullopt});
    ASSERT_TRUE(answered) << answered.error();
    ASSERT_EQ(answered->mods.size(), 1u);
    EXPECT_EQ(answered->mods[0].localized_name, "模");
    EXPECT_EQ(row("Mod")->localized_name, "模");
}

TEST(ModFileStats, FolderFileAndLink)
{
    test::TempTree tree;
    tree.write("m/a.txt", "12345");
    tree.write("m/sub/b.txt", "123");
    // Inside a folder the link is not counted: 5 + 3 = 8 bytes in two files. Given as the path
    // itself, it is followed and reported as the 5-byte file.
    fs::create_symlink(tree.path("m/a.txt"), tree.path("m/link.txt"));
    model::SidecarModMetadata record;
    ASSERT_TRUE(refresh_mod_file_stats(tree.path("m"), record));
    EXPECT_EQ(record.kind, model::ModKind::Directory);
    EXPECT_EQ(record.size_bytes, 8u);
    EXPECT_EQ(record.file_count, 2u);
    EXPECT_TRUE(record.modified_unix);

    ASSERT_TRUE(refresh_mod_file_stats(tree.path("m/link.txt"), record));
    EXPECT_EQ(record.kind, model::ModKind::File);
    EXPECT_EQ(record.size_bytes, 5u);
    EXPECT_EQ(record.file_count, 1u);

    // A failed refresh must leave the record as it was, not half updated.
    auto before = record;
    auto missing = refresh_mod_file_stats(tree.path("missing"), record);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(record, before);
}

TEST(ModFileStats, UpdateSourceRows)
{
    test::TempTree tree;
    tree.write("New Mod/b.pak", "b");
    tree.write("New Mod/Data/a.esp", "a");
    // original_path starts with the name of the folder itself, while the relative paths leave it
    // out. Data/a.esp comes before b.pak, which a sort that ignores letter case would reverse.
    auto rows = list_update_source_files(tree.path("New Mod"));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].original_path, "New Mod/Data/a.esp");
    EXPECT_EQ((*rows)[0].stored_name, "a.esp");
    EXPECT_EQ((*rows)[0].source_relative_path, "Data/a.esp");
    EXPECT_EQ((*rows)[0].target_relative_path, "Data/a.esp");
    EXPECT_EQ((*rows)[0].deployment_mode, "");
    EXPECT_EQ((*rows)[0].target_path, std::nullopt);
    EXPECT_EQ((*rows)[1].original_path, "New Mod/b.pak");
    EXPECT_EQ((*rows)[1].stored_name, "b.pak");

    // A path that is not a folder gives one row for itself, even when nothing exists there.
    auto file = list_update_source_files(tree.path("not-there.pak"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 1u);
    EXPECT_EQ((*file)[0].original_path, "not-there.pak");
    EXPECT_EQ((*file)[0].source_relative_path, "not-there.pak");
    // The byte 0xFF never occurs in UTF-8, so the name can't be read as text. Nothing exists at
    // the path yet, hence the message for a file. Once the folder is created below, the one for
    // folders follows.
    EXPECT_EQ(list_update_source_files(tree.path("bad\xff.pak")).error(), "无法识别模组文件名。");
    fs::create_directories(tree.path("bad\xff"));
    EXPECT_EQ(list_update_source_files(tree.path("bad\xff")).error(), "无法识别模组目录名称。");
}

}
}
