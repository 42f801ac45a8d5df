/*
 * Runs mod imports end to end on a temporary storage root and checks three things: the answer,
 * what lies in the mods folder, and the sidecar record written for it. The fixture registers games
 * g and h, wraps the calls under test in the game's write lock, and reads or seeds records
 * straight in the sidecar database. Tests steer an import through the shared m_setup, by swapping
 * its file layer, its translation service or its time limit. Names and sequence numbers depend on
 * what earlier imports in the same test left behind, so the order of imports within a test is part
 * of what it expects.
 */
#include "library/mod_import.h"

#include <zip.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "library/import_leftovers.h"
#include "library/mod_records.h"
#include "storage/store_migration.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "platform/file_layer.h"
#include "library/mod_files.h"
#include "support/archive_fixtures.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/fifo.h"
#include "support/log_capture.h"
#include "support/rar_writer.h"
#include "support/tencent_mock.h"
#include "support/zip_writer.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

using Entries = mod_files::ZipEntries;

// Imports on a temp storage root with a registry and import rules of its own.
class ModImport : public storage::test_support::StorageFixture {
protected:
    // Builds the state the tests start from: a storage root inside the temp tree, two registered
    // games and a setup without translation credentials. The root is named in the environment
    // before the games are saved, because saving them already needs it.
    void SetUp() override
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        model::UserGame game;
        game.id = "g";
        game.name = "Game";
        game.mods_dir = mods().string();
        // Copied after the shared fields are filled in, so the two games differ just in id and
        // mods folder.
        model::UserGame other = game;
        other.id = "h";
        other.mods_dir = m_tree.path("mods-h").string();
        ASSERT_TRUE(storage::save_user_games(m_context, {game, other}));
        // Tests that put a fault layer into m_setup.context.files leave m_context as it was, which
        // is where the original layer is fetched back from.
        m_setup.context = m_context;
        // Nothing is translated without credentials; the address is never used.
        m_setup.translation_service = net::TextTranslateService {};
        m_setup.translation_service->base_url = "https://127.0.0.1:9";
    }

    // The mods folder of game g. SetUp does not create it, so a test whose imports all failed has
    // to allow for its absence.
    fs::path mods() const { return m_tree.path("mods"); }

    // Gives game g one rule under which a folder holding a match for the pattern becomes a mod of
    // its own. With "*.pak", Pack/Sub/A/a.pak and Pack/Sub/B/b.pak make two units, A and B. The
    // rule list is assigned, not appended to, so a second call replaces the first pattern.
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

    // Runs a single import into game g while holding that game's write lock. The operation name is
    // set anew on every call because m_setup is shared with batch(), which sets another.
    Result<model::MessageResult> import(fs::path const& source, std::optional<model::ImportModOptions> options = {})
    {
        m_setup.operation = "import_mod";
        return storage::with_game_write_lock(
            "g", "import_mod", [&] { return import_mod(m_setup, "g", source.string(), options); });
    }
    // One lock spans the whole batch, so no other writer of the game can come between two of its
    // sources.
    Result<model::MessageResult> batch(std::vector<model::ImportModBatchItemInput> const& requests)
    {
        m_setup.operation = "import_mod_batch";
        return storage::with_game_write_lock(
            "g", "import_mod_batch", [&] { return import_mod_batch(m_setup, "g", requests); });
    }

    // Reads the stored row through a connection of its own, so a test sees what reached the
    // database and not what the import answered. GoogleTest's ASSERT macros need a void function,
    // hence EXPECT here: a missing row marks the test failed and some record is still returned.
    model::SidecarModMetadata record(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        EXPECT_TRUE(db) << db.error();
        auto row = storage::select_sidecar(**db, key);
        EXPECT_TRUE(row && row->state == storage::SidecarRow::State::Found) << key;
        return row ? row->record : model::SidecarModMetadata {};
    }
    // Writes a record without an import, for states no fresh import produces, such as a hidden mod
    // that still lists deployed files.
    void put(std::string const& key, model::SidecarModMetadata const& r)
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::upsert_sidecar(**db, key, r));
    }

    // Shared by import() and batch(). A change made to it by a test holds for the later imports of
    // that test, so a swapped file layer must be put back once it is no longer wanted.
    ImportSetup m_setup;
};

// The three kinds of source are imported in the order folder, file, archive, and the records must
// carry the sequences 1, 2 and 3 accordingly.
TEST_F(ModImport, FolderFileAndArchiveRoadsWithTheirRecords)
{
    // This text is 43 bytes and hat.pak adds 3, which gives the 46 bytes and two files expected in
    // the record. Its link becomes the record's source.
    write(m_tree.path("src/MyMod/readme.txt"), "Hats for everyone. https://example.org/hats");
    write(m_tree.path("src/MyMod/Mods/hat.pak"), "pak");
    write(m_tree.path("src/Cool.dll.disabled"), "dll");
    // The mod folder comes out as "Hat Pack": the leading "qv12_", the trailing version and the
    // extension are all dropped from the archive's name.
    mod_files::write_zip(m_tree.path("src/qv12_Hat Pack V2.5.zip"), {{"Hats/manifest.json", R"({"name":"Inner"})"}});

    auto folder = import(m_tree.path("src/MyMod"));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, (model::MessageResult {"目录模组已导入。", (mods() / "MyMod").string()}));
    auto file = import(m_tree.path("src/Cool.dll.disabled"));
    ASSERT_TRUE(file) << file.error();
    // Imported under the name the list shows and the switches take.
    EXPECT_EQ(*file, (model::MessageResult {"模组文件已复制到模组目录。", (mods() / "Cool.dll").string()}));
    model::ImportModOptions named;
    named.name = "Typed Name";
    // The blanks around the version are there to be trimmed; the record must hold "3.0".
    named.version = " 3.0 ";
    auto archive = import(m_tree.path("src/qv12_Hat Pack V2.5.zip"), named);
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(*archive, (model::MessageResult {"压缩包模组已解压导入。", (mods() / "Hat Pack").string()}));
    EXPECT_EQ(m_tree.read("mods/Hat Pack/Hats/manifest.json"), R"({"name":"Inner"})");

    auto f = record("MyMod");
    EXPECT_EQ(f.name, "MyMod");
    EXPECT_EQ(f.type, "目录模组");
    EXPECT_EQ(f.sequence, 1u);
    // A fresh import starts disabled; switching it on is a separate step.
    EXPECT_EQ(f.enabled, false);
    EXPECT_EQ(f.source, "https://example.org/hats");
    EXPECT_EQ(f.kind, model::ModKind::Directory);
    EXPECT_EQ(f.file_count, 2u);
    EXPECT_EQ(f.size_bytes, 46u);
    EXPECT_TRUE(f.modified_unix);
    // Imported as Cool.dll, whose stem names it.
    auto d = record("Cool.dll");
    EXPECT_EQ(d.name, "Cool");
    EXPECT_EQ(d.type, "文件模组");
    EXPECT_EQ(d.sequence, 2u);
    // With no readme to take a link from, the source falls back to the path imported from, which
    // keeps the ".disabled" ending that the mod's own name has lost.
    EXPECT_EQ(d.source, m_tree.path("src/Cool.dll.disabled").string());
    EXPECT_EQ(d.file_count, 1u);
    // The archive keeps its own name whatever the options and its manifest say.
    auto a = record("Hat Pack");
    EXPECT_EQ(a.name, "Hat Pack");
    EXPECT_EQ(a.version, "3.0");
    EXPECT_EQ(a.sequence, 3u);
}

// The record of an extracted archive takes its totals, texts and pictures
// from one walk of the tree; the options' picture is checked against it too.
TEST_F(ModImport, AnArchivesRecordHoldsWhatItsTreeHolds)
{
    // The length is passed explicitly because the text ends in two zero bytes, which a plain C
    // string constructor would cut off. Eight signature bytes and the two zeros make 10.
    std::string const png("\x89PNG\r\n\x1a\n\0\0", 10);
    mod_files::write_zip(m_tree.path("src/Capes.zip"),
        {{"Capes/readme.txt", "Capes for all.\nhttps://example.org/capes"}, {"Capes/cover.png", png},
            {"Capes/shots/screenshot.png", png}, {"Capes/Data/cape.pak", "pak!"}});
    model::ImportModOptions options;
    // Given relative to the mod's folder, and deliberately not the cover, so the test can tell the
    // chosen picture from one found by the walk.
    options.image = "Capes/shots/screenshot.png";
    auto done = import(m_tree.path("src/Capes.zip"), options);
    ASSERT_TRUE(done) << done.error();
    auto const mod = mods() / "Capes";
    auto r = record("Capes");
    EXPECT_EQ(r.name, "Capes");
    EXPECT_EQ(r.kind, model::ModKind::Directory);
    EXPECT_EQ(r.file_count, 4u);
    // In order: the readme (14 characters, a newline and a 25-character link make 40), the two
    // pictures of 10 bytes, and "pak!" with 4.
    EXPECT_EQ(r.size_bytes, 40u + 10u + 10u + 4u);
    EXPECT_EQ(r.source, "https://example.org/capes");
    EXPECT_EQ(r.description, "Capes for all.\nhttps://example.org/capes");
    // The record keeps the relative path as it was given, while image_files holds absolute paths
    // with the chosen picture ahead of the cover.
    EXPECT_EQ(r.image, "Capes/shots/screenshot.png");
    EXPECT_EQ(r.image_files,
        (std::vector<std::string> {(mod / "Capes/shots/screenshot.png").string(), (mod / "Capes/cover.png").string()}));
}

TEST_F(ModImport, ArchiveByItsBytesAndAFailedExtractionLeavesNoFolder)
{
    // A ZIP under a .7z name must still be extracted, since the content decides the format. The
    // name matters just for the folder, which loses the extension.
    mod_files::write_zip(m_tree.path("src/Really Zip.7z"), {{"a.txt", "zip inside"}});
    auto zip = import(m_tree.path("src/Really Zip.7z"));
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(m_tree.read("mods/Really Zip/a.txt"), "zip inside");

    write(m_tree.path("src/notes.txt"), "just text");
    auto text = import(m_tree.path("src/notes.txt"));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->message, "模组文件已复制到模组目录。");

    // The first four bytes are a ZIP local header signature and the rest is filler. That is enough
    // to be taken for an archive and not enough to be read as one, so the failure comes on the
    // archive road and not as a plain file copy.
    write(m_tree.path("src/Broken.zip"), std::string("PK\x03\x04", 4) + std::string(64, '\x7f'));
    auto broken = import(m_tree.path("src/Broken.zip"));
    ASSERT_FALSE(broken);
    // No "Broken" folder may be left. The uppercase name comes first because names_in sorts by
    // byte value.
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"Really Zip", "notes.txt"}));

    auto missing = import(m_tree.path("src/none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "导入源路径不存在。");
}

// Counts the file calls of one good import, then repeats the import once per call with that call
// failing, so each point where a full disk could strike is tried in turn.
TEST_F(ModImport, AnArchiveFailingAtAnyFileCallLeavesNoFolder)
{
    mod_files::write_zip(m_tree.path("src/Pack.zip"), {{"Pack/a.pak", "a"}, {"Pack/sub/b.pak", "b"}, {"readme.txt", "r"}});
    test::FaultFileLayer files;
    m_setup.context.files = &files;
    ASSERT_TRUE(import(m_tree.path("src/Pack.zip")));
    // Taken from the good run, this is the upper bound of the loop below. The check after it makes
    // sure the fault layer was really in use, as a count of zero would let the loop pass without
    // testing anything.
    int const calls = files.calls();
    ASSERT_GT(calls, 5);
    // Frees the name and empties the mods folder, which every round must find empty for its own
    // check to mean something.
    fs::remove_all(mods() / "Pack");
    for (int k = 1; k <= calls; ++k) {
        // Reset comes before fail_at so that k counts from the start of this import and not from
        // the rounds before it.
        files.reset();
        files.fail_at(k, ENOSPC);
        auto done = import(m_tree.path("src/Pack.zip"));
        if (done) {
            // A call whose failure the extraction may pass over.
            fs::remove_all(*done->path);
            continue;
        }
        EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {}) << "failed at call " << k << ": " << done.error();
    }
}

TEST_F(ModImport, ArchivesAsUsersMeetThem)
{
    test::LogCapture log;
    // An unsafe entry is left out and said, in the answer and in the log.
    mod_files::write_zip(m_tree.path("src/Hats.zip"), {{"Hats/a.txt", "a"}, {"../../evil.txt", "evil"}});
    auto skipped = import(m_tree.path("src/Hats.zip"));
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(skipped->message, "压缩包模组已解压导入。已跳过不安全的条目：1 个。");
    EXPECT_EQ(m_tree.read("mods/Hats/Hats/a.txt"), "a");
    EXPECT_TRUE(log.contains("korvel_lib::mod_manager", "unsafe entries skipped")) << log.text();

    // A damaged entry fails the import, and nothing of it stays anywhere.
    auto damaged = mod_files::write_zip(m_tree.path("src/Damaged.zip"), {{"ok.txt", "fine"}, {"bad.txt", "0123456789"}});
    // The damaged archive is made by overwriting the CRC of bad.txt in the finished file. A ZIP
    // keeps that value twice, at offset 14 of the local header and at offset 16 of the central
    // directory header. Both get the same wrong value, so the headers agree with each other and
    // just the content fails its check.
    std::string bytes = m_tree.read("src/Damaged.zip");
    // Searching on from "fine", the stored content of ok.txt, lands on the local header of the
    // second entry; the last central header belongs to that entry too. This needs "fine" to lie
    // uncompressed in the file, as it does for a text too short to gain from compression.
    for (auto at : {bytes.find(std::string("PK\x03\x04", 4), bytes.find("fine")) + 14,
             bytes.rfind(std::string("PK\x01\x02", 4)) + 16})
        bytes.replace(at, 4, "\xEF\xBE\xAD\xDE");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the import opens it.
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    auto failed = import(damaged);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "压缩包内容损坏：bad.txt");
    // "Hats" is left from the first half of the test; ok.txt was intact, yet it must not survive
    // as part of a mod.
    EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {"Hats"});
    EXPECT_TRUE(fs::is_empty(m_tree.path("store/temp-archive-imports")));
}

TEST_F(ModImport, VolumeSetsWholeAndZipMethodsLibzipLacks)
{
    std::string big(10000, 'b');
    // A RAR4 set of three volumes, first without its last.
    auto volumes
        = test::build_stored_rar_volumes(test::RarVersion::Rar4, {{"Hats/a.txt", "alpha"}, {"Hats/big.bin", big}}, 4000);
    // With 4000 bytes to a volume, the 10005 bytes of content need three. The steps below rely on
    // exactly that number, since they hold back the third.
    ASSERT_EQ(volumes.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i)
        write(m_tree.path("src/set/Hats.part" + std::to_string(i + 1) + ".rar"), volumes[i]);
    // The set is opened by its first volume, and the error has to name the one that is missing,
    // here part 3, and not the one that was opened.
    auto partial = import(m_tree.path("src/set/Hats.part1.rar"));
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), "分卷压缩包缺少分卷：Hats.part3.rar");
    // An import refused this early may not have created the mods folder at all, and either outcome
    // is fine. The work folder below is treated the same way.
    if (fs::exists(mods())) {
        EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {});
    }
    fs::path work = m_tree.path("store/temp-archive-imports");
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work));

    write(m_tree.path("src/set/Hats.part3.rar"), volumes[2]);
    auto whole = import(m_tree.path("src/set/Hats.part1.rar"));
    ASSERT_TRUE(whole) << whole.error();
    // Falls back to an empty path, so an answer without one shows up as a mismatch in the checks
    // below and not as an exception.
    fs::path mod = whole->path.value_or("");
    EXPECT_EQ(test::file_bytes(mod / "Hats/big.bin"), big);
    EXPECT_EQ(test::file_bytes(mod / "Hats/a.txt"), "alpha");

    write(m_tree.path("src/Zstd.zip"), test::build_zip({{"Coats/readme.txt", "coats"}}, {test::ZipMethod::Zstd}));
    auto zstd = import(m_tree.path("src/Zstd.zip"));
    ASSERT_TRUE(zstd) << zstd.error();
    EXPECT_EQ(m_tree.read("mods/Zstd/Coats/readme.txt"), "coats");
}

TEST_F(ModImport, ARefusedArchiveSaysItsCauseAndLeavesNoMod)
{
    std::string big(10000, 'c');
    auto volumes
        = test::build_stored_rar_volumes(test::RarVersion::Rar5, {{"Coats/a.txt", "alpha"}, {"Coats/big.bin", big}}, 4000);
    ASSERT_GE(volumes.size(), 3u);
    // A RAR5 first volume alone, padded after its end header as RAR pads it.
    write(m_tree.path("src/set/Coats.part1.rar"), volumes[0] + std::string(9, '\0'));
    write(m_tree.path("src/Zstd.7z"), test::zstd_7z("Coats/readme.txt", "coats"));
    struct Case {
        char const* source;
        std::string error;
    } const cases[] = {
        {"src/set/Coats.part1.rar", "分卷压缩包缺少分卷：Coats.part2.rar"},
        {"src/Zstd.7z", "压缩包使用了不支持的压缩方式（zstd），请用其他工具解压后导入文件夹。"},
    };
    // Every case must leave the mods folder and the work folder empty, so a later case can rely on
    // the same clean start as the first.
    for (auto const& c : cases) {
        auto failed = import(m_tree.path(c.source));
        ASSERT_FALSE(failed) << c.source;
        EXPECT_EQ(failed.error(), c.error) << c.source;
        // A refusal may come before the mods folder is made, so its contents are checked just when
        // it exists.
        if (fs::exists(mods())) {
            EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {}) << c.source;
        }
        fs::path work = m_tree.path("store/temp-archive-imports");
        EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << c.source;
    }
}

TEST_F(ModImport, AFifoIsNeverOpened)
{
    fs::create_directories(m_tree.path("src/Folder"));
    write(m_tree.path("src/Folder/a.txt"), "a");
    // The three places a FIFO can turn up: as the source itself, as a source with an archive's
    // extension, and among the files of a folder.
    for (auto name : {"src/pipe", "src/pipe.zip", "src/Folder/inside"})
        ASSERT_TRUE(test::make_fifo(m_tree.path(name))) << name;
    for (auto name : {"src/pipe", "src/pipe.zip", "src/Folder"}) {
        // Opening a FIFO for reading blocks until a writer appears, so the import runs on another
        // thread and is given a minute. The future from std::async waits in its destructor; a
        // stuck import would therefore hang the test as well unless its open is released first.
        auto pending = std::async(std::launch::async, [&] { return import(m_tree.path(name)); });
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Let the blocked open go before failing.
            std::ofstream(m_tree.path(name)) << "";
            FAIL() << name << " hung the import";
        }
        auto done = pending.get();
        // A FIFO inside a folder is passed over and the rest is imported; as the source itself, it
        // is an error.
        if (std::string_view(name) == "src/Folder") {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(mod_files::names_in(mods() / "Folder"), std::vector<std::string> {"a.txt"});
            continue;
        }
        ASSERT_FALSE(done) << name;
        EXPECT_EQ(done.error(), "导入源既不是文件也不是文件夹。");
    }
}

TEST_F(ModImport, NamesFromGuidsAndNumberedFolders)
{
    // A file name that is a full GUID, in groups of 8-4-4-4-12 digits, says nothing to a user and
    // gets a placeholder name. The next file is one digit short in its last group, so it is no
    // GUID and keeps its stem.
    write(m_tree.path("src/3f2504e0-4f89-11d3-9a0c-0305e82c3301.pak"), "x");
    write(m_tree.path("src/3f2504e0-4f89-11d3-9a0c-0305e82c330.pak"), "x");
    write(m_tree.path("src/Plain/a.esp"), "x");
    ASSERT_TRUE(import(m_tree.path("src/3f2504e0-4f89-11d3-9a0c-0305e82c3301.pak")));
    ASSERT_TRUE(import(m_tree.path("src/3f2504e0-4f89-11d3-9a0c-0305e82c330.pak")));
    ASSERT_TRUE(import(m_tree.path("src/Plain")));
    // The same folder again: the name is taken, so the copy goes to "Plain (2)", and both the
    // folder and the record's name show the number.
    auto second = import(m_tree.path("src/Plain"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, (mods() / "Plain (2)").string());
    EXPECT_EQ(record("3f2504e0-4f89-11d3-9a0c-0305e82c3301.pak").name, "未命名 MOD");
    EXPECT_EQ(record("3f2504e0-4f89-11d3-9a0c-0305e82c330.pak").name, "3f2504e0-4f89-11d3-9a0c-0305e82c330");
    EXPECT_EQ(record("Plain (2)").name, "Plain (2)");
    // Fourth import of the test, after the two .pak files and the first "Plain".
    EXPECT_EQ(record("Plain (2)").sequence, 4u);
}

TEST_F(ModImport, ReimportRevivesAHiddenRecordAndKeepsWhatADeployedOneOwns)
{
    model::SidecarModMetadata hidden;
    hidden.hidden = true;
    hidden.enabled = true;
    hidden.localized_name = "旧名";
    // This file has no target path, so nothing of the old mod lies in the game. That is what
    // allows the import to reuse the record.
    model::SidecarInstalledFile left;
    left.original_path = "a.pak";
    left.stored_name = "a.pak";
    hidden.installed_files = {left};
    put("Old.pak", hidden);

    model::SidecarModMetadata deployed;
    deployed.hidden = true;
    deployed.enabled = true;
    // Here the target and backup paths are set: the record is what remains known about a file
    // placed in the game and the one it replaced. Overwriting it would lose the way to undo that.
    model::SidecarInstalledFile placed;
    placed.original_path = "b.pak";
    placed.stored_name = "b.pak";
    placed.target_path = "/game/b.pak";
    placed.backup_path = "/backups/b.pak";
    deployed.installed_files = {placed};
    deployed.created_dirs = {"/game/Mods"};
    put("Placed.pak", deployed);

    write(m_tree.path("src/Old.pak"), "new");
    write(m_tree.path("src/Placed.pak"), "new");
    ASSERT_TRUE(import(m_tree.path("src/Old.pak")));
    ASSERT_TRUE(import(m_tree.path("src/Placed.pak")));

    // The reused record keeps what the user gave it, the localized name, while the hidden and
    // enabled flags and the stale file list are reset for the new mod.
    auto revived = record("Old.pak");
    EXPECT_EQ(revived.hidden, false);
    EXPECT_EQ(revived.enabled, false);
    EXPECT_EQ(revived.localized_name, "旧名");
    EXPECT_TRUE(revived.installed_files.empty());
    // A record that still owns deployed files keeps its key; the new mod
    // takes a free one and lists as usual.
    auto kept = record("Placed.pak");
    EXPECT_EQ(kept.hidden, true);
    EXPECT_EQ(kept.enabled, true);
    EXPECT_EQ(kept.installed_files, deployed.installed_files);
    EXPECT_EQ(kept.created_dirs, deployed.created_dirs);
    EXPECT_EQ(kept.sequence, std::nullopt);
    auto fresh = record("Placed (2).pak");
    EXPECT_EQ(fresh.hidden.value_or(false), false);
    EXPECT_EQ(fresh.enabled, false);
    EXPECT_TRUE(fresh.installed_files.empty());
    // The second import of the test gets 2; the kept record has no sequence and does not count.
    EXPECT_EQ(fresh.sequence, 2u);
}

TEST_F(ModImport, TheCopyFollowsNoLinkAndNeverEntersItsOwnTarget)
{
    write(m_tree.path("src/Mod/a.txt"), "a");
    write(m_tree.path("outside/secret.txt"), "secret");
    // A link to the root directory: a copy that followed it would try to pull in the whole file
    // system. The second link leads to a single file outside the source, which must not be copied
    // either.
    fs::create_directory_symlink("/", m_tree.path("src/Mod/root"));
    fs::create_symlink(m_tree.path("outside/secret.txt"), m_tree.path("src/Mod/secret.txt"));
    test::LogCapture logs;
    // The copy step is called by itself, so neither the write lock nor the sidecar database takes
    // part.
    ASSERT_TRUE(copy_import_source(platform::posix_file_layer(), m_tree.path("src/Mod"), m_tree.path("copy")));
    EXPECT_EQ(mod_files::names_in(m_tree.path("copy")), std::vector<std::string> {"a.txt"});
    EXPECT_NE(logs.text().find("copy_import_source: link not copied"), std::string::npos);

    // A game folder imported into its own mods folder.
    write(m_tree.path("game/data.pak"), "d");
    fs::create_directories(m_tree.path("game/Mods"));
    // The target lies inside the source. The copy holds game/Mods as an empty folder because the
    // walk leaves out the target; entering it would copy the copy's own output over and over.
    ASSERT_TRUE(copy_import_source(platform::posix_file_layer(), m_tree.path("game"), m_tree.path("game/Mods/game")));
    EXPECT_EQ(mod_files::names_in(m_tree.path("game/Mods/game")), (std::vector<std::string> {"Mods", "data.pak"}));
    EXPECT_EQ(mod_files::names_in(m_tree.path("game/Mods/game/Mods")), std::vector<std::string> {});
}

TEST_F(ModImport, GroupImportOfAFolderAndOfAnArchive)
{
    split_by("*.pak");
    write(m_tree.path("src/Pack/Sub/A/a.pak"), "a");
    // The two manifests differ in what becomes of their names: "12-34" is passed over in favour of
    // the folder name A, while "1-2-3" is accepted and shown.
    write(m_tree.path("src/Pack/Sub/A/manifest.json"), R"({"name":"12-34"})");
    write(m_tree.path("src/Pack/Sub/B/b.pak"), "b");
    write(m_tree.path("src/Pack/Sub/B/manifest.json"), R"({"name":"1-2-3"})");
    model::ImportModOptions options;
    options.group_name = "  Series ";
    auto folder = import(m_tree.path("src/Pack"), options);
    ASSERT_TRUE(folder) << folder.error();
    // A group has no single folder to point at, so the answer gives the mods folder itself.
    EXPECT_EQ(*folder, (model::MessageResult {"已分层导入 2 个 MOD（按系列聚合展示）：Series", mods().string()}));

    // Without a group name in the options the archive's stem, "pack", is used. Both units are
    // folders called "Mod", which forces the second to be renamed to "Mod (2)".
    mod_files::write_zip(m_tree.path("dl/pack.zip"), {{"top/A/Mod/x.pak", "x"}, {"top/B/Mod/y.pak", "y"}});
    auto archive = import(m_tree.path("dl/pack.zip"));
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->message, "已分层导入 2 个 MOD（按系列聚合展示）：pack");
    EXPECT_EQ(mod_files::names_in(m_tree.path("store/temp-group-imports")), std::vector<std::string> {});

    struct Expected {
        std::string key;
        std::string name;
        std::string source;
        std::string group_name;
        std::uint32_t index;
        std::uint32_t sequence;
        std::string parent;
    };
    std::string const zip = m_tree.path("dl/pack.zip").string();
    std::string const pack = m_tree.path("src/Pack").string();
    // The index counts from 0 within each group, while the sequence runs on across both. For a
    // unit from an archive, the source is the archive's path, then "!/", then the path inside.
    Expected const expected[] = {
        {"A", "A", pack + "/Sub/A", "Series", 0, 1, pack},
        {"B", "1-2-3", pack + "/Sub/B", "Series", 1, 2, pack},
        {"Mod", "Mod", zip + "!/top/A/Mod", "pack", 0, 3, zip},
        {"Mod (2)", "Mod (2)", zip + "!/top/B/Mod", "pack", 1, 4, zip},
    };
    // Group ids are not known in advance. The first record of each group supplies the id and the
    // later ones must match it; after the loop just the readable prefix is checked.
    std::optional<std::string> folder_group;
    std::optional<std::string> archive_group;
    for (auto const& e : expected) {
        auto r = record(e.key);
        EXPECT_EQ(r.name, e.name) << e.key;
        EXPECT_EQ(r.source, e.source) << e.key;
        EXPECT_EQ(r.group_name, e.group_name) << e.key;
        EXPECT_EQ(r.group_index, e.index) << e.key;
        EXPECT_EQ(r.sequence, e.sequence) << e.key;
        EXPECT_EQ(r.parent_archive, e.parent) << e.key;
        auto& group = e.parent == zip ? archive_group : folder_group;
        if (!group)
            group = r.group_id;
        EXPECT_EQ(r.group_id, group) << e.key;
    }
    ASSERT_TRUE(folder_group && archive_group);
    EXPECT_TRUE(folder_group->starts_with("series-"));
    EXPECT_TRUE(archive_group->starts_with("pack-"));
}

TEST_F(ModImport, AGroupFailingAtItsThirdUnitKeepsTheFirstTwo)
{
    split_by("*.pak");
    // The third unit's folder name contains "|", which Windows forbids, so its import fails after
    // two units have gone in. The units before it stay, and those after it are not attempted.
    mod_files::write_zip(m_tree.path("dl/five.zip"),
        {{"M1/a.pak", "1"}, {"M2/a.pak", "2"}, {"M3|bad/a.pak", "3"}, {"M4/a.pak", "4"}, {"M5/a.pak", "5"}});
    auto failed = import(m_tree.path("dl/five.zip"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "文件名包含 Windows 不允许的字符。");
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"M1", "M2"}));
    EXPECT_EQ(record("M2").group_index, 1u);
    EXPECT_EQ(mod_files::names_in(m_tree.path("store/temp-group-imports")), std::vector<std::string> {});

    // Without a second unit the source is one mod after all.
    write(m_tree.path("src/Only/One/a.pak"), "a");
    auto single = import(m_tree.path("src/Only"));
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->message, "目录模组已导入。");
    // M1 and M2 took 1 and 2, and the failed unit used up no number, so this mod is the third.
    EXPECT_EQ(record("Only").sequence, 3u);

    for (int i = 1; i <= 5; ++i)
        write(m_tree.path("src/Series/Part" + std::to_string(i) + "/p.pak"), "p");
    model::ImportModOptions blank;
    // A group name of nothing but white space counts as none, and the source folder's name,
    // "Series", stands in.
    blank.group_name = " \t ";
    auto five = import(m_tree.path("src/Series"), blank);
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->message, "已分层导入 5 个 MOD（按系列聚合展示）：Series");
    EXPECT_EQ(record("Part5").group_index, 4u);
    // Three mods came before, so the five parts take 4 to 8, and the last has index 4 within its
    // group.
    EXPECT_EQ(record("Part5").sequence, 8u);
}

TEST_F(ModImport, BatchAnswersAndStopsAtTheFirstFailure)
{
    write(m_tree.path("src/Mod.pak"), "m");
    write(m_tree.path("src/Other/a.esp"), "o");
    // A batch of one has its own wording, but its path is still that of the imported mod.
    auto one = batch({{m_tree.path("src/Mod.pak").string(), std::nullopt}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, (model::MessageResult {"MOD imported.", (mods() / "Mod.pak").string()}));

    // "Mod.pak" exists already and occurs twice here, giving "Mod (2).pak" and "Mod (3).pak". The
    // answer carries the path of the last source.
    auto three = batch({{m_tree.path("src/Mod.pak").string(), std::nullopt},
        {m_tree.path("src/Other").string(), std::nullopt}, {m_tree.path("src/Mod.pak").string(), std::nullopt}});
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(*three, (model::MessageResult {"Imported 3 MOD sources.", (mods() / "Mod (3).pak").string()}));
    EXPECT_EQ(record("Mod (2).pak").sequence, 2u);
    EXPECT_EQ(record("Other").sequence, 3u);
    EXPECT_EQ(record("Mod (3).pak").sequence, 4u);

    write(m_tree.path("src/Third.pak"), "t");
    // The missing source stands in the middle to show both sides: what was imported before it is
    // kept, and what follows is not started.
    auto stopped = batch({{m_tree.path("src/Other").string(), std::nullopt},
        {m_tree.path("src/gone").string(), std::nullopt}, {m_tree.path("src/Third.pak").string(), std::nullopt}});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Import source path does not exist.");
    EXPECT_TRUE(fs::exists(mods() / "Other (2)"));
    EXPECT_FALSE(fs::exists(mods() / "Third.pak"));

    // An empty request is an error and not a success with zero mods.
    auto none = batch({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No import sources selected.");
}

TEST_F(ModImport, TranslatedTextsAreStoredAndAFailingServiceNeverFailsTheImport)
{
    test::TencentMock mock("AKIDimport", "import-secret");
    // Knows two texts and answers any other with an error, so a later mod fails to translate
    // simply by having a name not listed here.
    mock.reply([](test::TencentMock::Asked const& asked) {
        if (asked.source_text == "Cool Mod")
            return test::TencentMock::target("酷模组");
        if (asked.source_text == "Makes jumping feel better in every way.")
            return test::TencentMock::target("让跳跃在各方面都更好。");
        return test::TencentMock::error("FailedOperation.Unknown");
    });
    // Stored credentials are what turns translation on; without them the imports of the other
    // tests ask nobody.
    write(settings_file(), R"({"translationSecretId":"AKIDimport","translationSecretKey":"import-secret"})");
    m_setup.translation_service->base_url = mock.base_url();
    m_setup.translation_service->ca_file = mock.ca_file();
    // Answers have all the time a loaded machine needs; only the stall below
    // waits for a short limit to pass.
    m_setup.translation_service->limit = std::chrono::seconds(30);

    write(m_tree.path("src/Cool Mod/readme.txt"), "Makes jumping feel better in every way.");
    ASSERT_TRUE(import(m_tree.path("src/Cool Mod")));
    EXPECT_EQ(record("Cool Mod").name, "酷模组");
    EXPECT_EQ(record("Cool Mod").description, "让跳跃在各方面都更好。");

    // Capturing starts after the successful translation, so the messages looked for below belong
    // to the failing and the stalled import.
    test::LogCapture logs;
    write(m_tree.path("src/Rocket.pak"), "r");
    auto failing = import(m_tree.path("src/Rocket.pak"));
    ASSERT_TRUE(failing) << failing.error();
    EXPECT_EQ(record("Rocket.pak").name, "Rocket");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "attempt failed"));

    mock.stall();
    // Short, because this import has to wait the limit out in full before it goes on with the
    // untranslated name.
    m_setup.translation_service->limit = std::chrono::milliseconds(300);
    write(m_tree.path("src/Stalled.pak"), "s");
    auto stalled = import(m_tree.path("src/Stalled.pak"));
    // Released ahead of the checks, since a failing ASSERT leaves the test at once and would
    // otherwise leave the mock stalled.
    mock.release();
    ASSERT_TRUE(stalled) << stalled.error();
    EXPECT_EQ(record("Stalled.pak").name, "Stalled");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "did not answer"));
}

TEST_F(ModImport, AFailedConflictRecomputeIsLoggedAndTheImportStands)
{
    write(m_tree.path("src/Boots.pak"), "b");
    test::LogCapture logs;
    std::vector<std::string> recomputed;
    // Notes the game it was called for and then fails, which shows both that the recompute ran
    // once for the right game and that its error does not reach the caller.
    ConflictRecompute const failing = [&](std::string const& game) -> Result<void> {
        recomputed.push_back(game);
        return fail_text("disk full");
    };
    m_setup.operation = "import_mod";
    // Calls the function directly because import() has no place for a recompute; it therefore sets
    // the operation and takes the lock itself.
    auto done = storage::with_game_write_lock("g", "import_mod",
        [&] { return import_mod_then_recompute(m_setup, "g", m_tree.path("src/Boots.pak").string(), {}, failing); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (model::MessageResult {"模组文件已复制到模组目录。", (mods() / "Boots.pak").string()}));
    EXPECT_EQ(recomputed, std::vector<std::string> {"g"});
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "conflict recompute failed, the import stands"));

    // A failed import is never followed by a recompute.
    recomputed.clear();
    auto missing = storage::with_game_write_lock("g", "import_mod",
        [&] { return import_mod_then_recompute(m_setup, "g", m_tree.path("src/none").string(), {}, failing); });
    EXPECT_FALSE(missing);
    EXPECT_TRUE(recomputed.empty());
}

}
}

namespace korvel::library {
namespace {

// korvel's own folders are never a mod, and the per-user key is known by its
// identity and bytes wherever it lies.
TEST_F(ModImport, KorvelsOwnDataIsNeverImported)
{
    auto const config = m_tree.path("home/.config");
    auto const app_data_dir = m_tree.path("roaming") / storage::kAppIdentifier / storage::kAppDataFolderName;
    write(app_data_dir / "desktop-shell.json", R"({"nexusApiKey":"korvel-protected:v1:secret"})");
    // The key's first bytes look like an MPEG frame: its bytes alone must not let it through.
    std::string const key = std::string("\xff\xfb\x90\x64", 4) + std::string(28, 'k');
    // The key is 32 bytes long, four chosen ones and 28 times "k".
    write(config / "korvel" / "user.key", key);
    write(m_tree.path("store/backups/g/Game-存档-1.zip"), "zip");
    write(m_tree.path("src/Linked/readme.txt"), "a mod");
    // A hard link is the same file under another name, so neither the new folder nor the .mp3
    // ending may hide it.
    fs::create_hard_link(config / "korvel" / "user.key", m_tree.path("src/Linked/song.mp3"));
    fs::create_hard_link(config / "korvel" / "user.key", m_tree.path("src/user.key"));
    // A separate file with the same bytes, two folders down. Its identity differs from the key's,
    // so it can be recognised by content alone.
    write(m_tree.path("src/Copied/keys/k.bin"), key);
    write(m_tree.path("src/Plain/readme.txt"), "a mod");
    std::string const refused = "不能从 korvel 自己的数据目录导入模组。";
    // Covers files, the folders holding them and folders further up: config is refused because of
    // what lies below it, not for being korvel's own.
    for (auto const& source : {app_data_dir / "desktop-shell.json", app_data_dir, config / "korvel", config,
             config / "korvel" / "user.key", m_tree.path("src/user.key"), m_tree.path("src/Linked"),
             m_tree.path("src/Copied"), m_tree.path("store/backups/g"), m_tree.path("store/backups"),
             m_tree.path("store")}) {
        auto done = import(source);
        // An import that wrongly succeeds shows up as "<imported>" in the failure message, next to
        // the source that got through.
        EXPECT_EQ(done ? "<imported>" : done.error(), refused) << source;
    }
    auto batch_done = batch({{m_tree.path("src/user.key").string(), std::nullopt}});
    EXPECT_EQ(batch_done ? "<imported>" : batch_done.error(), refused);
    std::error_code error;
    EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {}) << "nothing of korvel's entered the library";
    // An ordinary mod still gets in, so the refusals above are not the result of an import that
    // turns everything down.
    auto plain = import(m_tree.path("src/Plain"));
    ASSERT_TRUE(plain) << plain.error();
}

}
}

namespace korvel::library {
namespace {

// What a killed import leaves, laid out as a kill leaves it: extraction
// folders in the work folders, a pack import's extraction beside the mods
// folder, and the empty folder the archive road had made for its mod. The
// start settles them all and nothing else; the retry takes the name.
TEST_F(ModImport, AStartSettlesWhatKilledImportsLeft)
{
    // One leftover for each kind of work folder, some of them nested, to show that whole trees are
    // removed.
    for (auto name : {"temp-archive-imports/extract-1-2-3/big.bin", "temp-group-imports/extract-4-5-6/a/b.bin",
             "temp-import-inspection/inspect-7/x.txt", "temp-mod-updates/update-8/y.txt"})
        write(m_tree.path("store") / name, std::string(4096, 'w'));
    // A game whose mods folder is the managed one under the storage root.
    auto const managed = m_tree.path("store/mods/Managed");
    // Loaded and extended, so that g and h stay registered beside the new game.
    auto games = storage::load_user_games(m_context).value();
    model::UserGame k;
    k.id = "k";
    k.name = "Managed";
    k.mods_dir = managed.string();
    games.push_back(k);
    ASSERT_TRUE(storage::save_user_games(m_context, games));
    // Two folders of the same pack import that differ in their ending. The extraction can be made
    // again and is removed; the backup holds files that exist nowhere else here and must stay.
    write(m_tree.path("store/mods/.integrated-pack-1-2-3.extract/pack/a.txt"), "pack");
    write(m_tree.path("store/mods/.integrated-pack-1-2-3.backup/kept.txt"), "the journal's");
    // Empty and without a record, which is how a killed archive import leaves the folder meant for
    // its mod. "Recorded" is just as empty, but its sidecar row protects it, and "Full" is
    // protected by its content.
    fs::create_directories(managed / "BigDownload");
    fs::create_directories(managed / "Recorded");
    {
        // The block closes the database before the settling starts, so no connection of the test
        // is open on it meanwhile.
        auto db = storage::open_sidecar_db(managed);
        ASSERT_TRUE(db && storage::upsert_sidecar(**db, "Recorded", model::SidecarModMetadata {}));
    }
    write(managed / "Full/readme.txt", "a mod");
    // A mods folder the user chose elsewhere may be the game's own: its empty folders stay.
    fs::create_directories(mods() / "BigDownload");
    // An empty folder under the storage root that is not a mod's; it must outlive the settling.
    fs::create_directories(m_tree.path("store/backups/g"));

    EXPECT_EQ(settle_import_leftovers(m_context), std::vector<std::string> {});
    // names_in gives an empty list for a folder that does not exist too, so removing the work
    // folder itself would also pass.
    for (auto name : storage::kWorkFolders)
        EXPECT_EQ(mod_files::names_in(m_tree.path("store") / name), std::vector<std::string> {}) << name;
    EXPECT_FALSE(fs::exists(m_tree.path("store/mods/.integrated-pack-1-2-3.extract")));
    EXPECT_EQ(read(m_tree.path("store/mods/.integrated-pack-1-2-3.backup/kept.txt")), "the journal's");
    EXPECT_EQ(mod_files::names_in(managed), (std::vector<std::string> {"Full", "Recorded"}));
    EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {"BigDownload"});
    EXPECT_TRUE(fs::exists(m_tree.path("store/backups/g")));

    // An empty folder a failed import left takes no name from the retry.
    mod_files::write_zip(m_tree.path("src/BigDownload.zip"), {{"data.bin", "bytes"}});
    // The empty "BigDownload" left in place above must be filled and not avoided, so the path has
    // no "(2)".
    auto imported = import(m_tree.path("src/BigDownload.zip"));
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->path, (mods() / "BigDownload").string());
    EXPECT_EQ(mod_files::names_in(mods() / "BigDownload"), std::vector<std::string> {"data.bin"});
}

// An import killed while it copies, as a kill -9 of the server leaves it:
// the next start lists no part of a mod and the retry takes the plain name.
TEST_F(ModImport, AnImportKilledMidCopyLeavesNoPartOfAMod)
{
    // Spread over the subfolders d0 to d3, so the kill at the 30th of 60 copies leaves a tree that
    // is partly filled.
    constexpr int kFolderFiles = 60;
    for (int i = 0; i < kFolderFiles; ++i)
        write(m_tree.path("src/Folder") / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".bin"), "bytes");
    write(m_tree.path("src/Big.pak"), std::string(1 << 16, 'p'));
    struct Case {
        std::string source;
        std::string name;
        int killed_at_copy; // the file copy the kill cuts off
        int files;
    };
    for (auto const& c : std::vector<Case> {{"src/Folder", "Folder", kFolderFiles / 2, kFolderFiles},
             {"src/Big.pak", "Big.pak", 1, 1}}) {
        SCOPED_TRACE(c.source);
        test::FaultFileLayer layer;
        m_setup.context.files = &layer;
        int copies = 0;
        // Runs the import and cuts it off at the first file call for which the condition holds.
        // The kind of call is tested first, so the counter moves on copies alone: 30 for the
        // folder, 1 for the single file.
        ASSERT_TRUE(test::crash_at(
            layer,
            [&](test::FileCallRecord const& call) {
                return call.call == test::FileCall::CopyFileRange && ++copies == c.killed_at_copy;
            },
            [&] { (void)import(m_tree.path(c.source)); }));
        // The normal layer goes back in before the retry. The fault layer is also local to this
        // round, so the pointer must not outlive it.
        m_setup.context.files = m_context.files;

        EXPECT_EQ(settle_import_leftovers(m_context), std::vector<std::string> {});
        EXPECT_EQ(mod_files::names_in(mods()), std::vector<std::string> {});
        EXPECT_EQ(mod_files::names_in(m_tree.path("store/temp-archive-imports")), std::vector<std::string> {});
        // Takes the plain name, which proves that neither a folder nor a record from the killed
        // run still holds it.
        auto retried = import(m_tree.path(c.source));
        ASSERT_TRUE(retried) << retried.error();
        EXPECT_EQ(retried->path, (mods() / c.name).string());
        // Counts the regular files of the mod, whether it is a folder tree or a single file, so a
        // retry that copied just part of the source is caught.
        int copied = 0;
        if (fs::is_directory(mods() / c.name)) {
            for (auto const& entry : fs::recursive_directory_iterator(mods() / c.name))
                copied += entry.is_regular_file();
        } else {
            copied = fs::is_regular_file(mods() / c.name);
        }
        EXPECT_EQ(copied, c.files);
        // Mod and record are both removed, because the next case expects an empty mods folder. The
        // record goes under the write lock like any other change to the database.
        fs::remove_all(mods() / c.name);
        ASSERT_TRUE(storage::with_game_write_lock("g", "test", [&]() -> Result<void> {
            auto db = TRY(storage::open_sidecar_db(mods()));
            return storage::delete_sidecar(*db, storage::mod_key_for(c.name));
        }));
    }
}

}
}
