/*
 * Exercises the two ways of listing a mods folder, the deep list read from disk and the quick list
 * built from sidecar records, together with the helpers that order, decorate and switch the
 * entries. The tests lay out files and records first and list them afterwards. Results are then
 * passed along: the names from ordered_names_or_fallback go into a lister, and the listed entries
 * go into prepare_mod_list_for_view or apply_paradox_enabled_state, which change them in place.
 */
#include "library/mod_list.h"

#include <gtest/gtest.h>

#include "deploy/install_modes.h"
#include "games/paradox_games.h"
#include "games/paradox_launcher.h"
#include "library/game_mods.h"
#include "library/mod_records.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "support/folder_watch.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so the records one test adds never reach the next.
class ModList : public ::testing::Test {
protected:
    fs::path mods() const { return m_tree.path("mods"); }
    void write(std::string const& relative, std::string const& content) { m_tree.write("mods/" + relative, content); }
    // A failed listing is recorded as a test failure and turned into an empty list, so the rest of
    // the test still runs.
    std::vector<model::ModListEntry> deep(std::vector<std::string> const& order = {})
    {
        auto listed = list_mod_entries(mods(), order, m_records);
        EXPECT_TRUE(listed) << listed.error();
        return listed ? *listed : std::vector<model::ModListEntry> {};
    }
    std::vector<std::string> names(std::vector<model::ModListEntry> const& entries)
    {
        std::vector<std::string> out;
        for (auto const& e : entries)
            out.push_back(e.file_name);
        return out;
    }
    // Matches the name on disk, suffix included, not the display name. A miss fails the test but
    // returns a blank entry, so expectations that follow may fail as well.
    model::ModListEntry only(std::vector<model::ModListEntry> const& entries, std::string const& file_name)
    {
        for (auto const& e : entries) {
            if (e.file_name == file_name)
                return e;
        }
        ADD_FAILURE() << file_name << " not listed";
        return {};
    }

    test::TempTree m_tree;
    storage::SidecarMap m_records;
};

TEST_F(ModList, WhatTheDeepListShowsOfEachEntry)
{
    // The manager's own database and its metadata and orders folders must not show up as mods.
    write(".mod-manager.db", "x");
    write("metadata/a.json", "{}");
    write("orders/p.json", "{}");
    // The record is keyed by the name without the suffix and says enabled, yet the deep list
    // reports the mod as off: there the suffix on disk wins.
    write("Foo.disabled", "12345");
    m_records["Foo"].enabled = true;
    write("loose.pak", "1234567");
    write("Folder/a.txt", "abc");
    write("Folder/sub/b.txt", "de");
    write("Hidden.pak", "h");
    // A hidden record keeps its mod out of both the deep and the quick list.
    m_records["Hidden.pak"].hidden = true;
    auto listed = deep();
    EXPECT_EQ(names(listed), (std::vector<std::string> {"Folder", "Foo.disabled", "loose.pak"}));

    auto foo = only(listed, "Foo.disabled");
    EXPECT_FALSE(foo.enabled);
    EXPECT_EQ(foo.name, "Foo");
    // Foo has a record with no installed files, hence 0. The unrecorded loose.pak below has no
    // count at all, so zero and unset must stay distinct.
    EXPECT_EQ(foo.installed_files_count, 0u);
    auto loose = only(listed, "loose.pak");
    EXPECT_FALSE(loose.enabled);
    EXPECT_EQ(loose.installed_files_count, std::nullopt);
    EXPECT_EQ(loose.file_count, 1u);
    EXPECT_EQ(loose.size_bytes, 7u);
    EXPECT_EQ(loose.kind, model::ModKind::File);
    auto folder = only(listed, "Folder");
    // For this unrecorded folder the size covers subfolders, 3 + 2 = 5 bytes, while the file count
    // stays 0.
    EXPECT_EQ(folder.file_count, 0u);
    EXPECT_EQ(folder.size_bytes, 5u);
    EXPECT_EQ(folder.kind, model::ModKind::Directory);

    // Written before 1970: no time.
    fs::last_write_time(mods() / "loose.pak", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 80));
    // Eighty years of 365 days are 29200 days, so the time set above falls before 1970 for runs up
    // to December 2049.
    EXPECT_EQ(only(deep(), "loose.pak").modified_unix, std::nullopt);
    EXPECT_NE(only(deep(), "Folder").modified_unix, std::nullopt);

    // The quick list starts from the records: the unrecorded loose.pak and Folder are absent, and
    // Foo appears under its record key with the enabled flag of the record, the opposite of the
    // deep answer.
    auto quick = list_sidecar_mod_entries(mods(), {}, m_records);
    EXPECT_EQ(names(quick), std::vector<std::string> {"Foo"});
    EXPECT_TRUE(quick[0].enabled);
    EXPECT_TRUE(list_sidecar_mod_entries(m_tree.path("none"), {}, m_records).empty());
    // A missing mods folder, and below it a plain file in its place, give an empty list and not an
    // error.
    EXPECT_TRUE(deep().size() == 3 && list_mod_entries(m_tree.path("none"), {}, m_records)->empty());
    // The helper prefixes "mods/", so this path lands beside the mods folder.
    write("../a-file", "x");
    EXPECT_TRUE(list_mod_entries(m_tree.path("a-file"), {}, m_records)->empty());
}

TEST_F(ModList, OrderFromSequencesElseTheGamesOrderThenLowerCasedNames)
{
    for (auto const* name : {"cherry", "Banana", "apple", "Zed", "Än"})
        write(name, "x");
    // Nothing numbered: the game's own order, the rest by lower-cased name.
    auto by_order = deep(ordered_names_or_fallback(m_records, {"Zed"}));
    EXPECT_EQ(names(by_order), (std::vector<std::string> {"Zed", "apple", "Banana", "cherry", "Än"}));
    // The index is the position in the order passed in. A mod the order doesn't name has none,
    // even though it has a place in the list.
    EXPECT_EQ(by_order[0].load_order_index, 0u);
    EXPECT_EQ(by_order[1].load_order_index, std::nullopt);

    // One numbered record is enough to drop the fallback, so Banana is not in the order below.
    // cherry and apple share sequence 2 and come out by name, after Zed with 1.
    m_records["cherry"].sequence = 2;
    m_records["apple"].sequence = 2;
    m_records["Zed"].sequence = 1;
    auto order = ordered_names_or_fallback(m_records, {"Banana"});
    EXPECT_EQ(order, (std::vector<std::string> {"Zed", "apple", "cherry"}));
    // Names in the order come first, and the two left over follow by lower-cased name.
    EXPECT_EQ(names(deep(order)), (std::vector<std::string> {"Zed", "apple", "cherry", "Banana", "Än"}));

    // A switched-off mod: unplaced in the deep list by its suffixed name, placed in the quick one.
    fs::rename(mods() / "apple", mods() / "apple.disabled");
    EXPECT_EQ(names(deep(order)), (std::vector<std::string> {"Zed", "cherry", "apple.disabled", "Banana", "Än"}));
    auto quick = list_sidecar_mod_entries(mods(), order, m_records);
    // Banana and Än have no record and are therefore missing here.
    EXPECT_EQ(names(quick), (std::vector<std::string> {"Zed", "apple", "cherry"}));
    // A repeated name keeps its last position: "a" stands at 0 and 2, and 2 is returned.
    EXPECT_EQ(load_order_positions({"a", "b", "a"}).at("a"), 2u);
}

TEST_F(ModList, DescriptionsAndPicturesForTheListView)
{
    write("Long/x.pak", "x");
    // One character over the limit: 301 are cut to 300 plus an ellipsis, while the text of exactly
    // 300 below stays whole.
    m_records["Long"].description = std::string(301, 'd');
    write("Exact/x.pak", "x");
    m_records["Exact"].description = std::string(300, 'e');
    write("Blank/x.pak", "x");
    // A recorded description, even a blank one, keeps this file from being used, so Blank ends up
    // with none. Preview has no record and gets the trimmed text of its file.
    write("Blank/.mod-manager-assets/web-preview/description.txt", "not read");
    m_records["Blank"].description = "  ";
    write("Preview/.mod-manager-assets/web-preview/description.txt", "  From the page.  ");
    // The recorded picture doesn't exist, so the cover field is cleared, but the picture list
    // still finds this file in the folder.
    write("Gone/cover.png", "\x89PNG\r\n\x1a\nrest");
    m_records["Gone"].image = "missing.png";
    write("Web/x.pak", "x");
    m_records["Web"].image = "https://example.org/a.png";
    auto listed = deep();
    prepare_mod_list_for_view(listed);
    EXPECT_EQ(only(listed, "Long").description, std::string(300, 'd') + "…");
    EXPECT_EQ(only(listed, "Exact").description, std::string(300, 'e'));
    EXPECT_EQ(only(listed, "Blank").description, std::nullopt);
    EXPECT_EQ(only(listed, "Preview").description, "From the page.");
    auto gone = only(listed, "Gone");
    EXPECT_EQ(gone.image, std::nullopt);
    EXPECT_EQ(gone.image_files, std::vector<std::string> {(mods() / "Gone/cover.png").string()});
    auto web = only(listed, "Web");
    // A web address is kept although no such file lies in the mod folder, and it leads the picture
    // list.
    EXPECT_EQ(web.image, "https://example.org/a.png");
    ASSERT_FALSE(web.image_files.empty());
    EXPECT_EQ(web.image_files[0], "https://example.org/a.png");
}

// The cover and the picture list of a recorded mod come from one walk of it.
TEST_F(ModList, TheDeepListWalksEachModOnceForItsPictures)
{
    write("Plain/Data/a.esp", "x");
    write("Shots/shot.jpg", "\xff\xd8\xff\xe0");
    write("Below/a/b.png", "\x89PNG\r\n\x1a\nrest");
    std::vector<fs::path> folders;
    for (auto const* name : {"Plain", "Shots", "Below"}) {
        // operator[] creates the record, which makes these the recorded mods that the single walk
        // is promised for.
        m_records[name].size_bytes = 4;
        folders.push_back(mods() / name);
    }
    // The watch starts once the files are written, so the opens it counts belong to the one
    // listing below.
    test::FolderWatch watch(folders);
    ASSERT_TRUE(watch.ok());
    auto listed = deep();
    EXPECT_EQ(only(listed, "Shots").image, (mods() / "Shots/shot.jpg").string());
    EXPECT_EQ(only(listed, "Below").image_files, std::vector<std::string> {(mods() / "Below/a/b.png").string()});
    auto const opened = watch.opened();
    for (auto const& folder : folders) {
        auto const found = opened.find(folder);
        // A folder absent from the map counts as 0 opens, so a mod that was never walked fails
        // just like one walked twice.
        EXPECT_EQ(found == opened.end() ? 0u : found->second, 1u) << folder;
    }
}

TEST_F(ModList, EntriesFromRecordsAlone)
{
    fs::create_directories(mods() / "Many.disabled");
    fs::create_directories(mods() / "Files");
    model::SidecarModMetadata many;
    // The record key carries the suffix here. With the recorded name blank, the display name comes
    // from the key with the suffix removed: "Many.disabled" gives "Many".
    many.file_count = 3;
    many.name = "  ";
    many.image = " pic.png ";
    many.size_bytes = 9;
    m_records["Many.disabled"] = many;
    model::SidecarModMetadata files;
    // No file count is recorded, so the two installed files supply it. The size is not recorded
    // either and comes out as 0.
    files.installed_files.resize(2);
    // Names are trimmed and joined to the mod folder, the blank one is dropped, and the web
    // address stays as it is.
    files.image_files = {" a.png ", " ", "https://x/b.png"};
    m_records["Files"] = files;
    // A file mod's picture lies beside it; a link to a folder is a folder.
    write("one.pak", "x");
    model::SidecarModMetadata file_mod;
    file_mod.image = "p.png";
    m_records["one.pak"] = file_mod;
    fs::create_directories(mods().parent_path() / "elsewhere");
    fs::create_directory_symlink(mods().parent_path() / "elsewhere", mods() / "Linked");
    m_records["Linked"] = file_mod;
    auto quick = list_sidecar_mod_entries(mods(), {}, m_records);
    // p.png was never written: the quick list builds picture paths without requiring the file to
    // exist.
    EXPECT_EQ(only(quick, "one.pak").image, (mods() / "p.png").string());
    EXPECT_EQ(only(quick, "Linked").image, (mods() / "Linked/p.png").string());
    auto m = only(quick, "Many.disabled");
    EXPECT_EQ(m.kind, model::ModKind::Directory);
    EXPECT_EQ(m.name, "Many");
    EXPECT_EQ(m.image, (mods() / "Many.disabled" / "pic.png").string());
    // With no recorded picture list, the cover becomes its only element.
    EXPECT_EQ(m.image_files, std::vector<std::string> {*m.image});
    EXPECT_EQ(m.size_bytes, 9u);
    EXPECT_EQ(m.installed_files_count, 0u);
    auto f = only(quick, "Files");
    EXPECT_EQ(f.kind, model::ModKind::Directory);
    EXPECT_EQ(f.file_count, 2u);
    EXPECT_EQ(f.size_bytes, 0u);
    EXPECT_EQ(f.image_files, (std::vector<std::string> {(mods() / "Files/a.png").string(), "https://x/b.png"}));
}

TEST_F(ModList, ExistingImagePathsResolveAgainstTheModThenTheMods)
{
    write("Mod/pic.png", "x");
    write("file.pak", "x");
    // Unset stays unset, but a blank value becomes an empty string, so callers can meet both.
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "Mod", std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "Mod", "  "), "");
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "Mod", " data:image/png;x "), "data:image/png;x");
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "Mod", "/abs/p.png"), "/abs/p.png");
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "Mod", "pic.png"), (mods() / "Mod/pic.png").string());
    // no.png is neither in the mod nor in the mods folder. The path in the mods folder is the last
    // resort and is returned anyway.
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "Mod", "no.png"), (mods() / "no.png").string());
    // file.pak is no folder to look in, so the path is taken from the mods folder.
    EXPECT_EQ(resolve_existing_image_path(mods(), mods() / "file.pak", "Mod/pic.png"), (mods() / "Mod/pic.png").string());
}

TEST_F(ModList, ParadoxStateComesFromTheLauncherUnlessAnInstallModeIsSet)
{
    m_tree.write("home/Documents/.keep", "");
    games::ParadoxContext context;
    test::ManualClock clock;
    context.clock = &clock;
    std::map<std::string, std::string> env {{"HOME", m_tree.path("home").string()}};
    // Only HOME is answered, and other names read as unset, so the variables of the machine
    // running the test have no influence. The two stubs below do the same for Steam libraries and
    // running processes.
    context.places.env = [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    context.places.steam_libraries = [] { return std::vector<fs::path> {}; };
    context.processes = [] { return std::vector<platform::RunningProcess> {}; };
    auto const game = *games::find_paradox_game("eu4");
    for (auto const* name : {"Foo", "Copied", "Blank", "Off", "Cased"})
        write(std::string(name) + "/descriptor.mod", "name=\"" + std::string(name) + "\"\n");
    for (auto const* name : {"Foo", "Copied", "Blank", "Cased"})
        ASSERT_TRUE(games::paradox_enable(context, "eu4", mods().string(), name, true)) << name;
    ASSERT_TRUE(games::paradox_enable(context, "eu4", mods().string(), "Off", false));
    // The rename comes after enabling, so the launcher still lists the mod as Foo. The entry
    // Foo.disabled must be matched without its suffix.
    fs::rename(mods() / "Foo", mods() / "Foo.disabled");
    auto const dlc = m_tree.path("home/Documents/Paradox Interactive/Europa Universalis IV/dlc_load.json");
    std::string text = m_tree.read(dlc.lexically_relative(m_tree.root()).string());
    // The index file of Cased listed under another letter case.
    auto const cased = text.find("Cased");
    ASSERT_NE(cased, std::string::npos) << text;
    // Entries are matched with regard to letter case, so after this change Cased counts as off.
    text.replace(cased, 5, "cased");
    m_tree.write(dlc.lexically_relative(m_tree.root()).string(), text);

    auto entries = deep();
    // Copied has an install mode, so its state is left alone. A blank mode, as for Blank, counts
    // as none, and the launcher decides.
    deploy::InstallModeMap modes {{deploy::install_mode_key("g", "Copied"), "copy"}, {deploy::install_mode_key("g", "Blank"), ""}};
    // The starting states contradict the launcher for Copied, which it has on, and for Off, which
    // it has off. The results therefore show which source won.
    for (auto& e : entries)
        e.enabled = e.file_name == "Copied" ? false : true;
    apply_paradox_enabled_state(context.places, game, mods(), entries, modes, "g");
    EXPECT_TRUE(only(entries, "Foo.disabled").enabled);
    EXPECT_FALSE(only(entries, "Copied").enabled);
    EXPECT_TRUE(only(entries, "Blank").enabled);
    EXPECT_FALSE(only(entries, "Off").enabled);
    EXPECT_FALSE(only(entries, "Cased").enabled);

    // Without the launcher's list, nothing it governs is on, so the two mods that were on above
    // turn off.
    fs::remove(dlc);
    apply_paradox_enabled_state(context.places, game, mods(), entries, modes, "g");
    EXPECT_FALSE(only(entries, "Foo.disabled").enabled);
    EXPECT_FALSE(only(entries, "Blank").enabled);
}

}
}
