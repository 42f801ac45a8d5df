/*
 * Covers dlc_load.json, the launcher's list of enabled mods: tolerant reading, writing with timed
 * backups, and the list edits used on it. Updates read the file, hand the record to a callback and
 * save if it returns true. A manual clock supplies the second that goes into each backup's name,
 * so the tests can predict those names.
 */
#include <gtest/gtest.h>

#include "games/paradox_codecs.h"
#include "games/paradox_dlc_load.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

TEST(DlcLoad, ReadingTakesWhatItKnowsAndTreatsDamageAsEmpty)
{
    // Damage of any kind, such as a wrong type, trailing text or bad UTF-8, gives an empty record,
    // never an error or a half-read list. Repeated byte order marks are skipped, and the last of
    // two equal keys wins. Unknown keys survive and are written in sorted order after the known
    // ones; a null disabled_dlcs vanishes, but an empty list is kept.
    struct Case {
        std::string text;
        std::vector<std::string> enabled;
        std::string written;
    } const cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF {\"enabled_mods\":[\"mod/a.mod\"]} \n", {"mod/a.mod"}, R"({"enabled_mods":["mod/a.mod"]})"},
        {"", {}, R"({"enabled_mods":[]})"},
        {"   \n", {}, R"({"enabled_mods":[]})"},
        {R"({"enabled_mods":null})", {}, R"({"enabled_mods":[]})"},
        {R"({"enabled_mods":["a"],"enabled_mods":[]})", {}, R"({"enabled_mods":[]})"},
        {R"({"enabled_mods":[1]})", {}, R"({"enabled_mods":[]})"},
        {R"({"enabled_mods":["a"]} x)", {}, R"({"enabled_mods":[]})"},
        {R"(["mod/a.mod"])", {}, R"({"enabled_mods":[]})"},
        {"{\"enabled_mods\":[\"\xFF\"]}", {}, R"({"enabled_mods":[]})"},
        {R"({"enabled_mods":["mod/a.mod"],"disabled_dlcs":null,"zeta":1,"alpha":{"x":true}})", {"mod/a.mod"},
            R"({"enabled_mods":["mod/a.mod"],"alpha":{"x":true},"zeta":1})"},
        {R"({"disabled_dlcs":[],"enabled_mods":["b"]})", {"b"}, R"({"enabled_mods":["b"],"disabled_dlcs":[]})"},
    };
    for (auto const& c : cases) {
        auto record = parse_dlc_load(c.text);
        EXPECT_EQ(record.enabled_mods, c.enabled) << c.text;
        EXPECT_EQ(json::write_compact(record), c.written) << c.text;
    }
}

TEST(DlcLoad, WritingKeepsATimedCopyOfTheOldFile)
{
    test::TempTree tree;
    test::ManualClock clock;
    auto const path = tree.path("user/dlc_load.json");

    // There is no old file yet, so the folder ends up with one entry and no backup.
    ASSERT_TRUE(write_dlc_load(path, parse_dlc_load(R"({"enabled_mods":["mod/a.mod"]})"), clock));
    EXPECT_EQ(tree.read("user/dlc_load.json"), R"({"enabled_mods":["mod/a.mod"]})");
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.path("user")), fs::directory_iterator()), 1);

    ASSERT_TRUE(update_dlc_load(path, clock, [](DlcLoad& record) {
        record.enabled_mods.push_back("mod/b.mod");
        return true;
    }));
    EXPECT_EQ(tree.read("user/dlc_load.json"), R"({"enabled_mods":["mod/a.mod","mod/b.mod"]})");
    EXPECT_EQ(tree.read("user/dlc_load.json.bak-2023-11-14-22-13-20"), R"({"enabled_mods":["mod/a.mod"]})");

    clock.advance(std::chrono::seconds(1));
    // Returning false means nothing changed. The clock has moved on, so a needless save would show
    // as a backup with a new name.
    ASSERT_TRUE(update_dlc_load(path, clock, [](DlcLoad&) { return false; }));
    EXPECT_FALSE(fs::exists(tree.path("user/dlc_load.json.bak-2023-11-14-22-13-21")));

    // A plain file stands where the parent folder must go, so creating the folder fails and the
    // system's message is passed on.
    tree.write("blocked", "a file where the folder should be");
    auto blocked = write_dlc_load(tree.path("blocked/dlc_load.json"), {}, clock);
    EXPECT_EQ(blocked.error(), "创建目录失败：Not a directory (os error 20)");
}

TEST(DlcLoad, ADamagedFileSurvivesInTheBackupOfItsSecond)
{
    test::TempTree tree;
    test::ManualClock clock;
    // The trailing comma makes this invalid JSON, so the first update starts from an empty list
    // and mod/a.mod is lost from the live file.
    std::string const damaged = R"({"enabled_mods":["mod/a.mod"],"disabled_dlcs":["dlc/x"],})";
    tree.write("user/dlc_load.json", damaged);
    auto const path = tree.path("user/dlc_load.json");
    // The clock stands still, so both saves want the same backup name. The second must keep the
    // existing backup, or the damaged original would be gone.
    for (auto const* entry : {"mod/b.mod", "mod/c.mod"}) {
        ASSERT_TRUE(update_dlc_load(path, clock, [&](DlcLoad& record) {
            record.enabled_mods.push_back(entry);
            return true;
        }));
    }
    EXPECT_EQ(tree.read("user/dlc_load.json"), R"({"enabled_mods":["mod/b.mod","mod/c.mod"]})");
    EXPECT_EQ(tree.read("user/dlc_load.json.bak-2023-11-14-22-13-20"), damaged);
}

TEST(DlcLoad, ListEdits)
{
    std::vector<std::string> list {"mod/a.mod", "mod/b.mod", "mod/a.mod", "MOD/a.mod"};
    // Removes each equal entry, not just the first, and keeps those that differ in case.
    remove_equal_strings(list, "mod/a.mod");
    EXPECT_EQ(list, (std::vector<std::string> {"mod/b.mod", "MOD/a.mod"}));
    remove_strings_in_list(list, {});
    EXPECT_EQ(list.size(), 2U);
    remove_strings_in_list(list, {"MOD/a.mod", "x"});
    EXPECT_EQ(list, std::vector<std::string> {"mod/b.mod"});

    std::vector<std::string> names {"x.pak.disabled", "y.pak", "z.PAK.DISABLED", ".disabled"};
    // A name is also looked up without its .disabled ending: x.pak.disabled goes because x.pak is
    // listed.
    drop_names_in_set(names, {"x.pak", "z.PAK.DISABLED", ""});
    EXPECT_EQ(names, std::vector<std::string> {"y.pak"});
}

}
}
