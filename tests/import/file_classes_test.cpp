/*
 * Pins down the name and folder rules that import uses to tell readmes, images, archives, support
 * files and mod folders apart. The name rules are pure text checks driven by tables, while the
 * readme listing and the mod folder checks look at real entries in a temporary tree. The folder
 * tests share a fixture whose helpers create an entry and return its path, so a path list can be
 * built inside the call under test.
 */
#include <gtest/gtest.h>

#include "import/file_classes.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

TEST(FileClasses, ExtensionsAndNames)
{
    // Holding the predicate in the row lets one loop drive rules that share the same signature.
    struct Case {
        bool (*test)(std::string_view);
        std::string_view input;
        bool expected;
    };
    // Extensions are passed without their dot, so ".png" fails where "PNG" passes. Readme names
    // match with text after some keywords, as in "readme_en.txt", but "guides.txt" shows that this
    // does not hold for "guide". The support rule looks at the last path component, so
    // "docs/Readme.pdf" passes.
    Case const cases[] = {
        {is_image_extension, "PNG", true},
        {is_image_extension, "Jpeg", true},
        {is_image_extension, "tiff", false},
        {is_image_extension, "svg", false},
        {is_image_extension, ".png", false},
        {is_image_extension, "", false},
        {is_text_extension, "JSON", true},
        {is_text_extension, "markdown", false},
        {is_text_extension, "log", false},
        {is_text_extension, "", false},
        {is_archive_extension, "7Z", true},
        {is_archive_extension, "tbz2", true},
        {is_archive_extension, "pak", false},
        {looks_english_text, "Hello world", true},
        {looks_english_text, "版本 1.2", false},
        {looks_english_text, "", false},
        {looks_english_text, " \t\u3000", false},
        {looks_english_text, "abc1", true},
        {looks_english_text, "abcdefghijk123456789", true}, // 11 of 20: 55 %
        {looks_english_text, "abcdefghijk1234567890", false}, // 11 of 21: 52 %
        {is_readme_file_name, "README.txt", true},
        {is_readme_file_name, "Read Me.md", true},
        {is_readme_file_name, "\u3000 guide.pdf  ", true},
        {is_readme_file_name, "安装说明.docx", true},
        {is_readme_file_name, "mod使用说明", true},
        {is_readme_file_name, "readme_en.txt", true},
        {is_readme_file_name, "installer.exe", true},
        {is_readme_file_name, "license-mit", true},
        {is_readme_file_name, "changelog_1.2.txt", true},
        {is_readme_file_name, "descriptions", true},
        {is_readme_file_name, ".readme", false},
        {is_readme_file_name, "licences", false},
        {is_readme_file_name, "guides.txt", false},
        {is_readme_file_name, "notes.txt", false},
        {is_support_file, "Thumbs.db", true},
        {is_support_file, "preview.WEBP", true},
        {is_support_file, "说明.docx", true},
        {is_support_file, "LICENSE", true},
        {is_support_file, "readme.pdf", true},
        {is_support_file, "readme-en.pdf", false},
        {is_support_file, "mod.esp", false},
        {is_support_file, "docs/Readme.pdf", true},
        {is_known_content_folder, "BepInEx", true},
        {is_known_content_folder, "Mod", false},
        {is_known_content_folder, "", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.test(c.input), c.expected) << c.input;
}

// Both halves must hold: a readme-like name and a text extension. A bare "README" has no extension
// and so fails here, although other rules accept such names.
TEST(FileClasses, ReadmeTextFileNeedsATextExtension)
{
    EXPECT_FALSE(is_readme_text_file("mods/readme.pdf"));
    EXPECT_TRUE(is_readme_text_file("mods/LICENSE.md"));
    EXPECT_FALSE(is_readme_text_file("mods/README"));
}

TEST(FileClasses, ReadmeListingKeepsRegularReadmeTextsOnly)
{
    test::TempTree tree;
    tree.write("root/docs/README.md", "");
    tree.write("root/readme.png", "");
    tree.write("root/a.txt", "");
    // The link has a qualifying name and points to a real readme, yet it is left out: the listing
    // does not take symbolic links.
    fs::create_symlink(tree.path("root/docs/README.md"), tree.path("root/readme.txt"));
    EXPECT_EQ(list_relative_readme_files_sorted(tree.path("root")).value(),
        (std::vector<std::string> {"docs/README.md"}));
}

// Gives each test its own tree. Files get one byte of content, so the tests depend on names, kinds
// and nesting, not on what a file holds.
class ModFolders : public ::testing::Test {
protected:
    fs::path dir(std::string const& rel)
    {
        fs::create_directories(m_tree.path(rel));
        return m_tree.path(rel);
    }
    fs::path file(std::string const& rel) { return m_tree.write(rel, "x"); }
    test::TempTree m_tree;
};

TEST_F(ModFolders, InstallAnchors)
{
    EXPECT_TRUE(has_install_anchor_component({dir("a/Data"), file("a/readme.txt")}));
    // The name is that of a plain file here, which is not enough to anchor an install.
    EXPECT_FALSE(has_install_anchor_component({file("b/r6")}));
    EXPECT_TRUE(has_install_anchor_component({file("c/settings.ini")}));
    EXPECT_TRUE(has_install_anchor_component({file("c/DXGI.dll")}));
    EXPECT_FALSE(has_install_anchor_component({dir("d/ModA"), dir("d/ModB")}));
    // "Data" anchored an install above, but this path was not created, so the name alone does not
    // count.
    EXPECT_FALSE(has_install_anchor_component({m_tree.path("missing/Data")}));
}

TEST_F(ModFolders, ModUnits)
{
    // Neither folder exists yet. The next check uses the same two names on real folders and
    // succeeds.
    EXPECT_TRUE(detect_mod_units({m_tree.path("q/ModA"), m_tree.path("q/ModB")}) == false);
    EXPECT_TRUE(detect_mod_units({dir("a/ModA"), dir("a/ModB")}));

    file("b/ModA/info.json");
    EXPECT_TRUE(detect_mod_units({m_tree.path("b/ModA"), file("b/ModB.zip")}));

    // Beside an archive, a folder needs some sign of being a mod: info.json or BepInEx serves in
    // the neighbouring cases, while a lone notes.txt does not.
    file("c/ModA/notes.txt");
    EXPECT_FALSE(detect_mod_units({m_tree.path("c/ModA"), file("c/ModB.zip")}));

    dir("d/ModA/BepInEx");
    EXPECT_TRUE(detect_mod_units({m_tree.path("d/ModA"), file("d/ModB.7z")}));

    EXPECT_TRUE(detect_mod_units({file("e/a.pak"), file("e/b.PAK")}));
    EXPECT_FALSE(detect_mod_units({dir("f/plugins"), file("f/x.dll")}));

    // The manifest search goes four levels deep and no further.
    file("g/X/1/2/3/4/mod.json");
    EXPECT_FALSE(detect_mod_units({m_tree.path("g/X"), file("g/y.rar")}));
    // Counted from X, manifest.json is the fourth component and is found, while mod.json above is
    // the fifth and is not.
    file("h/X/1/2/3/manifest.json");
    EXPECT_TRUE(detect_mod_units({m_tree.path("h/X"), file("h/y.rar")}));
}

TEST_F(ModFolders, RootMarkerDirs)
{
    EXPECT_TRUE(is_mod_root_marker_dir(dir("a/BepInEx")));
    // The marker must be a folder, so a file called plugins is refused.
    EXPECT_FALSE(is_mod_root_marker_dir(file("a/plugins")));
    EXPECT_FALSE(is_mod_root_marker_dir(dir("a/data")));
}

TEST(FileClasses, MetadataPriority)
{
    struct Case {
        std::string_view input;
        int expected;
    };
    // The score depends on the last component, split at either kind of slash, and ignores letter
    // case. "a\\b\\manifest.json" therefore scores 100, while "mod.json.bak" drops to 10, the same
    // score as an empty name.
    Case const cases[] = {
        {"Mods/Foo/README.txt", 80},
        {"MOD.JSON", 100},
        {"changelog.txt", 30},
        {"mod.json.bak", 10},
        {"information.txt", 80},
        {"a\\b\\manifest.json", 100},
        {"", 10},
    };
    for (auto const& c : cases)
        EXPECT_EQ(metadata_file_priority(c.input), c.expected) << c.input;
}

}
}
