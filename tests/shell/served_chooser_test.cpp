/*
 * Checks the folder listing behind a file chooser against a small home folder, and the reading of
 * a mount table. The first test builds a tree with ordinary, hidden, linked and excluded entries,
 * then lists it under several filters and asks for folders that must be refused. Listings come
 * back as JSON and refusals as an error sentence, and both are compared exactly. The second test
 * passes the mount table as text, so it does not depend on what is mounted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/host/served_chooser.h"
#include "support/temp_tree.h"

using namespace korvel;
using namespace korvel::shell;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the listing, so comparing the result also checks the sorting.
std::vector<std::string> names(nlohmann::json const& listing)
{
    std::vector<std::string> out;
    for (auto const& entry : listing["entries"])
        out.push_back(entry["name"].get<std::string>() + (entry["directory"].get<bool>() ? "/" : ""));
    return out;
}

}

TEST(ServedChooser, ListsTheHomeFolderAsThePickerFiltersWithoutHiddenLinkedOrOwnEntries)
{
    test::TempTree tree;
    tree.write("home/Mods/a.zip", "z");
    tree.write("home/B.ZIP", "z");
    tree.write("home/notes.txt", "t");
    tree.write("home/.config/x", "x");
    tree.write("home/korvel-data/key", "k");
    tree.write("outside/secret.zip", "s");
    // One link leads to a folder and one to a file whose extension would pass the zip filter;
    // neither may show up in a listing.
    fs::create_symlink(tree.path("outside"), tree.path("home/Away"));
    fs::create_symlink(tree.path("outside/secret.zip"), tree.path("home/linked.zip"));
    // Resolved first, so that the expected paths still match when the temporary folder itself is
    // reached through a link.
    auto home = fs::canonical(tree.path("home"));
    // The first list holds the folders that may be browsed, the second those shut off even though
    // they lie inside one of them.
    ChooserPlaces places {{home}, {home / "korvel-data"}};

    struct Case {
        char const* name;
        ChooserRequest request;
        std::vector<std::string> entries;
    };
    // Folders come before files and are kept whatever the extensions say: with zip and 7z, Mods/
    // stays while notes.txt goes.
    Case const cases[] = {
        {"everything", {std::nullopt, false, {}}, {"Mods/", "B.ZIP", "notes.txt"}},
        {"archives, any letter case", {std::nullopt, false, {"zip", "7z"}}, {"Mods/", "B.ZIP"}},
        {"the wildcard filter", {std::nullopt, false, {"*"}}, {"Mods/", "B.ZIP", "notes.txt"}},
        {"folders only", {std::nullopt, true, {"zip"}}, {"Mods/"}},
        {"a folder below", {(home / "Mods").string(), false, {"zip"}}, {"a.zip"}},
    };
    for (auto const& c : cases) {
        auto listing = list_for_chooser(c.request, places);
        ASSERT_TRUE(listing) << c.name << ": " << listing.error();
        EXPECT_EQ(names(*listing), c.entries) << c.name;
    }
    // A request without a path opens the home folder, the one root here. Its parent is null, so
    // the chooser is offered no way above it.
    auto top = list_for_chooser({}, places).value();
    EXPECT_EQ(top["path"], home.string());
    EXPECT_TRUE(top["parent"].is_null());
    EXPECT_EQ(top["roots"], nlohmann::json::array({home.string()}));
    EXPECT_EQ(top["entries"][0]["path"], (home / "Mods").string());
    auto below = list_for_chooser({(home / "Mods").string(), false, {}}, places).value();
    EXPECT_EQ(below["parent"], home.string());

    struct Refusal {
        std::string path;
        std::string error;
    };
    // Each reason has its own sentence. Away points to an outside folder but is refused as a link,
    // and "Mods" is refused as incomplete although home has a folder of that name.
    Refusal const refusals[] = {
        {tree.path("outside").string(), "该位置不在可选择的范围内：" + tree.path("outside").string()},
        {(home / "korvel-data").string(), "该位置不在可选择的范围内：" + (home / "korvel-data").string()},
        {(home / "Away").string(), "不能通过链接打开文件夹：" + (home / "Away").string()},
        {(home / "gone").string(), "文件夹不存在：" + (home / "gone").string()},
        {(home / "notes.txt").string(), "不是文件夹：" + (home / "notes.txt").string()},
        {"Mods", "请输入完整的文件夹路径：Mods"},
    };
    for (auto const& r : refusals) {
        auto listing = list_for_chooser({r.path, false, {}}, places);
        ASSERT_FALSE(listing) << r.path;
        EXPECT_EQ(listing.error(), r.error);
    }
}

TEST(ServedChooser, MountedVolumesAreTheMountPointsBelowTheVolumeFolders)
{
    // The mount table writes a space as the octal escape \040, which must be decoded. The tmpfs on
    // /mnt is left out because only mount points below the volume folders count, not those folders
    // themselves.
    auto volumes = mounted_volumes("/dev/sda1 / ext4 rw 0 0\n"
                                   "/dev/sdb1 /media/user/USB\\040Disk vfat rw 0 0\n"
                                   "/dev/sdc1 /run/media/user/Games ext4 rw 0 0\n"
                                   "/dev/sdd1 /mnt/data ext4 rw 0 0\n"
                                   "tmpfs /mnt tmpfs rw 0 0\n"
                                   "proc /proc proc rw 0 0\n");
    EXPECT_EQ(volumes, (std::vector<fs::path> {"/media/user/USB Disk", "/run/media/user/Games", "/mnt/data"}));
}
