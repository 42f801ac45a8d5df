/*
 * Runs update_mod_info against real folders and a real sidecar database, and judges it by the
 * bytes on disk, the stored record and the exact error text. A test lays out a mod under mods(),
 * sets up its record or deployment where needed, calls update(), then compares snapshots of the
 * mod, the game folder or the source. The fixture routes file calls through a fault layer, so a
 * test can make chosen renames fail and watch how the swap recovers. Deployment state comes from
 * the deploy and batch functions, which work on the same mods folder and records as the update.
 */
#include "library/mod_update.h"

#include <fstream>

#include <zip.h>

#include <gtest/gtest.h>

#include "deploy/enable.h"
#include "deploy/uninstall.h"
#include "games/game_view.h"
#include "library/mod_batch.h"
#include "library/mod_records.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "library/mod_files.h"
#include "support/fault_file_layer.h"
#include "support/tree_snapshot.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

using Entries = mod_files::ZipEntries;

// Binary mode keeps the bytes as they are on each platform. A file that cannot be opened reads as
// an empty string, so it looks the same as an empty file.
std::string read_update_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Relative path → bytes of every regular file ("<dir>" for folders) below a root.
std::map<std::string, std::string> tree_of(fs::path const& root, bool skip_db = false)
{
    std::map<std::string, std::string> out;
    std::error_code error;
    // A missing root gives an empty map, and so does an empty folder; a caller that must tell them
    // apart has to check existence itself.
    if (!fs::exists(root, error))
        return out;
    if (!fs::is_directory(root)) {
        // A root that is itself a file gets the single key "". This lets a test see whether a mod
        // is now a file or a folder: {"": "new file"} against {"a.txt": "new a"}.
        out[""] = read_update_bytes(root);
        return out;
    }
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        // Generic form joins the parts with "/", so expected keys such as "sub/b.txt" hold
        // whatever the platform's separator.
        auto relative = entry.path().lexically_relative(root).generic_string();
        if (skip_db && relative.starts_with(storage::kSidecarDbFileName))
            continue;
        out[relative] = entry.is_directory() ? "<dir>" : read_update_bytes(entry.path());
    }
    return out;
}

// Holds one game "g" with its own game, mods and source folders, and a store folder beside them.
// The helpers reopen the database and reload the game view on each call, so a test sees what was
// really stored and not a copy kept in memory.
class ModUpdate : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        // The storage root is set before the games are saved, so the registry and the work folders
        // land under the test's own "store", where expect_no_work_left and the rename rules look
        // for them.
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        fs::create_directories(game());
        fs::create_directories(mods());
        model::UserGame game_record;
        game_record.id = "g";
        game_record.name = "Game";
        game_record.install_dir = game().string();
        game_record.mods_dir = mods().string();
        // This second game has no mods folder set; the refusal test needs a game that is
        // registered but cannot hold mods.
        model::UserGame bare;
        bare.id = "bare";
        bare.name = "Bare";
        ASSERT_TRUE(storage::save_user_games(m_context, {game_record, bare}));
        // The fault layer goes into the context before the context is assigned to m_setup. In the
        // other order the update would run without the layer and the rename rules would not reach
        // it.
        m_context.files = &m_layer;
        m_setup.context = m_context;
        m_setup.operation = "update_mod_info";
    }

    fs::path game() const { return m_tree.path("game"); }
    fs::path mods() const { return m_tree.path("mods"); }
    fs::path sources() const { return m_tree.path("sources"); }

    // Handed to update_mod_info as its way of listing mods. It reports none, so the tests look at
    // the disk and the records rather than at mods in the returned view.
    static Result<std::vector<model::ModListEntry>> no_entries(
        fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
    {
        return std::vector<model::ModListEntry> {};
    }

    // The input is taken by value so that an empty game id can be filled in as "g" without
    // changing the caller's copy. The update runs inside the write lock of that same game.
    Result<model::GameView> update(model::UpdateModInfoInput input)
    {
        if (input.game_id.empty())
            input.game_id = "g";
        return storage::with_game_write_lock(
            input.game_id, "update_mod_info", [&] { return update_mod_info(m_setup, input, no_entries); });
    }

    model::GameView view()
    {
        // A failed load marks the test as failed but still returns an empty view, so the caller
        // goes on to its next check.
        auto found = games::load_game_view_basic(m_context, "g");
        EXPECT_TRUE(found) << found.error();
        return found ? *found : model::GameView {};
    }

    Result<void> enable(std::string const& name)
    {
        return deploy::enable_mod_deployment(m_context, view(), mods(), name);
    }

    // Returns a default record when no row is found. An empty name therefore means either a
    // cleared field or no row at all; a test that must know which has to ask select_sidecar
    // itself.
    model::SidecarModMetadata record(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        EXPECT_TRUE(db) << db.error();
        auto row = storage::select_sidecar(**db, key);
        return row && row->state == storage::SidecarRow::State::Found ? row->record : model::SidecarModMetadata {};
    }
    // Writes the whole record, so a caller that wants to change one field reads it with record()
    // first. A failed ASSERT here leaves only this helper, and the test itself carries on.
    void put(std::string const& key, model::SidecarModMetadata const& r)
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::upsert_sidecar(**db, key, r));
    }

    // Nothing of a run is left beside the mods or in the work folders.
    void expect_no_work_left(std::string const& what)
    {
        // Looks only at the top level of the mods folder, where old or new content would be left
        // if a swap stopped halfway. Dot names are refused unless they begin with ".mod-manager".
        for (auto const& entry : fs::directory_iterator(mods())) {
            auto name = entry.path().filename().string();
            EXPECT_TRUE(!name.starts_with(".") || name.starts_with(".mod-manager")) << what << ": " << name;
        }
        std::error_code error;
        for (auto const& folder : {"temp-mod-updates", "temp-archive-imports"}) {
            auto root = m_tree.path("store") / folder;
            // The work folder may be absent or may stay behind empty; only content in it counts as
            // a leftover.
            if (fs::exists(root, error)) {
                EXPECT_TRUE(fs::is_empty(root)) << what << ": " << folder;
            }
        }
    }

    // The context keeps a pointer to this layer, so it has to live as long as the fixture does. A
    // rule set by a test stays in force until the next set_rule.
    korvel::test::FaultFileLayer m_layer;
    ImportSetup m_setup;
};

// Failure messages print these values as numbers: "mod 1 source 2 enabled true" is an enabled file
// mod updated from a folder.
enum class ModShape { Folder,
    File };
enum class SourceShape { Archive,
    File,
    Folder };

TEST_F(ModUpdate, EveryMixOfModSourceAndStateEndsWithTheNewContentAndTheStateItHad)
{
    // Snapshots list folders as well, so two files in the archive make three entries here.
    std::map<std::string, std::string> const new_folder {{"a.txt", "new a"}, {"sub", "<dir>"}, {"sub/b.txt", "new b"}};
    for (auto mod : {ModShape::Folder, ModShape::File}) {
        for (auto source : {SourceShape::Archive, SourceShape::File, SourceShape::Folder}) {
            for (bool enabled : {true, false}) {
                std::string const what = fmt::format("mod {} source {} enabled {}", static_cast<int>(mod),
                    static_cast<int>(source), enabled);
                // The rounds reuse the same names, so the folders are wiped first. Otherwise
                // files, records or deployed copies from one round could satisfy or break the
                // checks of the next.
                fs::remove_all(game());
                fs::remove_all(mods());
                fs::remove_all(sources());
                fs::create_directories(game());
                std::string const name = mod == ModShape::Folder ? "Mod" : "mod.pak";
                // None of the old names occur in the new content. If the update merged into the
                // folder instead of replacing it, old.txt or gone/old2.txt would show up in the
                // comparison.
                if (mod == ModShape::Folder) {
                    write(mods() / name / "old.txt", "old");
                    write(mods() / name / "gone/old2.txt", "old 2");
                } else {
                    write(mods() / name, "old");
                }
                model::SidecarModMetadata start;
                start.name = "Old";
                // The record starts as disabled, and only enable() below changes that. The later
                // check on enabled thus compares against a known state in both kinds of round.
                start.enabled = false;
                put(name, start);
                if (enabled) {
                    ASSERT_TRUE(enable(name)) << what;
                }

                fs::path src;
                std::map<std::string, std::string> expected;
                // With an archive the mod's own shape decides: a folder mod takes the unpacked
                // tree, a file mod takes the bytes of the one file inside. With a plain file or
                // folder the source decides, so "Mod" can end up as a file and "mod.pak" as a
                // folder.
                if (source == SourceShape::Archive && mod == ModShape::Folder) {
                    src = mod_files::write_zip(sources() / "up.zip", {{"a.txt", "new a"}, {"sub/b.txt", "new b"}});
                    expected = new_folder;
                } else if (source == SourceShape::Archive) {
                    // The upper-case extension must still be taken as an archive, and the single
                    // file counts although it sits two folders deep. The mod keeps the name
                    // mod.pak; one.pak does not appear.
                    src = mod_files::write_zip(sources() / "up.ZIP", {{"deep/er/one.pak", "new one"}});
                    expected = {{"", "new one"}};
                } else if (source == SourceShape::File) {
                    src = m_tree.write((sources() / "new.bin").string(), "new file");
                    expected = {{"", "new file"}};
                } else {
                    write(sources() / "Up/a.txt", "new a");
                    write(sources() / "Up/sub/b.txt", "new b");
                    src = sources() / "Up";
                    expected = new_folder;
                }
                // Taken before the update so that a move of the source, instead of a copy, would
                // be noticed.
                auto source_before = tree_of(src);

                model::UpdateModInfoInput input;
                input.file_name = name;
                // The spaces around the name and the path must be trimmed: the record is expected
                // to hold the bare name, and the padded path must still be found.
                input.name = " 新名字 ";
                input.update_archive_path = "  " + src.string() + " ";
                auto done = update(input);
                ASSERT_TRUE(done) << what << ": " << done.error();

                EXPECT_EQ(tree_of(mods() / name), expected) << what;
                EXPECT_EQ(tree_of(src), source_before) << what << ": the source stays";
                expect_no_work_left(what);
                auto after = record(name);
                EXPECT_EQ(after.name, "新名字") << what;
                EXPECT_EQ(after.enabled, enabled) << what;
                auto game_files = tree_of(game());
                // Counts files only, since folders carry no content of their own. Old content
                // starts with "old", so the prefix check catches a deployed file that the update
                // failed to replace.
                std::size_t placed = 0;
                for (auto const& [path, bytes] : game_files) {
                    if (bytes != "<dir>") {
                        ++placed;
                        EXPECT_TRUE(bytes.starts_with("new")) << what << ": " << path << " = " << bytes;
                    }
                }
                if (!enabled) {
                    EXPECT_EQ(placed, 0u) << what;
                    EXPECT_TRUE(after.installed_files.empty()) << what;
                    continue;
                }
                // An entry in installed_files may lack a target path; only those with one are
                // compared with the files found in the game.
                std::size_t targets = 0;
                for (auto const& entry : after.installed_files)
                    targets += entry.target_path ? 1 : 0;
                // The "sub" folder is in the snapshot but is not a placed file: folder content
                // gives 3 - 1 = 2 files, file content gives 1 - 0 = 1.
                EXPECT_EQ(placed, expected.size() - (expected.contains("sub") ? 1 : 0)) << what;
                EXPECT_EQ(targets, placed) << what;
            }
        }
    }
}

TEST_F(ModUpdate, AFileModTakesOnlyAnArchiveOfOneFile)
{
    write(mods() / "m.pak", "old");
    // The two files lie at different depths, so the count has to cover the whole archive and not
    // just its top level.
    auto two = mod_files::write_zip(sources() / "two.zip", {{"a.pak", "a"}, {"dir/b.pak", "b"}});
    model::UpdateModInfoInput input;
    input.file_name = "m.pak";
    input.name = "Changed";
    input.update_archive_path = two.string();
    auto refused = update(input);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "当前文件模组只能使用包含单个文件的更新包。");
    EXPECT_EQ(tree_of(mods() / "m.pak"), (std::map<std::string, std::string> {{"", "old"}}));
    // No record was put for this mod, so a name here could only come from the refused update.
    EXPECT_FALSE(record("m.pak").name);
    expect_no_work_left("two files");

    // An entry name ending in "/" is a folder. This archive therefore holds zero files, which is
    // refused with the same text as two.
    auto empty = mod_files::write_zip(sources() / "dirs.zip", {{"only/", ""}});
    input.update_archive_path = empty.string();
    auto none = update(input);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "当前文件模组只能使用包含单个文件的更新包。");
    EXPECT_EQ(tree_of(mods() / "m.pak"), (std::map<std::string, std::string> {{"", "old"}}));
}

TEST_F(ModUpdate, ARenameAcrossDevicesFallsBackToACopyAndASwapThatCannotRenameKeepsTheOldContent)
{
    write(mods() / "Mod/old.txt", "old");
    auto zip = mod_files::write_zip(sources() / "up.zip", {{"a.txt", "new a"}});
    model::UpdateModInfoInput input;
    input.file_name = "Mod";
    input.update_archive_path = zip.string();

    // Only the move out of the storage root's work folder crosses a device.
    // The mod's name never stands empty on the way, seen at every file call.
    auto store = m_tree.path("store").string();
    bool ever_missing = false;
    // The rule is asked about each call that passes through the layer: an errno makes that call
    // fail, nullopt lets it run. It also serves as a probe for the moment between two calls.
    m_layer.set_rule([&](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        std::error_code error;
        // The result is gathered with |=, so a single gap at any observed call is remembered until
        // the end of the update.
        ever_missing |= !fs::exists(mods() / "Mod", error);
        // RenameExchange is left out on purpose: the copied content must still be able to trade
        // places with the old folder in one step.
        bool rename = call.call == korvel::test::FileCall::Rename || call.call == korvel::test::FileCall::RenameNoReplace;
        if (rename && call.path.string().starts_with(store))
            return EXDEV;
        return std::nullopt;
    });
    auto copied = update(input);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_FALSE(ever_missing);
    EXPECT_EQ(tree_of(mods() / "Mod"), (std::map<std::string, std::string> {{"a.txt", "new a"}}));
    expect_no_work_left("copied");

    // Every rename fails: the swap cannot happen, and the content in place stays.
    m_layer.set_rule([](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        bool rename = call.call == korvel::test::FileCall::Rename || call.call == korvel::test::FileCall::RenameNoReplace
            || call.call == korvel::test::FileCall::RenameExchange;
        return rename ? std::optional<int>(EXDEV) : std::nullopt;
    });
    // The next input carries a new name. Comparing the whole record afterwards shows that a failed
    // swap stores none of the texts either.
    auto record_before = record("Mod");
    input.update_archive_path = mod_files::write_zip(sources() / "up2.zip", {{"z.txt", "newer"}}).string();
    input.name = "not stored";
    auto refused = update(input);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), os_error_text(EXDEV));
    EXPECT_EQ(tree_of(mods() / "Mod"), (std::map<std::string, std::string> {{"a.txt", "new a"}}));
    EXPECT_EQ(record("Mod"), record_before);
    expect_no_work_left("refused");

    // A file system that cannot exchange two names: the old content goes
    // aside, and back under its name when the new one cannot take it.
    int renames = 0;
    m_layer.set_rule([&](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        // EINVAL makes the exchange look unsupported, which leads the update to its way with two
        // renames.
        if (call.call == korvel::test::FileCall::RenameExchange)
            return EINVAL;
        if (call.call != korvel::test::FileCall::RenameNoReplace || call.path.string().starts_with(store))
            return std::nullopt;
        // Counts only the no-replace renames outside the store. The first sets the old content
        // aside, the second would bring in the new and fails with ENOSPC, and the count then moves
        // past 2, so the rename that puts the old content back succeeds.
        return ++renames == 2 ? std::optional<int>(ENOSPC) : std::nullopt;
    });
    auto half = update(input);
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error(), os_error_text(ENOSPC));
    EXPECT_EQ(tree_of(mods() / "Mod"), (std::map<std::string, std::string> {{"a.txt", "new a"}}));
    expect_no_work_left("put back");

    // The rule holds this counter by reference. Starting from 10, the next renames count 11, 12
    // and so on and never equal 2, so both steps pass while the exchange still fails.
    renames = 10;
    auto fallback = update(input);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(tree_of(mods() / "Mod"), (std::map<std::string, std::string> {{"z.txt", "newer"}}));
    expect_no_work_left("two renames");
}

TEST_F(ModUpdate, TextsAreReplacedOrClearedAndThePathTypeKept)
{
    write(mods() / "m.pak", "bytes");
    model::SidecarModMetadata full;
    full.name = "N";
    full.version = "1";
    full.type = "T";
    full.source = "S";
    full.description = "D";
    full.image = "i.png";
    full.install_target_dir = "Data";
    full.install_path_type = "absolute";
    full.quick_app_path = "app.exe";
    full.sequence = 4;
    full.enabled = false;
    put("m.pak", full);

    // Only the file name is set. A text left out of the input clears the stored one, so a caller
    // that wants to keep a text has to send it again.
    model::UpdateModInfoInput bare;
    bare.file_name = "m.pak";
    auto done = update(bare);
    ASSERT_TRUE(done) << done.error();
    auto after = record("m.pak");
    EXPECT_FALSE(after.name);
    EXPECT_FALSE(after.version);
    EXPECT_FALSE(after.type);
    EXPECT_FALSE(after.source);
    EXPECT_FALSE(after.description);
    EXPECT_FALSE(after.image);
    EXPECT_FALSE(after.install_target_dir);
    EXPECT_FALSE(after.quick_app_path);
    // The path type is the exception among the texts: left out, it keeps its stored value. The
    // sequence is not part of the texts and stays too.
    EXPECT_EQ(after.install_path_type, "absolute");
    EXPECT_EQ(after.sequence, 4u);
    // The record was put without a size; 5 is the length of "bytes", so the size is filled in even
    // when the content is not replaced.
    EXPECT_EQ(after.size_bytes, 5u);
    EXPECT_TRUE(after.installed_files.empty());
    EXPECT_EQ(tree_of(mods() / "m.pak"), (std::map<std::string, std::string> {{"", "bytes"}}));

    model::UpdateModInfoInput blanks = bare;
    blanks.name = "  ";
    blanks.version = " 2 ";
    // An ideographic space counts as blank just like an ASCII one, so the type ends up cleared
    // rather than stored as a space.
    blanks.mod_type = "\u3000";
    blanks.install_path_type = " Relative ";
    // A path of nothing but spaces means no new content. If it were taken as a path, the update
    // would be refused as not found.
    blanks.update_archive_path = "   ";
    ASSERT_TRUE(update(blanks));
    after = record("m.pak");
    EXPECT_FALSE(after.name);
    EXPECT_EQ(after.version, "2");
    EXPECT_FALSE(after.type);
    EXPECT_EQ(after.install_path_type, "relative");

    struct Case {
        std::optional<std::string> dir;
        std::optional<std::string> type;
        std::optional<std::string> stored;
    };
    // Absolute drive paths get backslashes and keep a trailing one; relative ones get "/" and lose
    // the outer separators. A ".." part is dropped, not resolved: "./Mods//Sub/../X" becomes
    // "Mods/Sub/X", not "Mods/X". No type reads as relative here, and a target with nothing left
    // is stored as none.
    Case const cases[] = {
        {"D:/Games/Tool", "absolute", "D:\\Games\\Tool"},
        // A path of this system is stored as it reads here.
        {" /srv/Saves/Game/ ", "absolute", "/srv/Saves/Game/"},
        {" D:/Games/Tool/ ", " ABSOLUTE", "D:\\Games\\Tool\\"},
        {"\\Mods\\Sub\\", "relative", "Mods/Sub"},
        {"./Mods//Sub/../X", std::nullopt, "Mods/Sub/X"},
        {"  ", "absolute", std::nullopt},
        {" / ", "relative", std::nullopt},
        {std::nullopt, "absolute", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(stored_install_target_dir(c.dir, c.type), c.stored) << c.dir.value_or("<none>");
}

TEST_F(ModUpdate, RefusalsComeBeforeAnyChange)
{
    write(mods() / "m.pak", "bytes");
    model::SidecarModMetadata start;
    start.name = "N";
    put("m.pak", start);
    struct Case {
        std::string game;
        std::string file;
        std::optional<std::string> source;
        std::string error;
    };
    // The first two rows fail on the game, the next two on the mod, the last on the source.
    // "../m.pak" gets the same answer as a missing mod, so a name cannot lead out of the mods
    // folder.
    Case const cases[] = {
        {"bare", "m.pak", std::nullopt, "当前游戏还没有配置模组目录。"},
        {"nope", "m.pak", std::nullopt, "未找到对应的游戏。"},
        {"g", "missing.pak", std::nullopt, "目标模组不存在。"},
        {"g", "../m.pak", std::nullopt, "目标模组不存在。"},
        {"g", "m.pak", (m_tree.path("nowhere.zip")).string(), "更新包路径不存在。"},
    };
    for (auto const& c : cases) {
        model::UpdateModInfoInput input;
        input.game_id = c.game;
        input.file_name = c.file;
        input.update_archive_path = c.source;
        auto done = update(input);
        ASSERT_FALSE(done) << c.file;
        EXPECT_EQ(done.error(), c.error);
        // The input carries no name, and an accepted update would clear it. "N" still being there
        // shows that the record was not written, also when the call named another game.
        EXPECT_EQ(record("m.pak").name, "N");
    }
}

// An absolute target is read as a path of this system: inside the game or
// its saves folder it is kept with its "/", anywhere else it is refused
// before the record changes, never placed at the game root.
TEST_F(ModUpdate, AnAbsoluteTargetOutsideTheGameIsRefused)
{
    write(mods() / "m.pak", "bytes");
    model::SidecarModMetadata start;
    start.name = "N";
    put("m.pak", start);
    struct Case {
        std::string target;
        std::string error;
    } const cases[] = {
        {(game() / "Config").string(), ""},
        {m_tree.path("outside").string(), "安装目标必须位于游戏目录或存档目录里：" + m_tree.path("outside").string()},
        {"/etc", "安装目标必须位于游戏目录或存档目录里：/etc"},
        {"D:/Games/Tool", "该路径是 Windows 路径，在本系统上无法使用：D:\\Games\\Tool"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        model::UpdateModInfoInput input;
        input.file_name = "m.pak";
        input.name = "Changed";
        input.install_path_type = "absolute";
        input.install_target_dir = c.target;
        auto done = update(input);
        if (c.error.empty()) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(record("m.pak").install_target_dir, c.target);
            continue;
        }
        // A wrongly accepted target shows up as "<updated>" in the failure message, and error() is
        // not called on a result that holds a value.
        EXPECT_EQ(done ? "<updated>" : done.error(), c.error);
        EXPECT_EQ(record("m.pak").install_target_dir, (game() / "Config").string());
    }
}

// A disabled mod whose claim waits under a higher mod keeps exactly that
// claim through an update; an enabled mod taken out after an update leaves a
// record with no deployment state, so nothing would keep it as hidden.
TEST_F(ModUpdate, TheRecordLeftHoldsOnlyWhatTheUninstallLeft)
{
    // The game and both mods share one path, so High is deployed over Low, and Low over the game's
    // own file.
    write(game() / "Data/shared.esp", "original");
    write(mods() / "Low/Data/shared.esp", "low");
    write(mods() / "High/Data/shared.esp", "high");
    ASSERT_TRUE(enable("Low"));
    {
        auto low = record("Low");
        // The enable times are set by hand, 1 for Low and 2 for High, so that which mod was
        // enabled later does not depend on the clock.
        low.last_enabled_unix = 1;
        put("Low", low);
    }
    ASSERT_TRUE(enable("High"));
    {
        auto high = record("High");
        high.last_enabled_unix = 2;
        put("High", high);
    }
    // Low is taken out while High's copy covers the shared file. Its record keeps one entry with a
    // backup path, and that entry is what the update below must leave untouched.
    ASSERT_TRUE(deploy::uninstall_mod_files(m_context, view(), mods(), "Low"));
    auto deferred = record("Low").installed_files;
    ASSERT_EQ(deferred.size(), 1u);
    ASSERT_TRUE(deferred[0].backup_path);

    model::UpdateModInfoInput input;
    input.file_name = "Low";
    input.update_archive_path = mod_files::write_zip(sources() / "low.zip", {{"Data/shared.esp", "low 2"}}).string();
    ASSERT_TRUE(update(input));
    // The whole list is compared, so a changed path or a dropped backup would fail here even
    // though the mod's own content is now "low 2".
    EXPECT_EQ(record("Low").installed_files, deferred);
    EXPECT_EQ(record("Low").enabled, false);

    // High is enabled: updated, redeployed, then taken out again.
    input.file_name = "High";
    input.update_archive_path = mod_files::write_zip(sources() / "high.zip", {{"Data/shared.esp", "high 2"}}).string();
    auto done = update(input);
    ASSERT_TRUE(done) << done.error();
    // No enable() call follows the update, so the new bytes in the game show that the update
    // itself deployed them again.
    EXPECT_EQ(read_update_bytes(game() / "Data/shared.esp"), "high 2");
    ASSERT_TRUE(deploy::uninstall_mod_files(m_context, view(), mods(), "High"));
    auto high = record("High");
    EXPECT_FALSE(owns_deployed_files(high));
    EXPECT_TRUE(high.installed_files.empty());
    EXPECT_EQ(high.enabled, false);
}

// A mod switched off, updated and then deleted: nothing of it stays, no
// hidden record and nothing in the game, whatever its shape (the folder mod
// had replaced a game file, which is back).
TEST_F(ModUpdate, ADisabledModDeletedAfterAnUpdateLeavesNoHiddenRecord)
{
    // The batch actions get the real mod listing, unlike update() above.
    ModBatchContext const batch {m_context, ParadoxPassContext::from(m_machine), list_mod_entries};
    struct Case {
        std::string name;
        Entries update;
    } const cases[] = {
        {"Mod", {{"a.txt", "new a"}, {"sub/b.txt", "new b"}}},
        {"mod.pak", {{"one.pak", "new one"}}},
    };
    for (auto const& c : cases) {
        fs::remove_all(game());
        fs::remove_all(mods());
        write(game() / "kept.txt", "the game's own");
        // Taken before the mod is enabled, and compared at the end to show that enable, disable,
        // update and delete together leave the game as it was.
        auto const start = tree_of(game());
        if (c.name == "Mod") {
            write(mods() / c.name / "a.txt", "old a");
            // This name collides with the game's own file, so enabling has to replace it. The
            // update then drops kept.txt from the mod, and the game's copy must be back all the
            // same.
            write(mods() / c.name / "kept.txt", "the mod's");
        } else {
            write(mods() / c.name, "old");
        }
        ASSERT_TRUE(enable(c.name)) << c.name;
        auto disabled = run_mod_batch_action(batch, "g", {c.name}, ModBatchAction::Disable);
        ASSERT_TRUE(disabled) << c.name << ": " << disabled.error();

        model::UpdateModInfoInput input;
        input.file_name = c.name;
        input.update_archive_path = mod_files::write_zip(sources() / (c.name + ".zip"), c.update).string();
        auto updated = update(input);
        ASSERT_TRUE(updated) << c.name << ": " << updated.error();
        EXPECT_EQ(record(c.name).enabled, false) << c.name;
        EXPECT_TRUE(record(c.name).installed_files.empty()) << c.name;

        auto deleted = run_mod_batch_action(batch, "g", {c.name}, ModBatchAction::Delete);
        ASSERT_TRUE(deleted) << c.name << ": " << deleted.error();
        EXPECT_FALSE(fs::exists(mods() / c.name)) << c.name;
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        // Asks for the row directly because record() returns the same default for a missing row
        // and a blank one. Only the Missing state shows that the delete left no row behind.
        auto row = storage::select_sidecar(**db, c.name);
        ASSERT_TRUE(row) << row.error();
        EXPECT_EQ(row->state, storage::SidecarRow::State::Missing) << c.name;
        EXPECT_EQ(tree_of(game()), start) << c.name;
    }
}

}
}
