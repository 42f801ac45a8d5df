// Sequences of mod commands through the real dispatcher that name one mod by
// another's key: each ends with every mod switched off, the game folder as it
// was and no backup of a game file left that no record names.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "call_helper.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"
#include "support/tree_snapshot.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The game "bar": an original game file that the mods A and B both replace,
// and a plain mod C of its own; sources for imports beside it.
class World {
public:
    // Builds a complete world of its own for each case, so no case sees the records or backups of
    // another. The checks are non-fatal because gtest's ASSERT macros cannot be used in a
    // constructor.
    World()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        m_tree.write("game/run.sh", "#!/bin/sh\n");
        m_tree.write("game/Data/shared.txt", "original");
        m_port = make_dispatcher(m_events, m_machine);
        auto added = call("add_user_game",
            {{"input", {{"name", "Bar"}, {"modStorageKey", "bar"}, {"installDir", m_tree.path("game").string()}, {"executableHint", "run.sh"}}}});
        EXPECT_FALSE(added.is_error()) << added.body;
        // Each mod's file holds the mod's own name, so its hash differs from "original" and from
        // the other mod's, and a wrong file left in the game folder is noticed.
        for (auto const* mod : {"A", "B"})
            m_tree.write(fmt::format("root/mods/Bar/{}/Data/shared.txt", mod), mod);
        // The game has no Data/c.txt, so switching C off has to leave no such file behind, where A
        // and B need the original put back.
        m_tree.write("root/mods/Bar/C/Data/c.txt", "C");
        m_tree.write("src/A/Data/shared.txt", "new A");
        m_tree.write("src/A.disabled/Data/shared.txt", "new A, off");
        // Taken before any mod is switched on; this is the state that switch_off_and_check demands
        // at the end of every case.
        m_before = test::file_hashes(m_tree.path("game"));
        EXPECT_FALSE(call("get_game_mods_deep", {{"gameId", "bar"}}).is_error());
    }

    test::Answered call(std::string const& name, nlohmann::json const& body) { return test::call(*m_port, name, body.dump()); }
    // For steps that must succeed: a refusal is reported with the command and its body, but the
    // reply is still returned and the case goes on.
    test::Answered ok(std::string const& name, nlohmann::json const& body)
    {
        auto answer = call(name, body);
        EXPECT_FALSE(answer.is_error()) << name << " " << body.dump() << ": " << answer.body;
        return answer;
    }
    test::Answered toggle(std::string const& name, bool on)
    {
        return ok("toggle_mod_enabled", {{"gameId", "bar"}, {"fileName", name}, {"enabled", on}});
    }
    // Asks the dispatcher afresh at each call, since imports, renames and deletions change the
    // names a case has to use.
    std::vector<std::string> listed()
    {
        auto answer = ok("get_game_mods_deep", {{"gameId", "bar"}});
        std::vector<std::string> names;
        for (auto const& entry : nlohmann::json::parse(answer.body))
            names.push_back(entry["fileName"]);
        return names;
    }
    fs::path mods() const { return m_tree.path("root/mods/Bar"); }
    fs::path src(std::string const& name) const { return m_tree.path("src/" + name); }
    // Made from the dispatcher's own machine, so a store edited directly through it is the one the
    // commands read.
    storage::StorageContext context() const { return storage::StorageContext::from(m_machine); }

    // Every mod off; the game as it was; every backup of a game file named by a record.
    void switch_off_and_check(std::string const& label) { switch_off_and_check(label, listed()); }
    // Switches off the given mods, compares the game folder with m_before, then gathers every
    // backup path the records name and walks the backup folder for files outside that set. A
    // failed ASSERT leaves only this function, not the calling test.
    void switch_off_and_check(std::string const& label, std::vector<std::string> const& names)
    {
        // A batch without names is refused as an error, so an empty list skips the command and
        // goes straight to the checks.
        if (!names.empty())
            ok("batch_update_mods", {{"gameId", "bar"}, {"fileNames", names}, {"action", "disable"}});
        // Names and bytes: a restored original is a copy of its own.
        EXPECT_EQ(test::file_hashes(m_tree.path("game")), m_before) << label;
        std::set<std::string> named;
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        // Reads all records, not only those of listed mods, because a deleted mod can still have a
        // record that names a backup.
        auto const records = storage::select_all_sidecars(**db);
        ASSERT_TRUE(records) << records.error();
        for (auto const& [key, record] : *records) {
            for (auto const& file : record.installed_files) {
                if (file.backup_path)
                    named.insert(*file.backup_path);
            }
        }
        // With an error code the iterator does not throw. If the backup folder was never made it
        // equals the end iterator, the loop does not run, and having no backups passes.
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(m_tree.path("root/mod-replacements"), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) {
                EXPECT_TRUE(named.contains(it->path().string())) << label << ": backup without a record: " << it->path();
            }
        }
    }

private:
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
    std::map<fs::path, std::string> m_before;
};

// The one refusal that the rename and duplicate cases accept; with any other error text they fail.
constexpr char const* kHeld = "新的模组文件名仍被一个已删除模组的记录占用，它在游戏目录中还有部署的文件。";

// The setup is the same for every case: A and B are both on and both replace Data/shared.txt, then
// A is deleted while B stays on. Each case then tries to bring a new mod in under the name A.
TEST(ModIdentityCommands, NoRoadTakesTheKeyOfARecordThatOwnsDeployedFiles)
{
    struct Case {
        std::string label;
        std::function<void(World&)> then;
    };
    std::vector<Case> const cases = {
        {"rename B to A",
            [](World& w) {
                // Either outcome is allowed here, a refusal with kHeld or a rename that works.
                // What counts is the check after the case, which has to hold both ways.
                auto answer = w.call("rename_mod", {{"gameId", "bar"}, {"fileName", "B"}, {"newFileName", "A"}});
                if (answer.is_error()) {
                    EXPECT_EQ(answer.body, kHeld);
                }
            }},
        {"duplicate B as A",
            [](World& w) {
                auto answer = w.call("duplicate_mod", {{"gameId", "bar"}, {"fileName", "B"}, {"newFileName", "A"}});
                if (answer.is_error()) {
                    EXPECT_EQ(answer.body, kHeld);
                }
            }},
        {"import a new A",
            [](World& w) {
                // An import may not be refused, unlike the rename. Of A, B and C two are left
                // after the deletion, so with the new mod the list has three names.
                w.ok("import_mod", {{"gameId", "bar"}, {"sourcePath", w.src("A").string()}});
                auto names = w.listed();
                EXPECT_EQ(names.size(), 3u) << testing::PrintToString(names);
            }},
        {"import A.disabled",
            [](World& w) {
                // The same count for the disabled form of the name, which must not be taken for
                // the deleted A either.
                w.ok("import_mod", {{"gameId", "bar"}, {"sourcePath", w.src("A.disabled").string()}});
                EXPECT_EQ(w.listed().size(), 3u);
            }},
    };
    for (auto const& c : cases) {
        World w;
        // A goes on before B, so B's switch finds the game file already replaced by A, and the
        // original has to survive A's deletion.
        w.toggle("A", true);
        w.toggle("B", true);
        w.ok("delete_mod", {{"gameId", "bar"}, {"fileName", "A"}});
        c.then(w);
        // Whatever the new mod is, switching it on and off gives the game back.
        for (auto const& name : w.listed())
            w.toggle(name, true);
        // Lists the mods again instead of reusing the names from the loop above, then switches all
        // of them off.
        w.switch_off_and_check(c.label);
    }
}

TEST(ModIdentityCommands, AModAndAnImportedOtherFormNeverShareARecord)
{
    // In deleted, the word "imported" means the newly imported mod, whose name is known only once
    // the import has answered; other values are used as file names.
    struct Case {
        std::string present;
        std::string imported;
        std::string deleted;
    };
    // Both directions, each with either mod deleted: the survivor has to keep its own record
    // whichever of the two goes.
    std::vector<Case> const cases = {
        {"A", "A.disabled", "A"},
        {"A", "A.disabled", "imported"},
        {"A.disabled", "A", "A.disabled"},
        {"A.disabled", "A", "imported"},
    };
    for (auto const& c : cases) {
        std::string const label = fmt::format("{} present, {} imported, {} deleted", c.present, c.imported, c.deleted);
        World w;
        // World starts with a folder A, so the cases with A.disabled present get it by a rename.
        if (c.present != "A")
            w.ok("rename_mod", {{"gameId", "bar"}, {"fileName", "A"}, {"newFileName", c.present}});
        auto imported = w.ok("import_mod", {{"gameId", "bar"}, {"sourcePath", w.src(c.imported).string()}});
        // The name is taken from the reply because the import may store the mod under another name
        // than the source's.
        auto const new_path = nlohmann::json::parse(imported.body)["path"].get<std::string>();
        auto const new_name = fs::path(new_path).filename().string();
        // A and A.disabled are two forms of one key, so the import has to choose a name whose key
        // is not A; otherwise the two mods would share a record.
        EXPECT_NE(storage::mod_key_for(new_name), "A") << label << ": " << new_name;
        w.toggle(c.present, true);
        w.toggle(new_name, true);
        auto const deleted = c.deleted == "imported" ? new_name : c.deleted;
        auto const kept = c.deleted == "imported" ? c.present : new_name;
        w.ok("delete_mod", {{"gameId", "bar"}, {"fileName", deleted}});
        auto names = w.listed();
        auto const kept_key = storage::mod_key_for(kept);
        // Compares keys instead of names, as the survivor may be listed in its other form. Exactly
        // one match means it was neither lost with the deleted mod nor listed twice.
        EXPECT_EQ(std::ranges::count_if(names, [&](std::string const& name) { return storage::mod_key_for(name) == kept_key; }), 1)
            << label << ": " << testing::PrintToString(names);
        w.switch_off_and_check(label);
    }
}

TEST(ModIdentityCommands, ARenamedCopyModeModOfAParadoxGameIsSwitchedOffInTheGame)
{
    World w;
    // Writes the rule straight into the rules file before C is touched, so every later command
    // sees "bar" as a Paradox game. Without it the test would not reach the case it is for, hence
    // the ASSERT.
    ASSERT_TRUE(storage::update_import_rules_file(w.context(), [](model::ImportRulesFile& file) -> Result<void> {
        model::ParadoxRule paradox;
        paradox.enabled = true;
        paradox.game_key = "eu4";
        file.games["bar"].paradox = paradox;
        return {};
    }));
    // Copy mode is set on C alone, and before the switch, so that C is deployed in that mode.
    w.ok("set_mod_install_mode", {{"gameId", "bar"}, {"modId", "C"}, {"mode", "copy"}});
    w.toggle("C", true);
    // The rename happens while the mod is on. Whatever was put into the game folder under the name
    // C then has to be removed when D is disabled.
    w.ok("rename_mod", {{"gameId", "bar"}, {"fileName", "C"}, {"newFileName", "D"}});
    // The other mods go through the launcher's files, which this machine lacks.
    w.switch_off_and_check("renamed copy-mode mod", {"D"});
}

}
}
