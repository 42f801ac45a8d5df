/*
 * Exercises the wallpaper library on real files: naming, listing, importing with pruning,
 * deleting, and the one-time copy of presets. File times drive most of the outcomes, since the
 * listing is sorted by them and pruning goes by age, so the tests stamp files explicitly and let
 * the fake clock supply the import time. Each test builds its own FakeGamebox, so no library state
 * passes from one test to another.
 */
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "gamebox_fixture.h"
#include "wallpaper_library.h"

namespace korvel::gamebox::test {

namespace fs = std::filesystem;

// Sets access and modification time together. The value splits into whole seconds and a nanosecond
// rest: 1'600'000'000'003 becomes 1'600'000'000 s and 3'000'000 ns. Pass no negative time, as its
// remainder would be an invalid nanosecond count. A failed assertion leaves only this function;
// the calling test runs on.
void set_mtime_ms(fs::path const& path, std::int64_t ms)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

namespace {

std::vector<std::string> names_of(std::vector<WallpaperItem> const& items)
{
    std::vector<std::string> names;
    for (auto const& item : items)
        names.push_back(item.name);
    return names;
}

// A failed listing is recorded as a test failure before the empty vector is returned, so it cannot
// pass for an empty library.
std::vector<std::string> listed_wallpapers(FakeGamebox const& box)
{
    auto items = list_wallpapers(box.env());
    EXPECT_TRUE(items) << items.error();
    return items ? names_of(*items) : std::vector<std::string> {};
}

}

TEST(WallpaperLibrary, StoredNameFollowsTheSanitisingRule)
{
    struct Case {
        char const* source;
        char const* expected;
    };
    // Each character outside the kept set becomes one underscore, counted by character and not by
    // UTF-8 byte: two Chinese characters and a space give three, and the separator after the
    // timestamp makes four. Only the last dot splits off the extension, which is lowercased while
    // the stem keeps its case. A name such as .png counts as having no extension.
    Case const cases[] = {
        {"/pics/壁纸 1.MP4", "1700000000000____1.mp4"},
        {"/pics/my.photo.final.JPEG", "1700000000000_my_photo_final.jpeg"},
        {"/pics/Photo 1.PNG", "1700000000000_Photo_1.png"},
        {"/pics/a-b_C9.webm", "1700000000000_a-b_C9.webm"},
        {"/pics/.png", "不支持的壁纸格式："},
        {"/pics/noext", "不支持的壁纸格式："},
        {"/pics/notes.TXT", "不支持的壁纸格式：txt"},
        {"/pics/clip.MÖV", "不支持的壁纸格式：möv"},
    };
    for (auto const& c : cases) {
        auto name = stored_wallpaper_name(1'700'000'000'000, c.source);
        EXPECT_EQ(name ? *name : name.error(), c.expected) << c.source;
    }
    // A clock before the epoch is clamped to 0, which keeps a minus sign out of the name.
    EXPECT_EQ(*stored_wallpaper_name(-5, "/x/a.gif"), "0_a.gif");
}

TEST(WallpaperLibrary, ListingIsNewestFirstAndCreatesTheFolder)
{
    FakeGamebox box;
    EXPECT_TRUE(listed_wallpapers(box).empty());
    EXPECT_TRUE(fs::is_directory(box.library()));

    box.tree.write("roaming/com.zub.gamebox/wallpapers/old.png", "o");
    box.tree.write("roaming/com.zub.gamebox/wallpapers/new.png", "n");
    // A folder with an accepted extension must not be listed, so the extension alone does not
    // decide.
    fs::create_directory(box.library() / "sub.png");
    set_mtime_ms(box.library() / "old.png", 1'000);
    set_mtime_ms(box.library() / "new.png", 2'000);
    auto items = list_wallpapers(box.env());
    ASSERT_TRUE(items);
    ASSERT_EQ(names_of(*items), (std::vector<std::string> {"new.png", "old.png"}));
    // Pins the key order and the millisecond unit of mtime as well as the values: the 2'000 ms
    // stamped above comes back as 2000.
    EXPECT_EQ(json::write_compact((*items)[0]),
        fmt::format(R"({{"path":"{}","name":"new.png","mtime":2000}})", (box.library() / "new.png").string()));
}

TEST(WallpaperLibrary, ImportKeepsTheThreeNewestAndTheNewCopy)
{
    FakeGamebox box;
    for (int i = 1; i <= 3; ++i) {
        auto file = box.tree.write(fmt::format("roaming/com.zub.gamebox/wallpapers/recent{}.jpg", i), "r");
        set_mtime_ms(file, 1'600'000'000'000 + i);
    }
    auto photo = box.tree.write("photos/old photo.JPG", "photo bytes");
    set_mtime_ms(photo, 1'000'000'000'000); // years ago: the copy's time is the import's, not this

    auto stored = import_wallpaper(box.env(), photo.string());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, (box.library() / "1700000000000_old_photo.jpg").string());
    EXPECT_EQ(box.tree.read("roaming/com.zub.gamebox/wallpapers/1700000000000_old_photo.jpg"), "photo bytes");
    // Four files are present after the copy. The limit of three removes recent1.jpg, which has the
    // oldest stamp.
    EXPECT_EQ(listed_wallpapers(box), (std::vector<std::string> {"1700000000000_old_photo.jpg", "recent3.jpg", "recent2.jpg"}));
    auto items = *list_wallpapers(box.env());
    EXPECT_EQ(items[0].path, *stored);
    // The name prefix and the file time show the same millisecond although every clock reading
    // advances the clock, so both come from a single reading.
    EXPECT_EQ(items[0].mtime, 1'700'000'000'000u);
}

TEST(WallpaperLibrary, ImportNeverPrunesItsOwnCopyWhenOthersAreStampedInTheFuture)
{
    FakeGamebox box;
    for (int i = 1; i <= 3; ++i) {
        auto file = box.tree.write(fmt::format("roaming/com.zub.gamebox/wallpapers/future{}.png", i), "f");
        set_mtime_ms(file, 4'000'000'000'000 + i);
    }
    // By time alone the new copy, stamped 1'700'000'000'000, would be the oldest of four and the
    // one to go. It is exempt, so future1.png is removed instead.
    auto stored = import_wallpaper(box.env(), box.tree.write("in/pick.png", "p").string());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(fs::exists(*stored));
    auto names = listed_wallpapers(box);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"1700000000000_pick.png", "future2.png", "future3.png"}));
}

TEST(WallpaperLibrary, ImportWithFewFilesDeletesNothingAndCopiesLibraryFilesAnew)
{
    FakeGamebox box;
    auto first = *import_wallpaper(box.env(), box.tree.write("a.gif", "a").string());
    auto again = import_wallpaper(box.env(), first);
    ASSERT_TRUE(again);
    // The source already lies in the library, yet it is copied like any other file. Its old prefix
    // counts as part of the stem, and the clock has moved on by one since the first import.
    EXPECT_EQ(fs::path(*again).filename(), "1700000000001_1700000000000_a.gif");
    EXPECT_EQ(listed_wallpapers(box).size(), 2u);
}

TEST(WallpaperLibrary, ImportTakesTheNextFreeNameAndNeverWritesThroughALink)
{
    FakeGamebox box;
    box.tree.write("roaming/com.zub.gamebox/wallpapers/1700000000000_pick.png", "earlier copy");
    auto outside = box.tree.write("outside/secret.png", "not ours");
    // The link occupies the second candidate name. It has to count as taken, because writing to it
    // would overwrite the file it points to; the import therefore goes on to -3.
    fs::create_symlink(outside, box.library() / "1700000000000_pick-2.png");

    auto stored = import_wallpaper(box.env(), box.tree.write("in/pick.png", "new").string());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, (box.library() / "1700000000000_pick-3.png").string());
    EXPECT_EQ(box.tree.read("roaming/com.zub.gamebox/wallpapers/1700000000000_pick-3.png"), "new");
    EXPECT_EQ(box.tree.read("roaming/com.zub.gamebox/wallpapers/1700000000000_pick.png"), "earlier copy");
    EXPECT_EQ(box.tree.read("outside/secret.png"), "not ours");
}

TEST(WallpaperLibrary, ImportFailuresNameTheirCause)
{
    FakeGamebox box;
    box.tree.write("folder.png/inside", "x");
    struct Case {
        std::string src;
        std::string expected;
    };
    // The folder carries an accepted extension, so its row fails for not being a file. The PDF
    // does exist, so its row fails on the format.
    Case const cases[] = {
        {"/no/such/file.png", "源文件不存在：/no/such/file.png"},
        {box.tree.path("folder.png").string(), "源文件不存在：" + box.tree.path("folder.png").string()},
        {box.tree.write("doc.pdf", "d").string(), "不支持的壁纸格式：pdf"},
    };
    for (auto const& c : cases) {
        auto stored = import_wallpaper(box.env(), c.src);
        ASSERT_FALSE(stored) << c.src;
        EXPECT_EQ(stored.error(), c.expected);
    }
    EXPECT_TRUE(listed_wallpapers(box).empty());

    GameboxEnvironment lost = box.env();
    lost.roaming_app_data = []() -> Result<fs::path> { return fail_text("unknown path"); };
    EXPECT_EQ(list_wallpapers(lost).error(), "无法定位应用数据目录：unknown path");
    // The source is a valid image, which leaves the data folder as the only cause of failure.
    EXPECT_EQ(import_wallpaper(lost, box.tree.write("b.png", "b").string()).error(),
        "无法定位应用数据目录：unknown path");
}

TEST(WallpaperLibrary, DeleteStaysInsideTheLibraryAndUnlinksOnlyFiles)
{
    FakeGamebox box;
    auto stored = *import_wallpaper(box.env(), box.tree.write("a.png", "a").string());
    auto outside = box.tree.write("roaming/com.zub.gamebox/keep.txt", "k");
    auto sibling = box.tree.write("roaming/com.zub.gamebox/wallpapers2/x.png", "s");
    std::string const library = box.library().string();
    struct Case {
        std::string path;
        std::string expected;
    };
    // The second and third paths both begin with the library's path as text, so a plain prefix
    // comparison would let them through. The last two rows pass the containment check and fail
    // later, with the system's own error text.
    Case const cases[] = {
        {outside.string(), "拒绝删除壁纸库之外的文件"},
        {library + "/../keep.txt", "拒绝删除壁纸库之外的文件"},
        {sibling.string(), "拒绝删除壁纸库之外的文件"},
        {library, "删除壁纸失败：Is a directory (os error 21)"},
        {library + "/gone.png", "壁纸不存在：No such file or directory (os error 2)"},
    };
    for (auto const& c : cases) {
        auto deleted = delete_wallpaper(box.env(), c.path);
        ASSERT_FALSE(deleted) << c.path;
        EXPECT_EQ(deleted.error(), c.expected) << c.path;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_TRUE(fs::is_directory(box.library()));

    ASSERT_TRUE(delete_wallpaper(box.env(), stored));
    EXPECT_FALSE(fs::exists(stored));
}

TEST(WallpaperLibrary, SeedingCopiesPresetsOnceWithTheFirstNameNewest)
{
    FakeGamebox box;
    for (auto name : {"b.jpg", "a.jpg", "e.mp4", "c.png", "d.webp"})
        box.tree.write(fmt::format("install/wallpapers/{}", name), name);
    fs::create_directories(box.tree.path("install/wallpapers/folder"));

    seed_wallpapers(box.env());
    // All five presets stay although an import keeps three, so seeding does not prune. The order
    // differs from that of the writes above: the copies are ranked by name, not by creation.
    EXPECT_EQ(listed_wallpapers(box), (std::vector<std::string> {"a.jpg", "b.jpg", "c.png", "d.webp", "e.mp4"}));
    EXPECT_EQ(box.tree.read("roaming/com.zub.gamebox/.wallpapers_seeded"), "1");
    EXPECT_EQ(box.tree.read("roaming/com.zub.gamebox/wallpapers/a.jpg"), "a.jpg");

    ASSERT_TRUE(import_wallpaper(box.env(), box.tree.write("new.png", "n").string()));
    // Presets get no protection from pruning: five plus the import makes six, and three remain.
    EXPECT_EQ(listed_wallpapers(box).size(), 3u);

    // The listing is a finished vector before the first removal, so deleting files does not
    // disturb the loop.
    for (auto const& name : listed_wallpapers(box))
        fs::remove(box.library() / name);
    seed_wallpapers(box.env());
    EXPECT_TRUE(listed_wallpapers(box).empty()); // seeded once, never again
}

TEST(WallpaperLibrary, SeedingWithoutPresetFilesTriesAgainNextStart)
{
    FakeGamebox box;
    fs::create_directories(box.tree.path("install/wallpapers/only-a-folder"));
    seed_wallpapers(box.env());
    // The marker is written only after preset files were found; writing it here would block the
    // second seeding below.
    EXPECT_FALSE(fs::exists(box.tree.path("roaming/com.zub.gamebox/.wallpapers_seeded")));

    box.tree.write("install/wallpapers/late.png", "l");
    seed_wallpapers(box.env());
    EXPECT_EQ(listed_wallpapers(box), (std::vector<std::string> {"late.png"}));
    EXPECT_TRUE(fs::exists(box.tree.path("roaming/com.zub.gamebox/.wallpapers_seeded")));
}

TEST(WallpaperLibrary, SeedingSkipsAnUncopyablePresetAndStillMarks)
{
    FakeGamebox box;
    box.tree.write("install/wallpapers/a.png", "a");
    box.tree.write("install/wallpapers/b.png", "b");
    // A folder where the copy should go makes that one copy fail, even for root.
    fs::create_directories(box.library() / "a.png");
    seed_wallpapers(box.env());
    // One failed copy does not stop the rest. Since the marker is set anyway, a.png is not tried
    // again on a later start.
    EXPECT_EQ(listed_wallpapers(box), (std::vector<std::string> {"b.png"}));
    EXPECT_TRUE(fs::exists(box.tree.path("roaming/com.zub.gamebox/.wallpapers_seeded")));
}

}
