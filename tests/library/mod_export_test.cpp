/*
 * Checks the export of chosen mods to a ZIP by reading the finished archive back with libzip. The
 * fixture saves one game with a mod folder and one without, and replaces the real mod list with a
 * function returning the names a test gives it, so the order is under the test's control. One test
 * covers choice, order, links and entry attributes, one the refusals, and one a write that breaks
 * off while an older file lies at the target.
 */
#include "library/mod_export.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include <zip.h>

#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/storage_fixture.h"
#include "support/file_size_limit.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// What the tests compare for each entry, copied out so that the archive can be closed before they
// look at it.
struct ReadEntry {
    std::string name;
    std::string bytes;
    std::string modified; // the entry's time as libzip reads it, in local time
    std::uint32_t mode = 0;
    std::uint16_t method = 0;
};

// Every entry of a ZIP as libzip reads it back, in the archive's order.
std::vector<ReadEntry> read_zip(fs::path const& path)
{
    std::vector<ReadEntry> out;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr) << code;
    // The function returns a value, so a fatal assertion cannot be used here; the check above
    // records the failure and this return avoids reading from a null archive.
    if (archive == nullptr)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_index(archive, index, 0, &stat);
        ReadEntry entry;
        entry.name = stat.name;
        std::tm local {};
        // Stays empty if the time cannot be converted, which then fails the comparison instead of
        // passing by chance.
        char text[32] = "";
        if (localtime_r(&stat.mtime, &local) != nullptr)
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        entry.modified = text;
        entry.method = stat.comp_method;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes);
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX) << entry.name;
        // For entries made on Unix the upper 16 bits hold the file type and permissions, which is
        // why the system is checked just before.
        entry.mode = attributes >> 16;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        entry.bytes.resize(stat.size);
        // Folder entries and empty files have nothing to read.
        if (stat.size > 0)
            zip_fread(file, entry.bytes.data(), stat.size);
        zip_fclose(file);
        out.push_back(std::move(entry));
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return out;
}

std::string read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ModExport : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        fs::create_directories(mods());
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

    // The mod list as it would come: the entries in the order given.
    ModEntryLister lister_of(std::vector<std::string> names)
    {
        // The names are captured by copy because the function is called after this one has
        // returned. It ignores its arguments and does not look at the disk, so it lists whatever
        // the test names.
        return [this, names](fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
                   -> Result<std::vector<model::ModListEntry>> {
            std::vector<model::ModListEntry> entries;
            for (auto const& name : names) {
                model::ModListEntry entry;
                entry.file_name = name;
                entry.path = (mods() / name).string();
                entries.push_back(entry);
            }
            return entries;
        };
    }

    Result<model::MessageResult> run(std::string const& game, fs::path const& target,
        std::optional<std::vector<std::string>> selected, std::vector<std::string> listed)
    {
        return export_enabled_mods(m_context, game, target.string(), selected, lister_of(std::move(listed)));
    }
};

TEST_F(ModExport, ChosenModsInListOrderWithFixedTimesModesAndNoLinks)
{
    write(mods() / "A/sub/x.txt", "x bytes");
    write(mods() / "A/top.txt", "top");
    fs::create_directories(mods() / "A/empty");
    // One link to a file and one to a folder inside a packed mod, while "L" below is a link chosen
    // as a mod itself. None of them may appear in the archive.
    fs::create_symlink("/etc/hostname", mods() / "A/link-to-file");
    fs::create_symlink(mods() / "A/sub", mods() / "A/link-to-folder");
    write(mods() / "B.pak.disabled", "b bytes");
    fs::create_directories(mods() / "C");
    write(mods() / "D.pak", "not chosen");
    fs::create_symlink(mods() / "C", mods() / "L");
    write(m_tree.path("out/old.zip"), "an older file");

    // Neither "new" nor "deeper" exists yet, so the export has to create the folders above its
    // target.
    auto target = m_tree.path("out/new/deeper/mods.zip");
    // The choice is untidy on purpose: C comes before A, A appears twice, once after a full-width
    // blank, and one name is empty. Names are trimmed, repeats and blanks dropped, and the list
    // decides the order.
    auto done = run("g", target,
        std::vector<std::string> {" C ", "B.pak.disabled", "\u3000A", "A", "", "missing", "L"},
        {"A", "B.pak.disabled", "C", "D.pak", "L"});
    ASSERT_TRUE(done) << done.error();
    // What was not packed is named, with why.
    EXPECT_EQ(done->message, "已导出 3 个已选择模组；跳过 2 个：L（链接不会被导出）；missing（不在模组列表中）");
    EXPECT_EQ(done->path, target.string());
    // The temporary file beside the target must be gone once the export has succeeded.
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    auto entries = read_zip(target);
    std::vector<std::string> names;
    for (auto const& entry : entries) {
        names.push_back(entry.name);
        // The earliest time a ZIP entry holds, in every time zone.
        EXPECT_EQ(entry.modified, "1980-01-01 00:00:00") << entry.name;
        if (entry.name.ends_with('/'))
            continue;
        // A regular file that its owner may write and others may read, whatever the permissions on
        // disk were.
        EXPECT_EQ(entry.mode, 0100644u) << entry.name;
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    }
    // The four entries after "A/" are sorted before comparing, since the order inside a folder is
    // not promised; that a folder precedes its content is checked separately.
    std::vector<std::string> sorted_a(names.begin() + 1, names.begin() + 5);
    std::sort(sorted_a.begin(), sorted_a.end());
    EXPECT_EQ(names.front(), "A/");
    EXPECT_EQ(sorted_a, (std::vector<std::string> {"A/empty/", "A/sub/", "A/sub/x.txt", "A/top.txt"}));
    // One entry for A, four inside it, one for B.pak.disabled and one for C make seven. The links
    // and the unchosen D.pak would each raise the number.
    ASSERT_EQ(names.size(), 7u) << testing::PrintToString(names);
    // A folder comes before what it holds.
    auto at = [&](std::string const& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("A/sub/"), at("A/sub/x.txt"));
    EXPECT_EQ(names[5], "B.pak.disabled");
    EXPECT_EQ(names[6], "C/");
    EXPECT_EQ(entries[static_cast<std::size_t>(at("A/sub/x.txt"))].bytes, "x bytes");
    EXPECT_EQ(entries[5].bytes, "b bytes");

    // An existing target is replaced.
    auto again = run("g", m_tree.path("out/old.zip"), std::vector<std::string> {"D.pak"}, {"A", "D.pak"});
    ASSERT_TRUE(again) << again.error();
    auto replaced = read_zip(m_tree.path("out/old.zip"));
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].name, "D.pak");
    EXPECT_EQ(replaced[0].bytes, "not chosen");
}

TEST_F(ModExport, RefusalsWriteNothing)
{
    write(mods() / "A.pak", "a");
    auto target = m_tree.path("out/x.zip");
    struct Case {
        std::string game;
        std::optional<std::vector<std::string>> selected;
        std::string error;
    };
    // The last row shows that names are matched with their case: "a.pak" does not find the listed
    // "A.pak". A choice made up of blanks, the full-width one included, gets the same message as
    // no choice at all.
    Case const cases[] = {
        {"nope", std::vector<std::string> {"A.pak"}, "未找到对应的游戏。"},
        {"bare", std::vector<std::string> {"A.pak"}, "当前游戏还没有配置模组目录。"},
        {"g", std::nullopt, "请先选择要导出的模组。"},
        {"g", std::vector<std::string> {}, "请先选择要导出的模组。"},
        {"g", std::vector<std::string> {" ", "\u3000"}, "请先选择要导出的模组。"},
        {"g", std::vector<std::string> {"B.pak", "a.pak"}, "未找到已选择的可导出模组。"},
    };
    for (auto const& c : cases) {
        auto done = run(c.game, target, c.selected, {"A.pak"});
        ASSERT_FALSE(done) << c.error;
        EXPECT_EQ(done.error(), c.error);
        // Not even the parent folder may exist, so each refusal has to come before anything is
        // created on disk.
        EXPECT_FALSE(fs::exists(m_tree.path("out")));
    }
}

// A write that fails half-way (the file size limit stands in for a full
// disk) leaves the older file at the target as it was, and nothing beside it.
TEST_F(ModExport, AFailedWriteKeepsTheOlderFileAtTheTarget)
{
    // 2 MiB of random bytes hardly shrink under deflate, so the archive is sure to exceed the 256
    // KiB limit. Zeros would compress to almost nothing and the write would succeed. The fixed
    // seed gives the same bytes in each run.
    std::string noise(2 << 20, '\0');
    std::mt19937 random(7);
    for (auto& c : noise)
        c = static_cast<char>(random());
    write(mods() / "Big/blob.bin", noise);
    auto target = m_tree.path("out/mods.zip");
    write(target, "an older export");
    Result<model::MessageResult> done;
    {
        // The limit applies until the end of this block, which is why the result is declared
        // outside it and the checks run without the limit.
        korvel::test::FileSizeLimit limit(256 << 10);
        done = run("g", target, std::vector<std::string> {"Big"}, {"Big"});
    }
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(read_bytes(target), "an older export");
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(target.parent_path()))
        left.push_back(entry.path().filename().string());
    // The older export is the one file left in the folder, so the broken-off write cleaned up its
    // partial file too.
    EXPECT_EQ(left, std::vector<std::string> {"mods.zip"});
}

}
}
