/*
 * Covers the text side of Paradox mods: reading descriptor.mod files, choosing an index file name,
 * writing index files and finding them again. The plain tests feed strings straight to the
 * parsers, while the fixture tests work in a temporary tree with content under src and indexes
 * under user/mod. Writing takes a folder's descriptor, or creates one, and puts a cleaned copy
 * with a fresh path line into the index folder; listing and finding then read those copies back.
 */
#include <gtest/gtest.h>

#include "games/paradox_descriptor.h"
#include "support/temp_tree.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

TEST(ParadoxDescriptor, ValuesFollowTheLineRules)
{
    // The first value that isn't empty wins, so an empty name falls through to the next line. A
    // value needs both quotes on its own line, the key must match whole, and text after the
    // closing quote is ignored. White space is trimmed around the key and inside the quotes, the
    // full-width space included. A byte order mark isn't white space: it sticks to the first key,
    // and the name on that line is lost.
    struct Case {
        std::string text;
        std::optional<std::string> name;
    } const cases[] = {
        {"name=\"A\"\nname=\"B\"\n", "A"},
        {"name=\"\"\nname=\"B\"", "B"},
        {"name=A\n", std::nullopt},
        {"name=\"A\" # a remark\n", "A"},
        {"  name\t= \"  A B  \"\r\n", "A B"},
        {"names=\"A\"\n", std::nullopt},
        {"# name=\"A\"\n", std::nullopt},
        {"name=\"A\n", std::nullopt},
        {"\xEF\xBB\xBFname=\"A\"\nversion=\"1\"\n", std::nullopt},
        {"\xE3\x80\x80name=\"全角空格\"\n", "全角空格"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(descriptor_value(c.text, "name"), c.name) << c.text;
    // The mark spoils just the line it stands on; keys on later lines are still read.
    EXPECT_EQ(descriptor_value("\xEF\xBB\xBFname=\"A\"\nversion=\"1\"\n", "version"), "1");
}

TEST(ParadoxDescriptor, DependencyBlocks)
{
    using List = std::vector<std::string>;
    // A block runs to its matching closing brace, over as many lines as it takes. An inner pair of
    // braces neither ends it nor hides its strings, so C lands between A and B, while the string
    // after the outer brace is left out. Several blocks add up in file order, and a value without
    // braces gives no dependencies.
    struct Case {
        std::string text;
        List dependencies;
    } const cases[] = {
        {"dependencies={ \"A\" \"B\" }\n", {"A", "B"}},
        {"dependencies = {\n\t\"A\"\n\t\"B\"\n}\n", {"A", "B"}},
        {"dependencies={ \"A\"\r\n\"B\" }\r\nname=\"N\"\r\n", {"A", "B"}},
        {"dependencies={\n\"A\"\n{ \"C\" }\n\"B\"\n}\n\"after\"\n", {"A", "C", "B"}},
        {"dependencies={ \"\" \"A\" }\n", {"A"}},
        {"dependencies={ \"A\" }\ndependencies={ \"B\" }\n", {"A", "B"}},
        {"dependencies=\"A\"\n", {}},
        {"name=\"X\"\n", {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_descriptor_mod(c.text).dependencies, c.dependencies) << c.text;

    // Each text field is filled from its own key, and a descriptor without a block compares equal
    // to one with an empty list.
    auto full = parse_descriptor_mod("name=\"M\"\nversion=\"2\"\nsupported_version=\"1.37.*\"\nremote_file_id=\"9\"\n");
    EXPECT_EQ(full, (ParadoxDescriptor {"M", "2", "1.37.*", "9", {}}));
}

TEST(ParadoxDescriptor, IndexFileNames)
{
    auto named = [](std::string name) { return std::optional(ParadoxDescriptor {std::move(name), {}, {}, {}, {}}); };
    // The descriptor's name is preferred, but a name in Chinese characters gives way to the
    // folder's name, which may itself be Chinese. Characters such as a colon, a question mark or a
    // slash become underscores, and trailing dots go. A name of dots alone ends as "mod" and not
    // as the folder name, whereas a blank name does fall back to the trimmed folder name. The stem
    // is cut at 80 characters: 100 letters give 80 plus ".mod", and exactly 80 pass unchanged.
    struct Case {
        std::string folder;
        std::optional<ParadoxDescriptor> descriptor;
        std::string expected;
    } const cases[] = {
        {"Foo", named("My Mod: Part 2?"), "My Mod_ Part 2_.mod"},
        {"Foo", named("中文模组"), "Foo.mod"},
        {"中文目录", std::nullopt, "中文目录.mod"},
        {"Foo", named("..."), "mod.mod"},
        {"Foo", named(std::string(100, 'a')), std::string(80, 'a') + ".mod"},
        {"Foo", named(std::string(80, 'a')), std::string(80, 'a') + ".mod"},
        {"Foo", named("Mod."), "Mod.mod"},
        {"Foo", std::nullopt, "Foo.mod"},
        {" Foo ", named("   "), "Foo.mod"},
        {"a/b", std::nullopt, "a_b.mod"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(paradox_index_file_name(c.folder, c.descriptor), c.expected) << c.folder;
}

TEST(ParadoxDescriptor, KeyLinesAreRemovedAndLinesEndInLf)
{
    // The key is compared whole, so pathology survives the removal of path. Indented lines are
    // removed too, and the last line gains a line end it didn't have.
    EXPECT_EQ(remove_descriptor_key_lines("name=\"A\"\r\n  path=\"x\"\r\npathology=1\r\nversion=\"1\"", "path"),
        "name=\"A\"\npathology=1\nversion=\"1\"\n");
}

// Neither folder exists at the start. Each test creates what it needs, which lets the refusal test
// check that the index folder was never made.
class ParadoxIndexFiles : public ::testing::Test {
protected:
    fs::path index_dir() const { return m_tree.path("user/mod"); }
    std::string source() const { return m_tree.path("src").string(); }

    test::TempTree m_tree;
};

TEST_F(ParadoxIndexFiles, WritingGivesAFolderADescriptorAndItsIndex)
{
    // The folder has content but no descriptor, so one is written into it first, with the folder's
    // name and version 1.0. The index is then that text plus the path line.
    fs::create_directories(m_tree.path("src/Foo/common"));
    auto result = write_paradox_mod_index(index_dir(), source(), "Foo", {}, ParadoxPathForm::Native);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(m_tree.read("src/Foo/descriptor.mod"), "name=\"Foo\"\nversion=\"1.0\"\n");
    EXPECT_EQ(m_tree.read("user/mod/Foo.mod"), "name=\"Foo\"\nversion=\"1.0\"\npath=\"" + source() + "/Foo\"\n");
    EXPECT_EQ(result->index_file, "Foo.mod");
    EXPECT_EQ(result->index_path, (index_dir() / "Foo.mod").string());
    EXPECT_EQ(result->content_path, source() + "/Foo");
    EXPECT_FALSE(result->removed_remote_file_id);
    EXPECT_TRUE(result->missing_dependencies.empty());

    // The second run reads the descriptor left by the first. A trailing slash on the source must
    // not double in the path, and the Z: drive appears just in the index text: content_path stays
    // a host path.
    auto wine = write_paradox_mod_index(index_dir(), source() + "/", "Foo", {}, ParadoxPathForm::Wine);
    ASSERT_TRUE(wine);
    EXPECT_EQ(wine->content_path, source() + "/Foo");
    EXPECT_EQ(m_tree.read("user/mod/Foo.mod"), "name=\"Foo\"\nversion=\"1.0\"\npath=\"Z:" + source() + "/Foo\"\n");
}

TEST_F(ParadoxIndexFiles, TheIndexLeavesOutOldPathsAndTheRemoteId)
{
    std::string const descriptor = "name=\"Big Mod\"\r\npath=\"C:/old\"\r\nremote_file_id=\"123\"\r\n"
                                   "dependencies={ \"Base\" \"base\" }\r\n\r\n\r\n\r\n";
    // Everything the index must change is in this input: an old path, a remote id, CRLF line ends
    // and blank lines at the end.
    m_tree.write("src/Big/descriptor.mod", descriptor);
    // Dependencies are compared with the installed names by exact case. "Base" is met, but "base"
    // is reported missing even though it differs in one letter's case.
    auto result = write_paradox_mod_index(index_dir(), source(), "Big", {"Base"}, ParadoxPathForm::Native);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(m_tree.read("user/mod/Big Mod.mod"),
        "name=\"Big Mod\"\ndependencies={ \"Base\" \"base\" }\npath=\"" + source() + "/Big\"\n");
    EXPECT_TRUE(result->removed_remote_file_id);
    EXPECT_EQ(result->missing_dependencies, std::vector<std::string> {"base"});
    // The cleaning applies to the index copy; the mod's own descriptor keeps its bytes, the CRLF
    // ends and the remote id among them.
    EXPECT_EQ(m_tree.read("src/Big/descriptor.mod"), descriptor);
}

TEST_F(ParadoxIndexFiles, RefusalsWriteNothing)
{
    fs::create_directories(m_tree.path("src/Quote\"d"));
    fs::create_directories(m_tree.path("src/Line\nBreak"));
    fs::create_directories(m_tree.path("src/a\\b"));
    // The explicit length keeps the NUL and the x behind it. Built from the bare literal, the
    // string would end at the NUL and merely repeat the ".." case.
    std::string const dots_then_nul("..\0x", 4);
    // Two kinds of refusal: names that aren't one plain path component, and existing folders whose
    // path would break the quoted path line in the index.
    struct Case {
        std::string folder;
        std::string error;
    } const cases[] = {
        {"Missing", "找不到 mod 目录：" + source() + "/Missing"},
        {"Quote\"d", "路径含有双引号或换行，无法写入 P社 索引：" + source() + "/Quote\"d"},
        {"Line\nBreak", "路径含有双引号或换行，无法写入 P社 索引：" + source() + "/Line\nBreak"},
        {"..", "mod 目录名无效：.."},
        {"a/b", "mod 目录名无效：a/b"},
        {"a\\b", "mod 目录名无效：a\\b"},
        {dots_then_nul, "mod 目录名无效：" + dots_then_nul},
        // Relative to a drive's current folder in the launcher's Windows paths.
        {"C:x", "mod 目录名无效：C:x"},
    };
    for (auto const& c : cases) {
        auto result = write_paradox_mod_index(index_dir(), source(), c.folder, {}, ParadoxPathForm::Native);
        ASSERT_FALSE(result) << c.folder;
        EXPECT_EQ(result.error(), c.error);
    }
    // The checks come before any write, so a refused folder leaves no index folder behind and gets
    // no generated descriptor.
    EXPECT_FALSE(fs::exists(index_dir()));
    EXPECT_FALSE(fs::exists(m_tree.path("src/Quote\"d/descriptor.mod")));
}

TEST_F(ParadoxIndexFiles, TwoFoldersWithOneNameShareTheIndexFile)
{
    // The index file is named after the descriptor, so both folders map to Same.mod and the later
    // write replaces the earlier one.
    m_tree.write("src/One/descriptor.mod", "name=\"Same\"\n");
    m_tree.write("src/Two/descriptor.mod", "name=\"Same\"\n");
    ASSERT_TRUE(write_paradox_mod_index(index_dir(), source(), "One", {}, ParadoxPathForm::Native));
    ASSERT_TRUE(write_paradox_mod_index(index_dir(), source(), "Two", {}, ParadoxPathForm::Native));
    auto entries = list_paradox_index_entries(index_dir(), {}, ParadoxPathForm::Native);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].content_path, source() + "/Two");
}

TEST_F(ParadoxIndexFiles, ListingSortsAndMarks)
{
    fs::create_directories(m_tree.path("content"));
    auto const content = m_tree.path("content").string();
    // Five files, three entries: the .mod extension matches in any case, notes.txt is passed over,
    // and gbk.mod is dropped because its bytes aren't valid UTF-8.
    m_tree.write("user/mod/A.MOD", "name=\"A\"\nversion=\"3\"\npath=\"" + content + "\"\n");
    m_tree.write("user/mod/b.mod", "name=\"b\"\n");
    m_tree.write("user/mod/c.mod", "name=\"c\"\npath=\"Z:" + content + "\"\n");
    m_tree.write("user/mod/gbk.mod", "name=\"\xC4\xE3\"\n");
    m_tree.write("user/mod/notes.txt", "name=\"x\"\n");

    // Enabled entries are compared by exact case, unlike the extension, so "mod/b.MOD" doesn't
    // enable b.mod.
    auto entries = list_paradox_index_entries(index_dir(), {"mod/A.MOD", "mod/b.MOD"}, ParadoxPathForm::Native);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].file, "A.MOD");
    EXPECT_EQ(entries[0].version, "3");
    EXPECT_TRUE(entries[0].path_ok);
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_EQ(entries[1].file, "b.mod");
    EXPECT_EQ(entries[1].content_path, "");
    EXPECT_FALSE(entries[1].path_ok);
    EXPECT_FALSE(entries[1].enabled);
    EXPECT_FALSE(entries[2].path_ok);
    // The same Z: path fails in native form and resolves in Wine form, so callers must pass the
    // form that fits the user folder.
    EXPECT_TRUE(list_paradox_index_entries(index_dir(), {}, ParadoxPathForm::Wine)[2].path_ok);
    EXPECT_TRUE(list_paradox_index_entries(m_tree.path("nowhere"), {}, ParadoxPathForm::Native).empty());
}

TEST(ParadoxIndexNames, EntriesWithoutANameAreLeftOut)
{
    std::vector<ParadoxIndexEntry> entries;
    // Only an empty name is dropped; a single space counts as a name.
    for (auto name : {"Foo", "", " ", "Bar"}) {
        entries.emplace_back();
        entries.back().name = name;
    }
    EXPECT_EQ(collect_item_names(entries), (std::vector<std::string> {"Foo", " ", "Bar"}));
}

TEST_F(ParadoxIndexFiles, FindingMatchesWholeComponents)
{
    auto const root = m_tree.path("Src");
    // The path must lie below the root and end in the folder's name, at any depth, with doubled
    // and trailing slashes ignored. "Src2/Foo" begins with the same characters as the root but has
    // a different component, so it doesn't match, and neither does "foo". None of these content
    // folders is created here, so the match works on the path text.
    struct Case {
        std::string path_value;
        bool matches;
    } const cases[] = {
        {root.string() + "/Foo", true},
        {root.string() + "//Foo/", true},
        {root.string() + "/Sub/Foo", true},
        {root.string() + "2/Foo", false},
        {root.string() + "/foo", false},
        {root.string(), false},
    };
    for (auto const& c : cases) {
        fs::remove_all(index_dir());
        m_tree.write("user/mod/x.mod", "path=\"" + c.path_value + "\"\n");
        EXPECT_EQ(find_index_files_for_content(index_dir(), root, "Foo", ParadoxPathForm::Native).has_value(), c.matches)
            << c.path_value;
    }
    // In Wine form the drive prefix is taken off before the path is compared with the host root.
    m_tree.write("user/mod/x.mod", "path=\"Z:" + root.string() + "/Foo\"\n");
    EXPECT_EQ(find_index_files_for_content(index_dir(), root, "Foo", ParadoxPathForm::Wine), "x.mod");
}

}
}
