/*
 * Records which pak files each game's mod has put in the game and decides whether a recorded file
 * may be deleted; these tests pin down both. The record is one JSON file in the app data folder:
 * an update reads it into a map, hands the map to a callback and saves the result only if the
 * callback succeeds. Keys join game and mod as "g1|Mod.zip", and values are "folder/name" texts
 * that are split again on reading. Tests look at the raw bytes as well as the parsed map, since
 * the file's exact form has to stay stable.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "deploy/pak_assignments.h"
#include "platform/file_layer.h"
#include "storage/shared_app_files.h"
#include "storage/storage_fixture.h"
#include "support/fault_file_layer.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

class PakAssignments : public storage::test_support::StorageFixture {
protected:
    fs::path file() const { return app_data() / storage::kPakAssignmentsFileName; }

    // Replaces one mod's entry for one game within a single update, so the file never holds the
    // state between forgetting and recording.
    Result<void> record(std::string_view game, std::string_view mod, std::vector<std::string> values)
    {
        return update_pak_assignments(m_context, [&](PakAssignmentMap& map) -> Result<void> {
            forget_mod_pak_files(map, game, mod);
            record_mod_pak_files(map, game, mod, values);
            return {};
        });
    }
};

TEST_F(PakAssignments, EntriesAreKeptPerGameWithTheirFolders)
{
    // With nothing recorded yet the read answers an empty map, not an error.
    EXPECT_EQ(read_pak_assignments(m_context).value(), PakAssignmentMap {});
    // The folder text is trimmed, backslashes become slashes and a trailing separator is not
    // doubled; a blank folder leaves just the file name.
    EXPECT_EQ(pak_assignment_value(" ~mods ", "008_P.pak"), "~mods/008_P.pak");
    EXPECT_EQ(pak_assignment_value("Content\\Paks\\", "1.pak"), "Content/Paks/1.pak");
    EXPECT_EQ(pak_assignment_value("  ", "1.pak"), "1.pak");

    // Two games whose pak mods bear one file name never act on each other's files.
    ASSERT_TRUE(record("g1", "Mod.zip", {"~mods/008_P.pak", "~mods/009_P.pak"}).has_value());
    ASSERT_TRUE(record("g2", "Mod.zip", {"1.pak"}).has_value());
    EXPECT_EQ(read(file()), "{\n  \"g1|Mod.zip\": [\n    \"~mods/008_P.pak\",\n    \"~mods/009_P.pak\"\n  ],\n"
                            "  \"g2|Mod.zip\": [\n    \"1.pak\"\n  ]\n}");
    auto map = read_pak_assignments(m_context).value();
    EXPECT_EQ(recorded_pak_files(map, "g1", "Mod.zip"),
        (std::vector<RecordedPakFile> {{"~mods", "008_P.pak"}, {"~mods", "009_P.pak"}}));
    // A keyed value without a slash means the pak folder is known and is the empty one; that
    // differs from std::nullopt, which older entries give.
    EXPECT_EQ(recorded_pak_files(map, "g2", "Mod.zip"), (std::vector<RecordedPakFile> {{"", "1.pak"}}));
    EXPECT_TRUE(recorded_pak_files(map, "g3", "Mod.zip").empty());

    ASSERT_TRUE(update_pak_assignments(m_context, [](PakAssignmentMap& all) -> Result<void> {
        forget_mod_pak_files(all, "g1", "Mod.zip");
        return {};
    }).has_value());
    map = read_pak_assignments(m_context).value();
    EXPECT_TRUE(recorded_pak_files(map, "g1", "Mod.zip").empty());
    EXPECT_EQ(recorded_pak_files(map, "g2", "Mod.zip").size(), 1u);

    ASSERT_TRUE(update_pak_assignments(m_context, [](PakAssignmentMap& all) -> Result<void> {
        forget_mod_pak_files(all, "g2", "Mod.zip");
        return {};
    }).has_value());
    // Removing the last entry leaves an empty object in the file; the file itself stays.
    EXPECT_EQ(read(file()), "{}");
}

// An entry from before keys carried the game goes to the first game that
// asks for the mod; after that game has taken it, no other game sees it.
TEST_F(PakAssignments, AnOlderBareEntryPassesToTheFirstGameThatUsesIt)
{
    write(file(), R"({"Mod.zip":["001_P.pak"],"Other.zip":["7.pak"]})");
    auto map = read_pak_assignments(m_context).value();
    EXPECT_EQ(recorded_pak_files(map, "g1", "Mod.zip"), (std::vector<RecordedPakFile> {{std::nullopt, "001_P.pak"}}));
    // Asking alone claims nothing: g1 has asked just before and g2 still gets the entry. The
    // folder is std::nullopt because the old form stored a bare name.
    EXPECT_EQ(recorded_pak_files(map, "g2", "Mod.zip"), (std::vector<RecordedPakFile> {{std::nullopt, "001_P.pak"}}));

    ASSERT_TRUE(record("g1", "Mod.zip", {"~mods/002_P.pak"}).has_value());
    map = read_pak_assignments(m_context).value();
    // Recording for g1 is what takes the entry over: the bare "Mod.zip" is gone and "g1|Mod.zip"
    // stands in its place. "Other.zip" was not touched, so it is still open to g2.
    EXPECT_EQ(map, (PakAssignmentMap {{"Other.zip", {"7.pak"}}, {"g1|Mod.zip", {"~mods/002_P.pak"}}}));
    EXPECT_TRUE(recorded_pak_files(map, "g2", "Mod.zip").empty());
    EXPECT_EQ(recorded_pak_files(map, "g2", "Other.zip"), (std::vector<RecordedPakFile> {{std::nullopt, "7.pak"}}));
}

TEST_F(PakAssignments, AFileThatDoesNotParseBlocksWritersAndIsKept)
{
    struct Case {
        std::string content;
        std::string error;
    };
    // A byte order mark is not skipped, so it fails at column 1. The second text ends after 16
    // characters with its object still open; in the third, column 14 is the closing quote of the
    // string found where a list belongs.
    Case const cases[] = {
        {"\xEF\xBB\xBF{}", "pak 占用记录无法解析：expected value at line 1 column 1"},
        {R"({"g|m":["a.pak"])", "pak 占用记录无法解析：EOF while parsing an object at line 1 column 16"},
        {R"({"g|m":"a.pak"})", "pak 占用记录无法解析：invalid type: string \"a.pak\", expected a sequence at line 1 column 14"},
    };
    for (auto const& c : cases) {
        write(file(), c.content);
        EXPECT_EQ(read_pak_assignments(m_context).error(), c.error);
        // A writer has to read the map first and gives up with the same error. Starting from an
        // empty map instead would save b.pak alone and lose what the damaged file still holds.
        EXPECT_EQ(record("g", "m", {"b.pak"}).error(), c.error);
        EXPECT_EQ(read(file()), c.content);
    }
}

TEST_F(PakAssignments, AFullDiskOrARefusedChangeKeepsTheOldFile)
{
    ASSERT_TRUE(record("g", "m", {"a.pak"}).has_value());
    auto const before = read(file());

    // The callback empties the map before it fails, which shows that its edits reach the disk only
    // on success.
    EXPECT_EQ(update_pak_assignments(m_context, [](PakAssignmentMap& map) -> Result<void> {
        map.clear();
        return fail_text("不写");
    }).error(),
        "不写");
    EXPECT_EQ(read(file()), before);

    test::FaultFileLayer faults;
    faults.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Write)
            return ENOSPC;
        return std::nullopt;
    });
    // Switched over only now, so the entry for "m" was written by the ordinary layer and is there
    // to be kept.
    m_context.files = &faults;
    EXPECT_EQ(record("g", "n", {"b.pak"}).error(), "写记录失败：No space left on device (os error 28)");
    EXPECT_EQ(read(file()), before);
    // The suffix is added to the whole file name, and the half-written temp file is gone after the
    // failure.
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

// A recorded name is deleted only while it is still the mod's file: a link
// to it or a copy of its bytes; a foreign file bearing the name stays.
TEST_F(PakAssignments, ARecordedFileMayGoOnlyWhileItIsTheModsOwn)
{
    auto& files = platform::posix_file_layer();
    auto a = m_tree.write("mods/m/a.pak", "pak bytes A");
    auto b = m_tree.write("mods/m/sub/b.pak", "pak bytes B");
    std::vector<fs::path> const mod_files {a, b};
    fs::create_directories(m_tree.path("game/~mods"));
    fs::create_hard_link(a, m_tree.path("game/~mods/001_P.pak"));
    // 002 and 003 both have 11 bytes like the mod's files, so size alone cannot tell them apart:
    // only the bytes show that 003 is foreign.
    m_tree.write("game/~mods/002_P.pak", "pak bytes B");
    m_tree.write("game/~mods/003_P.pak", "pak bytes C");
    m_tree.write("game/~mods/004_P.pak", "someone else's pak, longer");
    // Refused although it leads to the mod's own file: a symbolic link is not taken as the mod's
    // file, while the hard link 001 is.
    fs::create_symlink(a, m_tree.path("game/~mods/005_P.pak"));
    fs::create_directories(m_tree.path("game/~mods/006_P.pak"));

    struct Case {
        std::string_view name;
        bool ours;
    };
    for (auto c : {Case {"001_P.pak", true}, Case {"002_P.pak", true}, Case {"003_P.pak", false},
             Case {"004_P.pak", false}, Case {"005_P.pak", false}, Case {"006_P.pak", false}, Case {"missing.pak", false}}) {
        auto candidate = m_tree.path("game/~mods") / c.name;
        // Calling value() also demands that a folder or a missing name answers false instead of an
        // error.
        EXPECT_EQ(pak_file_may_be_deleted(files, candidate, mod_files).value(), c.ours) << c.name;
    }
    // The same 002 is refused once b.pak is not among the mod's files, so the listed files decide
    // and not the name.
    EXPECT_FALSE(pak_file_may_be_deleted(files, m_tree.path("game/~mods/002_P.pak"), std::vector<fs::path> {a}).value());
}

}
}
