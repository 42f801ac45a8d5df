#include <gtest/gtest.h>

#include "storage/archive_paths.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

TEST(ArchivePaths, DecodesGbkNames)
{
    EXPECT_EQ(decode_archive_path("\xd6\xd0\xce\xc4\\readme.txt"), "中文/readme.txt");
    EXPECT_EQ(decode_archive_path("中文\\a.txt"), "中文/a.txt");
}

TEST(ArchivePaths, SanitizeEntryPaths)
{
    struct Case {
        std::string_view input;
        std::optional<fs::path> expected;
    };
    Case const cases[] = {
        {"a/./b\\c.txt", fs::path("a/b/c.txt")},
        {"dir/", fs::path("dir")},
        {"a//b", fs::path("a/b")},
        {"../x", std::nullopt},
        {"/x", std::nullopt},
        {"C:/x", std::nullopt},
        {"c:x", std::nullopt},
        {"a/C:/x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/../x", std::nullopt},
        {"./", std::nullopt},
        {"", std::nullopt},
        {"//srv/share/x", std::nullopt},
        {"\\\\srv\\share\\x", std::nullopt},
        {"\\\\?\\C:\\x", std::nullopt},
        {"..a/b..", fs::path("..a/b..")},
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_archive_entry_path(c.input), c.expected) << c.input;
}

TEST(ArchivePaths, SortedListingsSkipLinks)
{
    test::TempTree tree;
    tree.write("root/B.txt", "");
    tree.write("root/a.txt", "");
    tree.write("root/sub/c.txt", "");
    tree.write("outside/secret.txt", "");
    fs::create_directory_symlink(tree.path("outside"), tree.path("root/linked"));
    fs::create_symlink(tree.path("root/a.txt"), tree.path("root/alias.txt"));

    EXPECT_EQ(list_relative_files_sorted(tree.path("root")).value(),
        (std::vector<std::string> {"B.txt", "a.txt", "sub/c.txt"}));
    EXPECT_EQ(list_relative_entries_sorted(tree.path("root")).value(), (std::vector<std::string> {"sub"}));

    fs::create_directories(tree.path("empty"));
    EXPECT_TRUE(list_relative_files_sorted(tree.path("empty")).value().empty());
}

TEST(ArchivePaths, ModAnalysisEntryOfAFolderAndOfAFileMod)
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

TEST(ArchivePaths, ClearDirContentsKeepsTheFolder)
{
    test::TempTree tree;
    EXPECT_TRUE(clear_dir_contents(tree.path("missing")).has_value());
    EXPECT_FALSE(fs::exists(tree.path("missing")));

    tree.write("box/file.txt", "");
    tree.write("box/sub/deep/x.txt", "");
    tree.write("keep/precious.txt", "x");
    fs::create_directory_symlink(tree.path("keep"), tree.path("box/link"));
    ASSERT_TRUE(clear_dir_contents(tree.path("box")).has_value());
    EXPECT_TRUE(fs::is_directory(tree.path("box")));
    EXPECT_TRUE(fs::is_empty(tree.path("box")));
    EXPECT_EQ(tree.read("keep/precious.txt"), "x");
}

}
}
