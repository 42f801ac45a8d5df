/*
 * Checks how a per-mod install mode is keyed, parsed, stored and read back. A game and mod pair
 * becomes a "game|mod" key, a mode text becomes an enum value, and both meet in one JSON file
 * under the app data folder. The fixture tests share that file through m_context: they either set
 * a mode or write raw bytes first, then compare what the reader, the lookup and the file itself
 * give.
 */
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deploy/install_modes.h"
#include "storage/shared_app_files.h"
#include "storage/storage_fixture.h"
#include "support/fault_file_layer.h"
#include "support/log_capture.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

class InstallModes : public storage::test_support::StorageFixture {
protected:
    fs::path file() const { return app_data() / storage::kModInstallModesFileName; }
};

TEST(InstallModeKey, TrimsAndDropsOneExactDisabledSuffix)
{
    struct Case {
        std::string_view game;
        std::string_view mod;
        std::string_view key;
    };
    // Trimming has to come before the suffix check: in " x.disabled " the trailing space would
    // otherwise hide the suffix. The match is case-sensitive and removes one suffix, so
    // "x.disabled.disabled" keeps "x.disabled", and a bare ".disabled" leaves an empty mod part.
    Case const cases[] = {
        {" g1 ", "Mod A.disabled", "g1|Mod A"},
        {"g1", " x.disabled ", "g1|x"},
        {"g1", ".disabled", "g1|"},
        {"g1", "x.DISABLED", "g1|x.DISABLED"},
        {"g1", "x.disable", "g1|x.disable"},
        {"g1", "x.disabled.disabled", "g1|x.disabled"},
        {"G1", "Mod", "G1|Mod"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(install_mode_key(c.game, c.mod), c.key) << c.mod;
}

TEST(InstallModeText, OnlyCopyAndHardLinkAreModes)
{
    EXPECT_EQ(install_mode_from_text("COPY"), InstallMode::Copy);
    // Case and outer spaces are ignored, but the underscore is part of the word.
    EXPECT_EQ(install_mode_from_text(" Hard_Link "), InstallMode::HardLink);
    for (auto text : {"symlink", "symbolic_link", "", "auto"})
        EXPECT_EQ(install_mode_from_text(text), InstallMode::None) << text;
}

TEST_F(InstallModes, SetStoresTheCanonicalWordOrRemovesTheKey)
{
    EXPECT_EQ(read_install_modes(m_context).value(), InstallModeMap {});
    test::LogCapture logs;
    EXPECT_EQ(set_mod_install_mode(m_context, " g1 ", "Mod A.disabled", "Hard_Link ").value(), "hard_link");
    // The log line carries the ids as the caller passed them, spaces and suffix included, while
    // the mode is already in its canonical form.
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
        "set_mod_install_mode: game_id= g1 , mod_id=Mod A.disabled, mode=Some(\"hard_link\")"));
    EXPECT_EQ(set_mod_install_mode(m_context, "g1", "b.zip", "copy").value(), "copy");
    EXPECT_EQ(read(file()), "{\n  \"mods\": {\n    \"g1|Mod A\": \"hard_link\",\n    \"g1|b.zip\": \"copy\"\n  }\n}");
    EXPECT_EQ(lookup_install_mode(m_context, "g1", "Mod A").value(), InstallMode::HardLink);

    for (std::optional<std::string> removal : {std::optional<std::string>("auto"), std::optional<std::string>(""),
             std::optional<std::string>()}) {
        // Put the key back each round, or the second and third removal forms would pass with
        // nothing to remove.
        ASSERT_EQ(set_mod_install_mode(m_context, "g1", "b.zip", "copy").value(), "copy");
        EXPECT_EQ(set_mod_install_mode(m_context, "g1", "b.zip", removal).value(), std::nullopt);
        EXPECT_EQ(read_install_modes(m_context).value(), (InstallModeMap {{"g1|Mod A", "hard_link"}}));
    }
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "set_mod_install_mode: game_id=g1, mod_id=b.zip, mode=None"));
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

TEST_F(InstallModes, StoredTextsAreInterpretedWhenUsedAndAnsweredAsStored)
{
    // The byte order mark and the unknown "other" member must not stop the parse. "COPY" comes
    // back from the reader unchanged, and it is the lookup that turns it into a mode.
    write(file(), "\xEF\xBB\xBF{\"mods\":{\"g|a\":\"COPY\",\"g|b\":\"symlink\"},\"other\":1}");
    EXPECT_EQ(read_install_modes(m_context).value(), (InstallModeMap {{"g|a", "COPY"}, {"g|b", "symlink"}}));
    EXPECT_EQ(lookup_install_mode(m_context, "g", "a").value(), InstallMode::Copy);
    EXPECT_EQ(lookup_install_mode(m_context, "g", "b").value(), InstallMode::None);
    EXPECT_EQ(lookup_install_mode(m_context, "g", "c").value(), InstallMode::None);
    for (auto const* empty : {"{}", "{\"other\":[]}", "{\"mods\":{}}"}) {
        write(file(), empty);
        test::LogCapture logs;
        EXPECT_EQ(read_install_modes(m_context).value(), InstallModeMap {}) << empty;
        EXPECT_TRUE(logs.lines().empty()) << empty;
    }
}

// A damaged file is no "nothing set": a lost "copy" would link the game to
// the library. Readers, writers and the lookup fail, and the file stays.
TEST_F(InstallModes, ADamagedFileBlocksEveryoneAndIsKept)
{
    struct Case {
        std::string_view content;
        std::string_view error;
    };
    // Columns count from 1 and show where parsing stopped: the first text ends after 22 characters
    // with the outer object still open, and in the second the stray x is character 13.
    Case const cases[] = {
        {"{\"mods\":{\"g|a\":\"copy\"}", "安装方式设置文件无法解析：EOF while parsing an object at line 1 column 22"},
        {"{\"mods\":{}} x", "安装方式设置文件无法解析：trailing characters at line 1 column 13"},
        {"{\"mods\":{\"g|a\":1}}", "安装方式设置文件无法解析：invalid type: integer `1`, expected a string at line 1 column 16"},
    };
    for (auto const& c : cases) {
        write(file(), std::string(c.content));
        EXPECT_EQ(read_install_modes(m_context).error(), c.error);
        EXPECT_EQ(lookup_install_mode(m_context, "g", "a").error(), c.error);
        // The key being set is not the damaged one, yet the set must fail too, since writing would
        // replace the whole file.
        EXPECT_EQ(set_mod_install_mode(m_context, "g", "b", "copy").error(), c.error);
        EXPECT_EQ(read(file()), c.content);
    }
}

TEST_F(InstallModes, AFullDiskKeepsTheOldFile)
{
    ASSERT_TRUE(set_mod_install_mode(m_context, "g", "a", "copy").has_value());
    auto const before = read(file());
    test::FaultFileLayer faults;
    // Only writes fail; returning nullopt lets other calls through, so a temporary file may
    // already exist when the error comes and has to be gone afterwards.
    faults.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Write)
            return ENOSPC;
        return std::nullopt;
    });
    m_context.files = &faults;
    EXPECT_EQ(set_mod_install_mode(m_context, "g", "b", "hard_link").error(), "No space left on device (os error 28)");
    EXPECT_EQ(read(file()), before);
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

TEST_F(InstallModes, OverlappingSetsLoseNoKey)
{
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([this, i] {
            // Each set rewrites the whole map, so two overlapping sets starting from the same old
            // map would drop one key. Eight distinct names, m0 to m7, make any such loss show as a
            // size below 8.
            EXPECT_TRUE(set_mod_install_mode(m_context, "g", "m" + std::to_string(i), i % 2 ? "copy" : "hard_link"));
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(read_install_modes(m_context).value().size(), 8u);
}

}
}
