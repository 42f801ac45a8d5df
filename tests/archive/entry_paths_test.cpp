/*
 * Checks how the raw name of an archive entry becomes a relative path below the target folder, or
 * no path at all.
 */
#include <gtest/gtest.h>

#include "archive/entry_paths.h"

namespace korvel::archive {
namespace {

namespace fs = std::filesystem;

TEST(EntryPaths, DecodesGbkNames)
{
    // The bytes are 中文 in GBK and are not valid UTF-8; the second name already is UTF-8 and stays
    // as it is. Backslashes become slashes in both.
    EXPECT_EQ(decode_archive_path("\xd6\xd0\xce\xc4\\readme.txt"), "中文/readme.txt");
    EXPECT_EQ(decode_archive_path("中文\\a.txt"), "中文/a.txt");
}

TEST(EntryPaths, SanitizeEntryPaths)
{
    struct Case {
        std::string_view input;
        std::optional<fs::path> expected;
    };
    // A ".." part refuses the name even where it would stay inside, as in "a/../x", but "..a" is
    // an ordinary name. A drive letter is refused in any part.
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

}
}
