/*
 * Checks what the detail of a single mod answers from its record and its files. The fixture saves
 * three games, one usable and two whose mod folder is unset or absent, and each test adds records,
 * files or both before asking by name. Some records are left without files and some files without
 * records, to show which side decides each field. The last two tests ask for an unrecorded mod
 * with and without a writer holding the game, and look in the database to see whether the question
 * stored anything.
 */
#include "library/mod_detail.h"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// A signature followed by plain text, not a picture that could be decoded; the tests compare
// paths, never pixels.
std::string const kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png";
std::string const kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg";

class ModDetail : public storage::test_support::StorageFixture {
protected:
    // "g" is the game the tests work with. "bare" has no mod folder set and "gone" names one that
    // does not exist, so each reaches its own error message.
    ModDetail()
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        m_setup.context = m_context;
        fs::create_directories(mods());
        model::UserGame game;
        game.id = "g";
        game.name = "G";
        game.mods_dir = mods().string();
        model::UserGame bare;
        bare.id = "bare";
        bare.name = "Bare";
        model::UserGame gone;
        gone.id = "gone";
        gone.name = "Gone";
        gone.mods_dir = m_tree.path("nowhere").string();
        EXPECT_TRUE(storage::save_user_games(m_context, {game, bare, gone}));
    }
    fs::path mods() const { return m_tree.path("mods"); }
    // Writes the row straight into the database and creates nothing on disk. The handle closes on
    // return, before the detail is asked for.
    void put(std::string const& key, model::SidecarModMetadata const& record)
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(storage::upsert_sidecar(**db, key, record));
    }
    // Reports a failure without stopping the test. The busy-game test relies on that: it has a
    // running thread to release and join after this call.
    model::ModListEntry detail(std::string const& name)
    {
        auto answer = get_mod_detail(m_setup, "g", name);
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(model::ModListEntry {});
    }
    ImportSetup m_setup;
};

// No mod here has a file on disk, so the answers come from the name asked for and the record
// alone.
TEST_F(ModDetail, NamesStateAndOrderFollowTheRecordAndTheDisk)
{
    model::SidecarModMetadata off;
    off.enabled = false;
    off.sequence = 3;
    put("missing", off);
    model::SidecarModMetadata on;
    on.enabled = true;
    on.sequence = 0;
    put("on", on);
    put("unset", {});
    struct Case {
        std::string asked;
        std::string file_name;
        bool enabled;
        // The expected position, counted from zero. A stored sequence of 3 gives 2, and 0 stays 0
        // rather than wrapping round below zero; without a sequence there is no position.
        std::optional<std::uint64_t> index;
    };
    // Asking with the ".disabled" ending still finds the record of the plain name. "on.disabled"
    // shows the split: the position comes from the record, but the ending in the question makes
    // the answer disabled although the record says enabled.
    std::vector<Case> const cases = {
        {"missing", "missing.disabled", false, 2},
        {"missing.disabled", "missing.disabled", false, 2},
        {"on", "on", true, 0},
        {"on.disabled", "on.disabled", false, 0},
        {"unset", "unset.disabled", false, std::nullopt},
        {"nothing at all", "nothing at all.disabled", false, std::nullopt},
    };
    for (auto const& c : cases) {
        auto entry = detail(c.asked);
        EXPECT_EQ(entry.file_name, c.file_name) << c.asked;
        EXPECT_EQ(entry.id, c.file_name) << c.asked;
        EXPECT_EQ(entry.enabled, c.enabled) << c.asked;
        EXPECT_EQ(entry.load_order_index, c.index) << c.asked;
        EXPECT_EQ(entry.path, (mods() / c.file_name).string()) << c.asked;
    }
    // The shown name has no ".disabled" ending, even though the file name in the same answer has
    // one.
    EXPECT_EQ(detail("nothing at all").name, "nothing at all");
    EXPECT_TRUE(detail("nothing at all").image_files.empty());

    // An unknown game, an unset folder and an absent folder are told apart, each with its own
    // text.
    EXPECT_EQ(get_mod_detail(m_setup, "nope", "a").error(), "未找到对应的游戏。");
    EXPECT_EQ(get_mod_detail(m_setup, "bare", "a").error(), "当前游戏没有配置 MOD 目录。");
    EXPECT_EQ(get_mod_detail(m_setup, "gone", "a").error(), "当前游戏的 MOD 目录不存在。");
}

// A mod switched off by its record alone lies on disk under its plain name:
// the detail answers it there, as the list does, with what the disk holds.
TEST_F(ModDetail, ADisabledModIsReadFromWhereItLies)
{
    write(mods() / "Hats" / "cover.png", kPng);
    write(mods() / "Hats" / "screenshot.jpg", kJpeg);
    write(mods() / "Hats" / ".mod-manager-assets" / "web-preview" / "description.txt", "  hats for all \n");
    write(mods() / "Boots.pak", "12345");
    model::SidecarModMetadata record;
    record.name = "Hats";
    record.enabled = false;
    put("Hats", record);
    put("Boots.pak", record);

    auto hats = detail("Hats");
    // The plain name, not "Hats.disabled": where the mod is found on disk decides the file name,
    // while the record still decides that it is off.
    EXPECT_EQ(hats.file_name, "Hats");
    EXPECT_FALSE(hats.enabled);
    EXPECT_EQ(hats.path, (mods() / "Hats").string());
    EXPECT_EQ(hats.kind, model::ModKind::Directory);
    // The text comes from the description file inside the mod, trimmed, because the record has
    // none.
    EXPECT_EQ(hats.description, "hats for all");
    EXPECT_EQ(hats.image, (mods() / "Hats" / "cover.png").string());
    // The picture chosen as the main image also comes first in the list.
    EXPECT_EQ(hats.image_files,
        (std::vector<std::string> {(mods() / "Hats" / "cover.png").string(), (mods() / "Hats" / "screenshot.jpg").string()}));

    auto boots = detail("Boots.pak");
    EXPECT_EQ(boots.file_name, "Boots.pak");
    EXPECT_EQ(boots.kind, model::ModKind::File);
    // The five bytes of "12345". A mod that is a single file counts as one file.
    EXPECT_EQ(boots.size_bytes, 5u);
    EXPECT_EQ(boots.file_count, 1u);
    EXPECT_TRUE(boots.modified_unix.has_value());
}

TEST_F(ModDetail, PicturesAndDescriptions)
{
    write(mods() / "both" / "cover.jpg", kJpeg);
    write(mods() / "both" / "preview.png", kPng);
    write(mods() / "covers" / "cover.png", kPng);
    write(mods() / "covers" / "cover.jpg", kJpeg);
    write(mods() / "web" / "x.txt", "x");
    write(mods() / "caps" / "x.txt", "x");
    write(mods() / "blurb" / ".mod-manager-assets" / "web-preview" / "description.txt", "一个强大开源的工具");
    std::string const long_text(5000, 'd');
    for (auto const& key : {"both", "covers", "blurb"}) {
        model::SidecarModMetadata r;
        r.enabled = true;
        put(key, r);
    }
    model::SidecarModMetadata web;
    web.image = "  https://example.invalid/a.png  ";
    web.description = long_text;
    put("web", web);
    model::SidecarModMetadata caps;
    caps.image = "HTTPS://example.invalid/a.png";
    put("caps", caps);

    // The name decides before the format: cover.jpg wins over preview.png. Between two covers the
    // PNG is taken.
    EXPECT_EQ(detail("both").image, (mods() / "both" / "cover.jpg").string());
    EXPECT_EQ(detail("covers").image, (mods() / "covers" / "cover.png").string());
    // The address in the record is trimmed before use and then also leads the list of pictures.
    EXPECT_EQ(detail("web").image, "https://example.invalid/a.png");
    EXPECT_EQ(detail("web").image_files.front(), "https://example.invalid/a.png");
    // All 5000 characters come back; the detail does not shorten a long description.
    EXPECT_EQ(detail("web").description, long_text);
    // An address whose scheme is in capitals is not taken as a picture, so the mod has none.
    EXPECT_EQ(detail("caps").image, std::nullopt);
    // This mod has a description file in the same place as "Hats" above, yet its text is not given
    // out as a description.
    EXPECT_EQ(detail("blurb").description, std::nullopt);
}

// A mod put into the folder by hand is left to a later sync while a writer
// holds the game: the detail answers it from disk.
TEST_F(ModDetail, AnUnrecordedModOfABusyGameIsShownFromDisk)
{
    write(mods() / "Hand" / "readme.txt", "by hand");
    ASSERT_TRUE(storage::open_sidecar_db(mods()));
    // The same handshake as for a long import: the lock is held from the first latch to the
    // second. A detail that waited for the lock would never return, since the release comes after
    // it.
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
    auto busy = detail("Hand");
    // The thread is released and joined before the answer is checked. Leaving the test while the
    // thread was still joinable would end the whole program.
    release.count_down();
    holder.join();
    EXPECT_EQ(busy.file_name, "Hand");
    EXPECT_FALSE(busy.enabled);
    EXPECT_EQ(busy.kind, model::ModKind::Directory);
    auto db = storage::open_sidecar_db(mods());
    ASSERT_TRUE(db);
    // Still no row: the busy answer was read from disk and nothing was stored.
    EXPECT_EQ(storage::select_sidecar(**db, "Hand")->state, storage::SidecarRow::State::Missing);
}

// Without a writer the detail's own sync records the mod put in by hand.
TEST_F(ModDetail, AnUnrecordedModIsSyncedByTheDetail)
{
    write(mods() / "Hand" / "readme.txt", "by hand");
    auto synced = detail("Hand");
    EXPECT_EQ(synced.file_name, "Hand");
    EXPECT_EQ(synced.kind, model::ModKind::Directory);
    auto db = storage::open_sidecar_db(mods());
    ASSERT_TRUE(db);
    // With the lock free, the same question does write, so the row is there afterwards.
    EXPECT_EQ(storage::select_sidecar(**db, "Hand")->state, storage::SidecarRow::State::Found);
}

}
}
