/*
 * Runs the sync that turns whatever lies in a mods folder into recorded mods, and the lists,
 * analysis and detail built on those records. The tests fill the folder by hand with files,
 * folders, archives and links, start a sync directly or through a deep list, and then compare
 * folder, database and log. A sync may extract an archive or split a series into units, so the
 * tests also check what stays when an entry is unsafe, unusable or fails. Writing needs the game's
 * write lock, and one test holds it to see how the lists behave meanwhile.
 */
#include "library/mod_sync.h"

#include <latch>
#include <thread>

#include <zip.h>

#include <gtest/gtest.h>

#include "library/game_mods.h"
#include "library/mod_analysis.h"
#include "library/mod_detail.h"
#include "library/mod_list.h"
#include "library/mod_records.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "library/mod_files.h"
#include "support/log_capture.h"
#include "support/tree_snapshot.h"

#include <sys/stat.h>

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// One archive member; an encrypted one stands for a member that cannot be extracted without its
// password.
struct ZipEntry {
    std::string name;
    std::string content;
    bool encrypted = false;
};

// Writes an archive whose member names are marked as UTF-8. An existing file at the path is
// replaced.
fs::path write_sync_zip(fs::path const& path, std::vector<ZipEntry> const& entries)
{
    fs::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (auto const& entry : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only when the archive is
        // closed, so the entries must outlive zip_close; the reference parameter sees to that.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        auto index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (entry.encrypted)
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, "secret");
    }
    // The archive is written to disk here; until then the members are only queued.
    zip_close(archive);
    return path;
}

// A game "g" whose mods folder the test fills by hand, as a user would.
class ModSync : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        // Points the storage folder into the temporary tree before the first save, so the registry
        // is written there.
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        model::UserGame game;
        game.id = "g";
        game.name = "Game";
        game.mods_dir = mods().string();
        ASSERT_TRUE(storage::save_user_games(m_context, {game}));
        fs::create_directories(mods());
        m_setup.context = m_context;
        m_setup.operation = "get_game_mods";
        // Nothing is translated without credentials; the address is never used.
        m_setup.translation_service = net::TextTranslateService {};
        m_setup.translation_service->base_url = "https://127.0.0.1:9";
    }

    fs::path mods() const { return m_tree.path("mods"); }

    // Gives game "g" one rule by which an archive or folder can be split into several mods,
    // replacing any rules it had. The ASSERT leaves only this helper, so a test goes on after a
    // failure here.
    void split_by(std::string pattern)
    {
        ASSERT_TRUE(storage::update_import_rules_file(m_context, [&](model::ImportRulesFile& file) -> Result<void> {
            model::ImportSingleModArchiveRule rule;
            rule.id = "r";
            rule.pattern = pattern;
            file.games["g"].single_mod_archive_rules = {rule};
            return {};
        }));
    }

    // Takes the write lock the way a caller is expected to, then syncs without translating.
    Result<std::size_t> sync()
    {
        return storage::with_game_write_lock(
            "g", "sync", [&] { return sync_existing_mods(m_setup, "g", mods(), SyncTranslation::Skip); });
    }

    // Gives nothing when the row is absent, cannot be read or is not in the Found state, so a test
    // cannot tell these apart through it.
    std::optional<model::SidecarModMetadata> record(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        EXPECT_TRUE(db) << db.error();
        auto row = storage::select_sidecar(**db, key);
        if (!row || row->state != storage::SidecarRow::State::Found)
            return std::nullopt;
        return row->record;
    }
    // Writes a record directly, as if an earlier run had left it.
    void put(std::string const& key, model::SidecarModMetadata const& r)
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::upsert_sidecar(**db, key, r));
    }

    ImportSetup m_setup;
};

TEST_F(ModSync, RecordsWhatHasNoRecordAndLeavesTheRestAlone)
{
    // A folder that does not exist is no error: there is nothing to record, so the count is 0.
    EXPECT_EQ(sync_existing_mods(m_setup, "g", m_tree.path("nowhere"), SyncTranslation::Skip).value(), 0u);

    // A dot file and the "orders" folder are not mods; neither gets a record or counts as scanned.
    write(mods() / ".hidden.pak", "x");
    write(mods() / "orders/p.json", "{}");
    write(mods() / "notes.pak", "plain");
    write(mods() / "B.disabled/b.pak", "b");
    model::SidecarModMetadata b;
    b.name = "Bee";
    // The largest number there is before the sync, so new mods are numbered from 6 on.
    b.sequence = 5;
    put("B", b);
    write(mods() / "Pending/p.pak", "p");
    // Hidden, but with a backup still to be put back. The sync must not bring such a mod to life
    // again, even though its files lie in the folder.
    model::SidecarModMetadata pending;
    pending.hidden = true;
    model::SidecarInstalledFile placed;
    placed.original_path = "p.pak";
    placed.backup_path = m_tree.path("backup/p.pak").string();
    pending.installed_files = {placed};
    put("Pending", pending);
    write(mods() / "Revived.pak", "r");
    // Hidden with nothing left to restore while its file is there again, so it becomes visible. It
    // was stored as enabled and must still come back switched off.
    model::SidecarModMetadata revived;
    revived.hidden = true;
    revived.enabled = true;
    put("Revived.pak", revived);
    write_sync_zip(mods() / "Plain.zip", {{"Plain/a.pak", "aaa"}, {"Plain/sub/b.txt", "bb"}});
    // One member can be read and one cannot. The partial result is dropped and the archive itself
    // is recorded as a plain file mod.
    write_sync_zip(mods() / "Locked.zip", {{"open.pak", "o"}, {"locked.pak", "hidden bytes", true}});

    test::LogCapture logs;
    auto synced = sync();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(*synced, 4u); // notes.pak, Revived.pak, Plain.zip, Locked.zip

    // Plain.zip gave way to the folder "Plain", while Locked.zip is still there and no folder
    // "Locked" was left behind.
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {".hidden.pak", "B.disabled", "Locked.zip", "Pending", "Plain", "Revived.pak", "notes.pak", "orders"}));
    // The archive's own top folder is kept inside the new one, which is why "Plain" appears twice.
    EXPECT_EQ(m_tree.read("mods/Plain/Plain/a.pak"), "aaa");
    EXPECT_EQ(record("B")->name, "Bee");
    EXPECT_EQ(record("Pending"), pending);
    EXPECT_FALSE(record(".hidden.pak"));
    EXPECT_FALSE(record("orders"));
    auto kept = record("Locked.zip");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->type, "文件模组");
    EXPECT_EQ(kept->enabled, false);
    EXPECT_EQ(record("Revived.pak")->hidden, false);
    EXPECT_EQ(record("Revived.pak")->enabled, false);

    // Every new mod takes its own number after the largest one there was.
    std::set<std::uint32_t> numbers;
    for (auto const* key : {"notes.pak", "Revived.pak", "Plain", "Locked.zip"}) {
        auto r = record(key);
        ASSERT_TRUE(r && r->sequence) << key;
        EXPECT_GT(*r->sequence, 5u) << key;
        numbers.insert(*r->sequence);
    }
    EXPECT_EQ(numbers.size(), 4u);
    EXPECT_EQ(*numbers.rbegin(), 9u);

    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "sync existing mods skip hidden pending sidecar: game_id=g"));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "sync existing archive kept, its extraction was incomplete"));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "sync existing archive imported with standard archive flow"));
    // Of the eight names, .hidden.pak and orders are not scanned, which leaves six. Four were
    // synced, and B.disabled and Pending were skipped; the revived mod is one of the four.
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
        "sync existing mods complete: game_id=g, mods_dir=" + mods().string()
            + ", scanned=6, synced=4, skipped_existing=2, revived_hidden=1"));

    // A second run finds everything recorded.
    EXPECT_EQ(sync().value(), 0u);
    EXPECT_EQ(mod_files::names_in(mods()).size(), 8u);
}

// The index records pictures by name and size without opening them; where a
// picture is shown its bytes are read, and a file named like a picture that
// holds none is shown as no picture, the row it belongs to whole.
TEST_F(ModSync, PicturesAreRecordedByNameAndJudgedByTheirBytesWhenShown)
{
    // The eight bytes of the PNG signature and a filler. That is enough to pass as a picture, so
    // the check looks at the start of the bytes and does not decode them.
    std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + "png";
    write(mods() / "Fake" / "cover.png", "not a picture");
    write(mods() / "Fake" / "a.esp", "x");
    write(mods() / "Real" / "cover.png", png);
    // Here the picture-named file is a mod of its own, not a file inside a mod's folder.
    write(mods() / "Poster.png", "no picture either");
    ASSERT_TRUE(sync());

    auto const fake = (mods() / "Fake" / "cover.png").string();
    auto const real = (mods() / "Real" / "cover.png").string();
    auto const poster = (mods() / "Poster.png").string();
    struct Case {
        std::string key;
        std::string recorded;
        std::optional<std::string> shown;
    };
    Case const cases[] = {
        {"Fake", fake, std::nullopt},
        {"Real", real, real},
        {"Poster.png", poster, std::nullopt},
    };
    // Loaded after the sync, because the entries are listed from the folder together with the
    // records handed in.
    auto records = storage::load_all_sidecars(mods(), "g");
    ASSERT_TRUE(records) << records.error();
    auto deep = list_mod_entries(mods(), {}, *records);
    ASSERT_TRUE(deep) << deep.error();
    auto quick = get_game_mods(m_setup, "g", ModListDepth::Quick);
    ASSERT_TRUE(quick) << quick.error();
    ASSERT_EQ(quick->size(), 3u);
    ASSERT_EQ(deep->size(), 3u);
    for (auto const& c : cases) {
        auto const r = record(c.key);
        ASSERT_TRUE(r) << c.key;
        // The record names all three files, whether or not they hold a picture; only the results
        // further down differ.
        EXPECT_EQ(r->image, c.recorded) << c.key;
        EXPECT_EQ(r->image_files, std::vector<std::string> {c.recorded}) << c.key;

        auto const detail = load_mod_preview_assets(mods(), c.key, *r);
        EXPECT_EQ(detail.image, c.shown) << c.key;
        // A file that is no picture must vanish from the list of pictures too, not only from the
        // main one.
        EXPECT_EQ(detail.image_files, c.shown ? std::vector<std::string> {*c.shown} : std::vector<std::string> {}) << c.key;
        // Looks the row up by file name, so the test does not depend on the order of the list.
        auto const listed = std::ranges::find(*deep, c.key, &model::ModListEntry::file_name);
        ASSERT_NE(listed, deep->end()) << c.key;
        EXPECT_EQ(listed->image, c.shown) << c.key;
        // The quick list hands on what the record holds; the page loads the
        // picture through the host, which serves only a picture's bytes.
        auto const row = std::ranges::find(*quick, c.key, &model::ModListEntry::file_name);
        ASSERT_NE(row, quick->end()) << c.key;
        EXPECT_EQ(row->image, c.recorded) << c.key;
    }
}

TEST_F(ModSync, AnArchiveWithAnUnsafeEntryIsKeptAndNothingOfItStays)
{
    // The harmless member comes first. It must not stay either, since an archive is taken whole or
    // not at all.
    write_sync_zip(mods() / "Escape.zip", {{"ok.pak", "o"}, {"../outside.pak", "x"}});
    ASSERT_TRUE(sync());
    EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {"Escape.zip"});
    EXPECT_FALSE(fs::exists(m_tree.path("outside.pak")));
    // The refused archive still gets a record, so it is listed as a mod under its own file name.
    EXPECT_TRUE(record("Escape.zip"));
}

// Splits two series folders that share a name and a unit name, and checks the record left for the
// folder, the grouping and the numbering.
TEST_F(ModSync, AFolderOfThreeModsBecomesOneGroupWithAHiddenSeriesPack)
{
    split_by("*.pak");
    write(mods() / "0012 - Series/A/a.pak", "a");
    write(mods() / "0012 - Series/B/b.pak", "b");
    write(mods() / "0012 - Series/C/c.pak", "c");
    // The second folder yields the same group name and another unit "A", so both group ids and
    // unit names have to be kept apart.
    write(mods() / "Series/A/a.pak", "a2");
    write(mods() / "Series/D/d.pak", "d");
    auto synced = sync();
    ASSERT_TRUE(synced) << synced.error();
    // Counts the two folders taken in, not the five units that came out of them.
    EXPECT_EQ(*synced, 2u);

    // The folder keeps a hidden, switched-off record under its old name, with its former path as
    // the source. Its display name has lost the leading number: "0012 - Series" becomes "Series".
    auto pack = record("0012 - Series");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->type, "系列包");
    EXPECT_EQ(pack->hidden, true);
    EXPECT_EQ(pack->enabled, false);
    EXPECT_EQ(pack->name, "Series");
    EXPECT_EQ(pack->source, (mods() / "0012 - Series").string());

    // Both folders give the group name "Series" within the same second: two groups all the same.
    std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> groups;
    auto records = storage::load_all_sidecars(mods(), "g");
    ASSERT_TRUE(records);
    std::set<std::string> unit_keys;
    for (auto const& [key, r] : *records) {
        // Only units have a group id; the records of the two folders are passed over here. A unit
        // must also have an index and a sequence, which are read without a check.
        if (r.group_id) {
            groups[*r.group_id].push_back({*r.group_index, *r.sequence});
            unit_keys.insert(key);
            EXPECT_EQ(r.group_name, "Series");
        }
    }
    ASSERT_EQ(groups.size(), 2u);
    for (auto const& [id, members] : groups) {
        EXPECT_TRUE(id.starts_with("existing-single-mod-series-")) << id;
        std::vector<std::uint32_t> indexes;
        for (auto const& [index, sequence] : members)
            indexes.push_back(index);
        std::sort(indexes.begin(), indexes.end());
        // The group of three is told from the group of two by its size. Its indexes must be 0, 1
        // and 2, and sorting by index must give sequence numbers that follow one another without a
        // gap.
        if (members.size() == 3) {
            EXPECT_EQ(indexes, (std::vector<std::uint32_t> {0, 1, 2}));
            auto sorted = members;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted[1].second, sorted[0].second + 1);
            EXPECT_EQ(sorted[2].second, sorted[1].second + 1);
        }
    }
    // The two units named A went to two free names.
    EXPECT_EQ(unit_keys.size(), 5u);
    EXPECT_TRUE(unit_keys.contains("A"));
    EXPECT_TRUE(unit_keys.contains("B") && unit_keys.contains("C") && unit_keys.contains("D"));
}

// Entries are visited in name order: a failure on the fourth of ten ends the
// sync, and the three before it keep their records.
TEST_F(ModSync, AFailingEntryEndsTheSyncAndKeepsWhatWasRecorded)
{
    split_by("*.pak");
    // Nine files and the series folder "D" make ten entries, with D in fourth place.
    for (auto const* name : {"A.pak", "B.pak", "C.pak", "E.pak", "F.pak", "G.pak", "H.pak", "I.pak", "J.pak"})
        write(mods() / name, name);
    // A series with a unit whose name no file system of the users' may hold.
    for (auto const* unit : {"x", "y|z", "w"})
        write(mods() / "D" / unit / (std::string(unit) + ".pak"), unit);
    auto synced = sync();
    ASSERT_FALSE(synced);
    // The error of the bad unit is passed on as it is and not turned into a skipped entry.
    EXPECT_EQ(synced.error(), "文件名包含 Windows 不允许的字符。");
    for (auto const* key : {"A.pak", "B.pak", "C.pak"})
        EXPECT_TRUE(record(key)) << key;
    // Neither the series, nor its valid unit "x", nor anything after D may have a record.
    for (auto const* key : {"D", "x", "E.pak", "J.pak"})
        EXPECT_FALSE(record(key)) << key;
    // The names are checked before any unit moves.
    EXPECT_EQ(mod_files::names_in(mods() / "D"), (std::vector<std::string> {"w", "x", "y|z"}));
}

// A link is a mod as it lies: what it points at, inside or outside the
// library, is never split, extracted, moved or deleted through it.
TEST_F(ModSync, ALinkIsListedAsItLiesAndNothingIsDoneThroughIt)
{
    // With this rule, ordinary folders and archives of the same shape would be split, so what
    // keeps these whole is that they are links.
    split_by("*.pak");
    write(m_tree.path("outside/Series/A/a.pak"), "a");
    write(m_tree.path("outside/Series/B/b.pak"), "b");
    write_sync_zip(m_tree.path("outside/Pack.zip"), {{"A/a.pak", "a"}, {"B/b.pak", "b"}});
    fs::create_directory_symlink(m_tree.path("outside/Series"), mods() / "Series");
    fs::create_symlink(m_tree.path("outside/Pack.zip"), mods() / "Pack.zip");
    write(mods() / "Plain.pak", "p");
    // Links inside a mod folder are no files of the mod, and the walk of it never enters one.
    write(mods() / "Hats/Data/hat.pak", "hat");
    fs::create_directory_symlink(m_tree.path("outside/Series"), mods() / "Hats/Data/series");
    fs::create_symlink(m_tree.path("outside/Pack.zip"), mods() / "Hats/pack.zip");
    // Taken before the first list, so that any change made through a link by listing, analysis or
    // detail shows at the end.
    auto const before = test::snapshot_tree(m_tree.path("outside"));

    // The deep list syncs before it lists, so this call is where a link could be followed by
    // mistake.
    auto deep = get_game_mods(m_setup, "g", ModListDepth::Deep);
    ASSERT_TRUE(deep) << deep.error();
    std::vector<std::string> listed;
    for (auto const& entry : *deep)
        listed.push_back(entry.file_name);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::string> {"Hats", "Pack.zip", "Plain.pak", "Series"}));
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"Hats", "Pack.zip", "Plain.pak", "Series"}));
    auto hats = record("Hats");
    ASSERT_TRUE(hats);
    // Only hat.pak with its three bytes counts; following either link would raise the count and
    // the size.
    EXPECT_EQ(hats->file_count, 1u);
    EXPECT_EQ(hats->size_bytes, 3u);
    // Analysis and detail read the mods in their own ways, so both run before the outside tree is
    // compared.
    auto analysis = analyze_game_mods(m_setup, "g");
    ASSERT_TRUE(analysis) << analysis.error();
    for (auto const* name : {"Series", "Pack.zip"}) {
        auto detail = get_mod_detail(m_setup, "g", name);
        ASSERT_TRUE(detail) << name << ": " << detail.error();
    }
    EXPECT_EQ(test::describe_diff(test::diff_snapshots(before, test::snapshot_tree(m_tree.path("outside")))), "");
    // The links must still be links, not replaced by copies of what they point at.
    EXPECT_TRUE(fs::is_symlink(mods() / "Series") && fs::is_symlink(mods() / "Pack.zip"));
    EXPECT_TRUE(record("Series") && record("Pack.zip"));
}

// A group archive becomes all of its units or stays as it was, recorded in place.
TEST_F(ModSync, AGroupArchiveWithAFailingUnitStaysWhole)
{
    split_by("*.pak");
    // Two good units and one whose name holds a forbidden character. The good ones must not be
    // taken out on their own.
    write_sync_zip(mods() / "M.zip", {{"M1/a.pak", "a"}, {"M2/b.pak", "b"}, {"M|3/c.pak", "c"}});
    write(mods() / "Other.pak", "o");
    // A repeated list must neither fail nor try the archive again with another result, so the
    // folder and the count are the same after each run.
    for (int run = 0; run < 3; ++run) {
        auto deep = get_game_mods(m_setup, "g", ModListDepth::Deep);
        ASSERT_TRUE(deep) << "list " << run << ": " << deep.error();
        EXPECT_EQ(deep->size(), 2u) << "list " << run;
        EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"M.zip", "Other.pak"})) << "list " << run;
    }
    EXPECT_TRUE(record("M.zip"));
    // A record for M1 would mean that a unit had been taken in before the bad one was found.
    EXPECT_FALSE(record("M1"));
}

// An entry that cannot be a mod is left out with one warning naming it; the
// others list as usual and no list fails.
TEST_F(ModSync, AnEntryThatCannotBeAModNeverBreaksTheLists)
{
    // The names show three reasons for refusal: a blank at the end, a forbidden character, and
    // something that is neither file nor folder.
    write(mods() / "Trailing /t.pak", "t");
    write(mods() / "a|b.pak", "x");
    // Opening a pipe for reading normally blocks until a writer comes, so code that opened it
    // would hang this test.
    ASSERT_EQ(::mkfifo((mods() / "pipe").c_str(), 0600), 0);
    write(mods() / "Good.pak", "g");
    test::LogCapture logs;
    // Quick goes first, while there are no records, so it has to sync as well; the deep list then
    // meets the same bad entries again.
    for (auto depth : {ModListDepth::Quick, ModListDepth::Deep}) {
        auto listed = get_game_mods(m_setup, "g", depth);
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().file_name, "Good.pak");
    }
    auto analysis = analyze_game_mods(m_setup, "g");
    ASSERT_TRUE(analysis) << analysis.error();
    auto detail = get_mod_detail(m_setup, "g", "Good.pak");
    ASSERT_TRUE(detail) << detail.error();
    for (auto const* name : {"Trailing ", "a|b.pak", "pipe"})
        EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
            fmt::format("sync existing mods skip entry that cannot be a mod: game_id=g, file_name={}", name)))
            << name;
    // The entry must not slip in under its trimmed name either.
    EXPECT_FALSE(record("Trailing"));
}

// Compares the quick and the deep list while another thread holds the game's write lock, then
// again after it is released.
TEST_F(ModSync, TheQuickListSyncsAnEmptyDatabaseOnlyWhileTheLockIsFree)
{
    write(mods() / "one.pak", "1");
    write(mods() / "two.pak", "22");
    // The empty database exists: creating one is a first read's own write step.
    ASSERT_TRUE(storage::open_sidecar_db(mods()));
    // Two latches fix the order: "held" tells the test that the lock is taken, "release" tells the
    // holder to let go. Without the first, the quick list could run before the lock was held.
    std::latch held(1);
    std::latch release(1);
    std::thread holder([&] {
        (void)storage::with_game_write_lock("g", "import_mod", [&]() -> Result<void> {
            held.count_down();
            release.wait();
            return {};
        });
    });
    held.wait();
    test::LogCapture logs;
    // The call must come back without waiting for the lock. With no records to list and no way to
    // write any, its answer is empty.
    auto busy = get_game_mods(m_setup, "g", ModListDepth::Quick);
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_TRUE(busy->empty());
    EXPECT_FALSE(record("one.pak"));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "sync_existing_mods: write step skipped, the game is busy"));
    auto deep = get_game_mods(m_setup, "g", ModListDepth::Deep);
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->size(), 2u); // the folder as it lies, without records
    EXPECT_FALSE(record("one.pak"));
    // The holder is joined as well as released, so the lock is certainly free before the next list
    // asks for it.
    release.count_down();
    holder.join();

    // The database is still empty and the lock is free, so this quick call syncs and both files
    // appear.
    auto quick = get_game_mods(m_setup, "g", ModListDepth::Quick);
    ASSERT_TRUE(quick) << quick.error();
    ASSERT_EQ(quick->size(), 2u);
    // Numbered in name order, whatever order the folder is read in.
    EXPECT_EQ((*quick)[0].file_name, "one.pak");
    EXPECT_EQ((*quick)[0].load_order_index, 0u);
    EXPECT_EQ((*quick)[1].file_name, "two.pak");
    EXPECT_EQ((*quick)[1].load_order_index, 1u);
    EXPECT_TRUE(record("one.pak"));

    // Records exist now: a quick call lists them without syncing a new file in.
    write(mods() / "three.pak", "3");
    // The third file is left out until the deep list, which always syncs when it can, records it.
    EXPECT_EQ(get_game_mods(m_setup, "g", ModListDepth::Quick)->size(), 2u);
    EXPECT_EQ(get_game_mods(m_setup, "g", ModListDepth::Deep)->size(), 3u);
    EXPECT_TRUE(record("three.pak"));
}

TEST_F(ModSync, ListsOfGamesWithoutAUsableFolder)
{
    // Three unusable setups: no mods folder set, a path that does not exist, and a path to an
    // ordinary file. The last two start as copies of "bare" and differ in id and folder.
    model::UserGame bare;
    bare.id = "bare";
    model::UserGame missing = bare;
    missing.id = "missing";
    missing.mods_dir = m_tree.path("none").string();
    model::UserGame file = bare;
    file.id = "file";
    write(m_tree.path("a-file"), "x");
    file.mods_dir = m_tree.path("a-file").string();
    ASSERT_TRUE(storage::save_user_games(m_context, {bare, missing, file}));
    for (auto const* id : {"bare", "missing", "file"}) {
        for (auto depth : {ModListDepth::Quick, ModListDepth::Deep}) {
            auto listed = get_game_mods(m_setup, id, depth);
            // A known game without a usable folder is no failure; it has an empty list in both
            // depths.
            ASSERT_TRUE(listed) << id << ": " << listed.error();
            EXPECT_TRUE(listed->empty()) << id;
        }
    }
    // An id that is not in the registry is an error, which keeps it apart from a game that has no
    // mods.
    EXPECT_EQ(get_game_mods(m_setup, "G", ModListDepth::Quick).error(), "未找到对应的游戏。");
}

}
}
