/*
 * Checks how a profile file on disk becomes a summary, and which files are refused. A test writes
 * a file into a temporary tree, asks for its summary by path and compares the fields or the error
 * text. The refusal test sends the same files through the directory-entry form as well, so both
 * ways in must agree on what counts as a profile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "library/mod_profiles.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// The name is two blanks, so the summary has to fall back on the file name without its extension.
// Three entries with two enabled give the 3 and 2 expected below.
constexpr std::string_view kTwoOfThree = R"({"name":"  ","modOrder":[
    {"QVUUID":null,"name":"a","enabled":true,"index":0},
    {"name":"b","enabled":false,"index":1},
    {"name":"c","enabled":true,"index":2}]})";

void set_time(fs::path const& path, std::int64_t unix_seconds)
{
    // last_write_time takes file-clock time, whose epoch need not be the Unix one, so the seconds
    // pass through the system clock first.
    auto const system = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

TEST(ModProfiles, SummaryCountsEntriesAndNamesBlankProfilesByTheirFile)
{
    test::TempTree tree;
    auto const path = tree.write("orders/1700000000-自选.JSON", kTwoOfThree);
    set_time(path, 1'700'000'123);

    auto summary = profile_summary_from_path(path);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (model::ModProfileSummary {"1700000000-自选.JSON", "1700000000-自选", path.string(), kTwoOfThree.size(), 3, 2, 1'700'000'123}));

    // A time before 1970 must come out as 0, not wrap round to a huge unsigned number.
    set_time(path, -5);
    EXPECT_EQ(profile_summary_from_path(path)->created_unix, 0u);
}

TEST(ModProfiles, StoredNameWinsAndAFileNameThatIsNoTextIsRefused)
{
    test::TempTree tree;
    auto named = profile_summary_from_path(tree.write("orders/x.json", R"({"name":" 攻略 "})"));
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->name, " 攻略 ");
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this file name cannot be turned into text.
    auto bad = profile_summary_from_path(tree.write("orders/\xff\xfe.json", R"({"name":""})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "无法解析文件名。");
}

TEST(ModProfiles, FilesThatAreNoProfileAreRefusedAndLeftOutOfTheList)
{
    test::TempTree tree;
    struct Case {
        std::string_view file;
        std::string_view content;
        std::string_view error; // empty: any reader error
    };
    Case const cases[] = {
        {"orders/p.txt", R"({"name":"p"})", "不是配置方案文件。"},
        {"orders/p.jsonx", R"({"name":"p"})", "不是配置方案文件。"},
        {"orders/.json", R"({"name":"p"})", "不是配置方案文件。"},
        {"orders/bom.json", "\xEF\xBB\xBF{\"name\":\"p\"}", ""},
        {"orders/no-name.json", R"({"modOrder":[]})", ""},
        {"orders/twice.json", R"({"name":"p","name":"q"})", ""},
    };
    for (auto const& c : cases) {
        auto const path = tree.write(c.file, c.content);
        // A failed case stops the loop at once, because the error of a summary that succeeded must
        // not be read.
        auto summary = profile_summary_from_path(path);
        ASSERT_FALSE(summary) << c.file;
        if (!c.error.empty()) {
            EXPECT_EQ(summary.error(), c.error) << c.file;
        }
        EXPECT_FALSE(profile_summary_from_entry(fs::directory_entry(path))) << c.file;
    }
    EXPECT_FALSE(profile_summary_from_path(tree.path("orders/missing.json")));
    EXPECT_TRUE(profile_summary_from_entry(fs::directory_entry(tree.write("orders/ok.json", R"({"name":"p"})"))));
}

}
}
