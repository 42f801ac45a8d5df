/*
 * Exercises the import preview from end to end: a source path goes in, and its kind, inferred
 * name, preview text, images, split decision and install targets come out. The fixture joins a
 * storage context, a clock moved by hand and a result cache into one setup that each call shares.
 * Tests change that setup between calls, for instance its limits or its cache. Several tests also
 * look at the storage folder afterwards, because a preview must not leave extracted files behind,
 * whether it succeeds or fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <zip.h>

#include "archive/extract.h"
#include "games/import_rules.h"
#include "import/inspection.h"
#include "storage/game_registry.h"
#include "storage/write_locks.h"
#include "support/archive_fixtures.h"
#include "support/fifo.h"
#include "support/manual_clock.h"
#include "support/rar_writer.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"
#include "support/zip_writer.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

// Owns what the setup points to. Each test gets a fresh tree, storage folder and cache, so cached
// answers cannot pass from one test to another.
class Inspection : public ::testing::Test {
protected:
    Inspection()
        : m_machine(m_tree.path("home"))
        , m_cache(m_clock)
    {
        // The storage folder has to be set before the context is built from the machine, so that
        // the context is made with the temporary folder in place.
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("storage").string());
        m_context = storage::StorageContext::from(m_machine);
        m_context.roaming_app_data_dir = [this]() -> Result<fs::path> { return m_tree.path("roaming"); };
        m_setup.context = &m_context;
        m_setup.cache = &m_cache;
    }

    Result<ImportSourceInspection> inspect(fs::path const& path, std::optional<std::string> game = std::nullopt)
    {
        return inspect_import_source(m_setup, path.string(), game);
    }

    // Packs a path of the tree by running 7zz from the tree's root. The names are put in single
    // quotes for the shell, so they may hold spaces but not a single quote. ASSERT_EQ returns from
    // the enclosing function, which is why this helper returns void.
    void seven_zip(std::string const& archive, std::string const& from)
    {
        std::string command
            = "cd '" + m_tree.root().string() + "' && 7zz a '" + archive + "' '" + from + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // A work folder that was never created and one that was emptied again both count as nothing
    // left.
    bool work_folders_left()
    {
        auto work = m_tree.path("storage/temp-import-inspection");
        return fs::exists(work) && !fs::is_empty(work);
    }

    // The declaration order matters: members are initialised in this order, and the machine is
    // built from the tree and the cache from the clock.
    test::TempTree m_tree;
    test::ManualClock m_clock;
    test::TestMachine m_machine;
    storage::StorageContext m_context;
    InspectionCache m_cache;
    InspectionSetup m_setup;
};

TEST_F(Inspection, FieldsPerKindOfSource)
{
    fs::create_directories(m_tree.path("empty"));
    auto empty = *inspect(m_tree.path("empty"));
    EXPECT_EQ(empty.file_kind, "directory");
    EXPECT_EQ(empty.size_bytes, 0u);
    EXPECT_EQ(empty.preview_text, std::nullopt);
    EXPECT_FALSE(empty.preview_text_is_english);
    EXPECT_EQ(empty.split_decision, "single");
    EXPECT_EQ(empty.split_reason, "single_mod_archive_rule_no_match");
    EXPECT_EQ(empty.inferred_name, "empty");

    // Twenty lines go in and the preview ends with the twelfth, so it is cut by line count. The
    // checks also show the description being taken from the preview unchanged.
    std::string lines;
    for (int i = 1; i <= 20; ++i)
        lines += "Line number " + std::to_string(i) + "\r\n";
    auto readme = *inspect(m_tree.write("readme.txt", lines));
    EXPECT_EQ(readme.file_kind, "file");
    EXPECT_EQ(readme.text_files, std::vector<std::string> {"readme.txt"});
    EXPECT_TRUE(readme.preview_text->ends_with("Line number 12"));
    EXPECT_EQ(readme.inferred_description, readme.preview_text);
    EXPECT_EQ(readme.inferred_name, "readme");
    EXPECT_EQ(readme.split_reason, "plain_file");
    EXPECT_TRUE(readme.preview_text_is_english);

    auto png = m_tree.write("preview.png", "png");
    auto image = *inspect(png);
    EXPECT_EQ(image.image_files, std::vector<std::string> {"preview.png"});
    // For a loose image the inferred image is its full path. For an image inside an archive, as in
    // the 7z case below, it is the entry's name.
    EXPECT_EQ(image.inferred_image, png.string());

    auto zip_path = m_tree.path("Cool Mod v1.2.zip");
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument of zip_source_buffer is 0, so libzip does not free the data. It reads the
    // buffer as late as zip_close, so the data must live until then; a string literal does.
    zip_file_add(archive, "Mod/a.pak", zip_source_buffer(archive, "a", 1, 0), 0);
    zip_close(archive);
    auto zip = *inspect(zip_path);
    EXPECT_EQ(zip.file_kind, "zip");
    EXPECT_EQ(zip.detected_group_name, std::nullopt);
    // The version is cut from the archive's own name, and the folder Mod inside it gives no group
    // name.
    EXPECT_EQ(zip.inferred_name, "Cool Mod");

    m_tree.write("src/Pack/preview.png", "p");
    m_tree.write("src/Pack/readme.txt", "Hats for everyone");
    // Entries show up below Pack, without the src folder. Both names come from the archive file,
    // "Hat Pack V2" losing its version, and not from the inner folder Pack.
    seven_zip("Hat Pack V2.7z", "./src/Pack");
    auto seven = *inspect(m_tree.path("Hat Pack V2.7z"));
    EXPECT_EQ(seven.file_kind, "7z");
    EXPECT_EQ(seven.inferred_name, "Hat Pack");
    EXPECT_EQ(seven.detected_group_name, "Hat Pack");
    EXPECT_EQ(seven.inferred_image, "Pack/preview.png");
    EXPECT_EQ(seven.inferred_description, "Hats for everyone");
    EXPECT_FALSE(work_folders_left());

    EXPECT_EQ(inspect(m_tree.path("missing")).error(), "导入源路径不存在。");
}

// The preview names where each file goes once the mod is enabled, as the
// install plan places it: below a wrapper folder in the game's own Data.
TEST_F(Inspection, NamesWhereTheFilesGoInTheGame)
{
    auto const game = m_tree.path("game");
    fs::create_directories(game / "Data");
    model::UserGame registered;
    registered.id = "quest";
    registered.name = "Quest";
    registered.install_dir = game.string();
    // Targets are worked out for a game that storage knows by its id, so the game must be saved
    // before the first preview that names it.
    ASSERT_TRUE(storage::save_user_games(m_context, {registered}));
    // Reduces an answer to pairs of source path and target path, so that a whole plan can be
    // compared in one check.
    auto targets = [&](fs::path const& source, std::optional<std::string> game_id) {
        std::vector<std::pair<std::string, std::string>> pairs;
        auto const answer = inspect(source, game_id).value();
        for (auto const& target : answer.install_targets)
            pairs.emplace_back(target.source_path, target.target_path);
        return pairs;
    };
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    auto const data = (game / "Data").string();

    // The wrapper stays in the source path but is dropped from the target:
    // NestedMod-1.2/Data/base.txt goes to Data/base.txt in the game.
    m_tree.write("NestedMod-1.2.zip", test::build_zip({{"NestedMod-1.2/Data/base.txt", "nested"}}, {}));
    EXPECT_EQ(targets(m_tree.path("NestedMod-1.2.zip"), "quest"), (Pairs {{"NestedMod-1.2/Data/base.txt", data + "/base.txt"}}));
    // Two things are resolved here: v2 is passed over as a wrapper, and DATA takes the spelling of
    // the Data folder that the game already has.
    m_tree.write("src/Wrapped/v2/DATA/a.esp", "a");
    EXPECT_EQ(targets(m_tree.path("src/Wrapped"), "quest"), (Pairs {{"v2/DATA/a.esp", data + "/a.esp"}}));
    m_tree.write("src/Pack7/Inner/Data/b.txt", "b");
    seven_zip("Pack7.7z", "./src/Pack7/Inner");
    EXPECT_EQ(targets(m_tree.path("Pack7.7z"), "quest"), (Pairs {{"Inner/Data/b.txt", data + "/b.txt"}}));
    EXPECT_FALSE(work_folders_left());
    // A single file has no folder to match, so it goes straight into the game folder under its own
    // name.
    auto const single = m_tree.write("loose.esp", "x");
    EXPECT_EQ(targets(single, "quest"), (Pairs {{"loose.esp", (game / "loose.esp").string()}}));

    // Nothing to place in without a game of the workspace.
    EXPECT_EQ(targets(m_tree.path("src/Wrapped"), std::nullopt), Pairs {});
    EXPECT_EQ(targets(m_tree.path("src/Wrapped"), "not-in-workspace"), Pairs {});
}

TEST_F(Inspection, AFailedOrOversizedExtractionLeavesNoWorkFolder)
{
    // Begins like a 7z file and then turns into plain text, so it is taken for an archive but
    // cannot be extracted.
    auto broken = m_tree.write("broken.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + "garbage");
    auto failed = inspect(broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("7z 解压失败：")) << failed.error();
    EXPECT_FALSE(work_folders_left());

    m_tree.write("src/Many/a.txt", "a");
    m_tree.write("src/Many/b.txt", "b");
    m_tree.write("src/Many/c.txt", "c");
    seven_zip("many.7z", "./src/Many");
    // The limits are a file count and a byte count. Three files of one byte each stay far below
    // 1000 bytes, so it is the count of 2 that stops the extraction.
    m_setup.limits = {2, 1000};
    auto limited = inspect(m_tree.path("many.7z"));
    ASSERT_FALSE(limited.has_value());
    EXPECT_TRUE(limited.error().starts_with("压缩包内容超过安全上限（2 个文件或 1000 字节），已停止解压。"))
        << limited.error();
    EXPECT_FALSE(work_folders_left());
}

TEST_F(Inspection, UnsafeEntriesAreNeverPreviewed)
{
    auto zip_path = m_tree.path("evil.zip");
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // Kept in a named string because libzip reads from this memory when the archive is closed.
    std::string const evil = "You have been pwned";
    zip_file_add(archive, "../../x/evil.txt", zip_source_buffer(archive, evil.data(), evil.size(), 0), 0);
    zip_file_add(archive, "Mod/a.pak", zip_source_buffer(archive, "a", 1, 0), 0);
    zip_close(archive);
    auto zip = inspect(zip_path);
    // An entry that climbs out of the archive does not fail the preview. It is left out, so
    // neither its name nor its text reaches the answer, although it is the only text entry.
    ASSERT_TRUE(zip.has_value()) << zip.error();
    EXPECT_EQ(zip->text_files, std::vector<std::string> {});
    EXPECT_EQ(zip->preview_text, std::nullopt);
    EXPECT_EQ(zip->inferred_description, std::nullopt);
    EXPECT_FALSE(work_folders_left());
}

TEST_F(Inspection, ArchivesLibzipCannotReadAndVolumeSetsArePreviewed)
{
    std::vector<test::ZipWriterItem> const items {{"Mod/readme.txt", "Hello from the mod."}};
    m_tree.write("zstd.zip", test::build_zip(items, {test::ZipMethod::Zstd}));
    m_tree.write("size-off.zip", test::build_zip(items, {test::ZipMethod::Deflate, std::uint64_t {1} << 32}));
    // The contents come to 19 + 9000 bytes, which at 4000 per volume need three volumes. The count
    // is asserted because the code below reads volumes[2].
    auto volumes = test::build_stored_rar_volumes(
        test::RarVersion::Rar5, {{"Mod/readme.txt", "Hello from the mod."}, {"Mod/big.bin", std::string(9000, 'b')}}, 4000);
    ASSERT_EQ(volumes.size(), 3u);
    // Volume names count from 1 while the vector counts from 0. The preview is given the first
    // part alone and has to find the others beside it.
    for (std::size_t i = 0; i < volumes.size(); ++i)
        m_tree.write("set/x.part" + std::to_string(i + 1) + ".rar", volumes[i]);
    for (auto name : {"zstd.zip", "size-off.zip", "set/x.part1.rar"}) {
        auto seen = inspect(m_tree.path(name));
        ASSERT_TRUE(seen.has_value()) << name << ": " << seen.error();
        EXPECT_EQ(seen->text_files, std::vector<std::string> {"Mod/readme.txt"}) << name;
        EXPECT_EQ(seen->preview_text, "Hello from the mod.") << name;
    }
    // The same set without its second volume.
    m_tree.write("gap/x.part1.rar", volumes[0]);
    // Part 3 is present, so the set has a hole in the middle, and the error must name the missing
    // part 2.
    m_tree.write("gap/x.part3.rar", volumes[2]);
    auto partial = inspect(m_tree.path("gap/x.part1.rar"));
    ASSERT_FALSE(partial.has_value());
    EXPECT_EQ(partial.error(), "分卷压缩包缺少分卷：x.part2.rar");
    EXPECT_FALSE(work_folders_left());
}

TEST_F(Inspection, ThePreviewRefusesWhatTheImportRefuses)
{
    // Past the 65,536 bytes the preview keeps of a file: a wrong checksum,
    // and bytes beyond the bound.
    std::string big;
    // The bytes repeat in a cycle of 256; for i = 37 the value is 259 & 0xFF = 3. The total of
    // 100,000 bytes is well past the 65,536 that the preview keeps.
    for (unsigned i = 0; i < 100000; ++i)
        big.push_back(static_cast<char>((i * 7) & 0xFF));
    // The readme comes first and is intact, so its text could be previewed. The damage sits in the
    // last entry, and the whole source must still be refused.
    auto damaged = m_tree.write("damaged.zip",
        test::build_zip({{"Mod/readme.txt", "Hello from the mod."}, {"Mod/big.bin", big}}, {test::ZipMethod::Stored}));
    test::break_last_zip_crc(damaged, "Hello from the mod.");
    auto refused = inspect(damaged);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "压缩包内容损坏：Mod/big.bin");

    auto large = m_tree.write("large.zip", test::build_zip({{"Mod/big.bin", big}}, {test::ZipMethod::Deflate}));
    // The bound of 90,000 lies between the 65,536 bytes kept and the 100,000 in the entry.
    // Counting just the kept bytes would let this archive through.
    m_setup.limits = {1000, 90000};
    auto bounded = inspect(large);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error(), archive::limit_exceeded_text(m_setup.limits));
    EXPECT_FALSE(work_folders_left());
    fs::path imports = m_tree.path("storage/temp-archive-imports");
    EXPECT_TRUE(!fs::exists(imports) || fs::is_empty(imports));
}

// Opening a FIFO for reading normally blocks until a writer appears. Each preview therefore runs
// on its own thread with a time limit, so that a blocked one shows up as a failure.
TEST_F(Inspection, AFifoIsNeverOpened)
{
    m_tree.write("folder/readme.txt", "hello");
    for (auto name : {"pipe", "pipe.zip", "folder/inside.txt"})
        ASSERT_TRUE(test::make_fifo(m_tree.path(name))) << name;
    for (auto name : {"pipe", "pipe.zip", "folder"}) {
        auto pending = std::async(std::launch::async, [&] { return inspect(m_tree.path(name)); });
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // For a pipe, opening the write end releases a reader that is stuck in its open. FAIL
            // returns from the test, and the destructor of a future from std::async waits for its
            // thread, so without this the test itself would hang.
            std::ofstream(m_tree.path(name)) << "";
            FAIL() << name << " hung the preview";
        }
        auto done = pending.get();
        // A FIFO inside a folder does not spoil the folder: inside.txt is left out despite its
        // text extension, and the regular readme is still listed. A FIFO given as the source
        // itself is an error.
        if (std::string_view(name) == "folder") {
            ASSERT_TRUE(done.has_value()) << done.error();
            EXPECT_EQ(done->text_files, std::vector<std::string> {"readme.txt"});
            continue;
        }
        ASSERT_FALSE(done.has_value()) << name;
        // The import's own sentence.
        EXPECT_EQ(done.error(), "导入源既不是文件也不是文件夹。");
    }
}

TEST_F(Inspection, CacheLivesSixtySecondsAndHoldsThirtyTwo)
{
    auto source = m_tree.write("one/readme.txt", "first");
    EXPECT_EQ(inspect(source)->preview_text, "first");
    // Same size and time: only the cache can still answer the old text.
    auto stamp = fs::last_write_time(source);
    m_tree.write("one/readme.txt", "other");
    fs::last_write_time(source, stamp);
    // At exactly 60 seconds the entry still answers; one second later it has expired and the file
    // is read again.
    m_clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(inspect(source)->preview_text, "first");
    m_clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(inspect(source)->preview_text, "other");

    // Changed rules of the game give another key.
    EXPECT_EQ(inspect(source, "g")->preview_text, "other");
    m_tree.write("one/readme.txt", "third");
    fs::last_write_time(source, stamp);
    // The answer for "g" was cached just above, so the file's new text does not show until the
    // saved rules change the key.
    EXPECT_EQ(inspect(source, "g")->preview_text, "other");
    model::ImportInstallRules rules;
    model::ImportExtensionRule rule;
    rule.extension = "txt";
    rule.target_dir = "Docs";
    rules.extension_rules.push_back(rule);
    ASSERT_TRUE(games::save_import_rules(m_context, "g", rules).has_value());
    auto matched = *inspect(source, "g");
    EXPECT_EQ(matched.preview_text, "third");
    ASSERT_EQ(matched.rule_matches.size(), 1u);
    EXPECT_EQ(matched.rule_matches[0].target_dir, "Docs");

    // A fresh cache makes the count exact, without entries from the checks above.
    InspectionCache cache(m_clock);
    m_setup.cache = &cache;
    std::vector<fs::path> sources;
    // The clock moves 10 ms per source, 330 ms in all, so each entry gets its own time and none
    // comes near its 60 seconds. An entry that goes missing was pushed out by the 32 limit.
    for (int i = 0; i < 33; ++i) {
        sources.push_back(m_tree.write("many/" + std::to_string(i) + ".txt", "v1"));
        ASSERT_TRUE(inspect(sources.back()).has_value());
        m_clock.advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(cache.size(), 32u);
    for (int i : {0, 1}) {
        auto stamp = fs::last_write_time(sources[i]);
        m_tree.write("many/" + std::to_string(i) + ".txt", "v2");
        fs::last_write_time(sources[i], stamp);
    }
    // Source 1 must be asked first. Asking for source 0 reads it again and stores it, which would
    // push out the oldest entry left, namely source 1.
    EXPECT_EQ(inspect(sources[1])->preview_text, "v1");
    EXPECT_EQ(inspect(sources[0])->preview_text, "v2");
}

// A preview must not wait for the write lock of its game. This thread holds the lock while another
// runs the preview, so a wait would show up as a timeout.
TEST_F(Inspection, AnswersWhileTheGamesLockIsHeld)
{
    auto source = m_tree.write("mod/readme.txt", "text");
    auto lock = storage::GameWriteLockRegistry::instance().lock_for("g");
    ASSERT_TRUE(lock.has_value());
    std::lock_guard held((*lock)->mutex);
    auto answer = std::async(std::launch::async, [&] { return inspect(m_tree.path("mod"), "g"); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(answer.get().has_value());
}

}
}
