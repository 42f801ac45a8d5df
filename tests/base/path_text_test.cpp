/*
 * Pins down the helpers that split, normalise, join, compare and check paths given as text. Tables
 * and single checks fix the exact answers, including the user-facing error messages. Two
 * randomised tests go further: one checks that normalising obeys its rules, the other compares the
 * text-only reading of absolute paths with std::filesystem. Their generators have fixed seeds, so
 * a failing text turns up again on the next run.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "base/text/normal_path_text.h"
#include "base/text/path_text.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// An empty parent and no parent are different answers: "game.exe" has the parent "", while "/" and
// "" give nullopt.
TEST(PathText, PathPieces)
{
    EXPECT_EQ(parent_path_string("/games/x/bin/game.exe"), "/games/x/bin");
    EXPECT_EQ(parent_path_string("game.exe"), "");
    EXPECT_EQ(parent_path_string("/"), std::nullopt);
    EXPECT_EQ(parent_path_string(""), std::nullopt);
    EXPECT_EQ(parent_path_string("/games"), "/");

    EXPECT_EQ(file_name_str("/games/x/game.exe"), "game.exe");
    // The trailing slash does not count as an empty last name, so the answer is "x".
    EXPECT_EQ(file_name_str("/games/x/"), "x");
    EXPECT_EQ(file_name_str("/games/.."), std::nullopt);
    EXPECT_EQ(file_name_str("/"), std::nullopt);
    // The path does have a last component, but 0xFF is not valid UTF-8, so it cannot be returned
    // as text.
    EXPECT_EQ(file_name_str(fs::path("bad\xff")), std::nullopt);
    EXPECT_EQ(file_name_string("/").error(), "无法解析文件名。");
}

// In the first text the backslashes become slashes, and the "." and ".." segments are dropped even
// with a blank beside them. The ".." does not take "b" away with it, and the blank in front of "c"
// stays, which gives "a/b/ c".
TEST(PathText, RelativeAndAbsoluteRuleTargets)
{
    // The blank after the last kept segment goes too, so a normalised text
    // normalises to itself.
    EXPECT_EQ(normalize_rel_path("  \\a\\ ./b/../ c /"), "a/b/ c");
    EXPECT_EQ(normalize_rel_path(""), "");

    // Five inserts leave one entry. The relative and the blank text are ignored, and so is the
    // drive path, which is not absolute here; the last text differs only by its trailing slash and
    // falls on the same key.
    std::map<std::string, fs::path> paths;
    insert_normalized_path(paths, "  /games/X/mods  ");
    insert_normalized_path(paths, "mods/sub");
    insert_normalized_path(paths, "   ");
    insert_normalized_path(paths, "D:/Games/X/mods");
    insert_normalized_path(paths, "/games/X/mods/");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.begin()->first, "/games/X/mods");

    // Unlike normalize_rel_path, this keeps "." and ".." and returns the root as a component of
    // its own.
    EXPECT_EQ(lowercase_path_components("/Games/./X/../Mods"),
        (std::vector<std::string> {"/", "games", ".", "x", "..", "mods"}));
    // The empty entry is skipped; joining it would have put the base folder itself in the list.
    EXPECT_EQ(join_relative_paths("/base", {"a\\b", "", "c"}),
        (std::vector<fs::path> {"/base/a/b", "/base/c"}));
}

TEST(PathText, ValidateFileName)
{
    // expected holds the trimmed name when ok is true and the error message when it is false.
    struct Case {
        std::string_view input;
        std::string expected;
        bool ok;
    };
    // U+3000 is a blank too, so the second input trims to nothing. A name of dots and blanks such
    // as ". . ." is refused, but "..hidden" passes because real characters follow. The row with
    // the NUL gives its length, 4, explicitly; without it the view would end at the NUL and merely
    // repeat the ".." case.
    Case const cases[] = {
        {"  mod.pak  ", "mod.pak", true},
        {" \u3000 ", "新的文件名不能为空。", false},
        {"a|b", "文件名包含 Windows 不允许的字符。", false},
        {"a\"b", "文件名包含 Windows 不允许的字符。", false},
        {"a/b", "文件名包含 Windows 不允许的字符。", false},
        {"..", "文件名不能是“..”。", false},
        // The system stops reading a name at its NUL: "..\0x" would name the parent folder.
        {std::string_view("..\0x", 4), "文件名包含 Windows 不允许的字符。", false},
        {".", "文件名不能是“.”。", false},
        {". . .", "文件名不能是“. . .”。", false},
        {"CON", "CON", true},
        {"trailing.", "trailing.", true},
        {"..hidden", "..hidden", true},
    };
    for (auto const& c : cases) {
        auto result = validate_file_name(c.input);
        EXPECT_EQ(result.has_value(), c.ok) << c.input;
        EXPECT_EQ(result ? *result : result.error(), c.expected) << c.input;
    }
}

TEST(PathText, PathSegments)
{
    // The final ".." is dropped and not applied, so "c" stays in the list.
    EXPECT_EQ(normalized_path_segments(" a\\.\\b//c/.. "), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_TRUE(normalized_path_segments("").empty());
}

TEST(PathText, NormalizedRelativePaths)
{
    struct Case {
        std::string_view text;
        std::string_view normalized;
    };
    // Blanks go at the ends of the whole text but stay around names inside it, as in "a / b". A
    // segment that is only a dot between blanks still counts as "." and goes. "..." is an ordinary
    // name.
    Case const cases[] = {
        {"  \\Mods\\.\\a\\\\b\\..\\c  ", "Mods/a/b/c"},
        {" a / b ", "a / b"},
        {"a/ . /b", "a/b"},
        {"a/.../b", "a/.../b"},
        {" / . / .. \\ ", ""},
        {"Data\\Meshes\\", "Data/Meshes"},
        {"Data/../Meshes/.", "Data/Meshes"},
        {"Data//Meshes/ ", "Data/Meshes"},
        {"\xE3\x80\x80x\xE3\x80\x80", "x"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_rel_path(c.text), c.normalized) << c.text;
}

// Any text of separators, dots, blanks and names normalises to a fixed point
// with no empty or climbing segment.
TEST(PathText, NormalizingIsIdempotentAndNeverClimbs)
{
    // The pieces mix both separators, dots and blanks, so that joining them yields cases such as "
    // .." or "a//" that a table would easily miss.
    std::string_view const pieces[] = {"/", "\\", ".", "..", " ", "a", "B", "..."};
    std::mt19937 random(19);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        auto length = random() % 12;
        for (unsigned i = 0; i < length; ++i)
            text += pieces[random() % std::size(pieces)];
        auto once = normalize_rel_path(text);
        EXPECT_EQ(normalize_rel_path(once), once) << text;
        // The empty text is a valid result, but the loop below would read it as one empty segment
        // and report a failure.
        if (once.empty())
            continue;
        EXPECT_FALSE(once.starts_with('/') || once.ends_with('/')) << text;
        std::size_t start = 0;
        // The "<=" matters: for "a/" the second round starts at 2, the size of the text, and finds
        // the empty segment after the slash.
        while (start <= once.size()) {
            auto slash = once.find('/', start);
            auto segment = once.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // A segment made only of blanks is treated as empty.
            auto trimmed = segment.find_first_not_of(' ') == std::string::npos ? std::string() : segment;
            EXPECT_FALSE(trimmed.empty() || segment == "." || segment == ".." || segment == " .. ") << text;
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }
}

// The text reading of normal absolute paths answers as the paths do: a text
// is taken as normal exactly when normalising it gives it back, and for two
// such texts "within" is a component-by-component prefix.
TEST(PathText, NormalAbsoluteTextsReadAsTheirPaths)
{
    // "/" is listed twice so that separators are drawn more often, two times in seven.
    std::string_view const pieces[] = {"/", "/", ".", "..", "a", "ab", "b"};
    // lexically_normal leaves a slash at the end where a folder was named: "/a/b/.." becomes
    // "/a/", and the parent step turns that into "/a". The root has no relative part and is left
    // alone.
    auto normal_form = [](std::string const& text) {
        auto normal = fs::path(text).lexically_normal();
        if (!normal.empty() && normal.filename().empty() && normal.has_relative_path())
            normal = normal.parent_path();
        return normal.native();
    };
    // Comparing whole components keeps "/ab" from counting as inside "/a", which a plain text
    // prefix would allow.
    auto within_by_parts = [](fs::path const& path, fs::path const& root) {
        auto part = path.begin();
        for (auto const& root_part : root) {
            if (part == path.end() || *part != root_part)
                return false;
            ++part;
        }
        return true;
    };
    std::mt19937 random(23);
    std::vector<std::string> normal_texts;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        auto length = random() % 9;
        for (unsigned i = 0; i < length; ++i)
            text += pieces[random() % std::size(pieces)];
        // A text taken as normal is its normal form; "//" (a root of its own
        // to the library) is left to the paths.
        bool const expected = text.starts_with('/') && !text.starts_with("//") && normal_form(text) == text;
        EXPECT_EQ(is_normal_absolute_text(text), expected) << text;
        if (expected)
            normal_texts.push_back(text);
    }
    // Guards against an empty proof: with too few normal texts the comparison below would pass
    // without checking much.
    ASSERT_GT(normal_texts.size(), 50u);
    // Each text is paired with the next one, which is seldom its parent, and with its own parent,
    // which should contain it. For "/a" the cut at the last slash leaves "", which is not an
    // absolute text and is skipped.
    for (std::size_t i = 0; i + 1 < normal_texts.size(); ++i) {
        for (auto const& root : {normal_texts[i + 1], normal_texts[i].substr(0, normal_texts[i].rfind('/'))}) {
            if (!is_normal_absolute_text(root))
                continue;
            EXPECT_EQ(normal_absolute_within(normal_texts[i], root), within_by_parts(normal_texts[i], root))
                << normal_texts[i] << " in " << root;
        }
    }
}

TEST(PathText, AbsoluteTextsByFlavour)
{
    struct Case {
        std::string_view text;
        bool windows_absolute;
        bool posix_absolute;
        bool windows_text;
    };
    // "C:Games" is recognisably a Windows path and yet not absolute, because without a slash it
    // depends on the current folder of that drive. "\Games" names no drive and is neither.
    Case const cases[] = {
        {"C:\\Games", true, false, true},
        {"D:/Mods/Extra", true, false, true},
        {"\\\\server\\share\\x", true, false, true},
        {"\\Games", false, false, false},
        {"C:Games", false, false, true},
        {"/srv/Saves", false, true, false},
        {"Game/Config", false, false, false},
        {"", false, false, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_absolute_path_text(c.text, PathFlavour::Windows), c.windows_absolute) << c.text;
        EXPECT_EQ(is_absolute_path_text(c.text, PathFlavour::Posix), c.posix_absolute) << c.text;
        EXPECT_EQ(is_windows_path_text(c.text), c.windows_text) << c.text;
    }
    EXPECT_TRUE(refuse_foreign_path("D:\\Saves", PathFlavour::Windows));
    EXPECT_TRUE(refuse_foreign_path("/srv/Saves", PathFlavour::Posix));
    // The message quotes the path without its outer blanks.
    EXPECT_EQ(refuse_foreign_path(" D:\\Saves ", PathFlavour::Posix).error(),
        "该路径是 Windows 路径，在本系统上无法使用：D:\\Saves");
    EXPECT_EQ(refuse_foreign_path("\\\\srv\\share", PathFlavour::Posix).error(),
        "该路径是 Windows 路径，在本系统上无法使用：\\\\srv\\share");
}

TEST(PathText, JoinsWithTheFlavoursSeparator)
{
    // Both kinds of slash in the tail are turned into the separator of the flavour.
    EXPECT_EQ(join_path_text("D:\\Saves", "Game/Config", PathFlavour::Windows), "D:\\Saves\\Game\\Config");
    EXPECT_EQ(join_path_text("/srv/Saves", "Game\\Config", PathFlavour::Posix), "/srv/Saves/Game/Config");
    // An empty tail gives the base back as it was, trailing slash included.
    EXPECT_EQ(join_path_text("/srv/Saves/", "", PathFlavour::Posix), "/srv/Saves/");
    // An absolute tail replaces the base, as it does with the "/" operator of std::filesystem, and
    // its slashes are converted too.
    EXPECT_EQ(join_path_text("D:\\Saves", "C:/Other/x", PathFlavour::Windows), "C:\\Other\\x");
    EXPECT_EQ(join_path_text("/srv/Saves", "/opt/x", PathFlavour::Posix), "/opt/x");
}

TEST(PathText, PathEndsWithTail)
{
    struct Case {
        std::string_view path;
        std::string_view tail;
        bool ends;
    };
    // The comparison goes by whole segments and ignores case and the kind of slash. "XA/B" ends
    // with the characters "A/B", but its first segment is "XA", so it does not match. An empty
    // tail counts as no match.
    Case const cases[] = {
        {"Game/Content/Paks", "content\\paks", true},
        {"Paks", "Content/Paks", false},
        {"A/B", "", false},
        {"A/B", "a/b", true},
        {"XA/B", "A/B", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(rel_path_ends_with(c.path, c.tail), c.ends) << c.path << " | " << c.tail;
    EXPECT_EQ(path_buf_from("  /srv/x  "), std::filesystem::path("/srv/x"));
    EXPECT_EQ(path_buf_from("   "), std::filesystem::path());
}

}
}
