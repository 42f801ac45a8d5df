#include "library/integrated_pack.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "base/result.h"
#include "library/pack_sidecar.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "library/mod_files.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/manual_clock.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// Every file below `folder` as a ZIP entry, encrypted with the password.
void zip_folder(fs::path const& folder, fs::path const& zip_path, char const* password = "pelwun")
{
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    std::vector<fs::path> entries;
    for (auto const& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> contents;
    contents.reserve(entries.size());
    for (auto const& path : entries) {
        std::string name = fs::relative(path, folder).generic_string();
        if (fs::is_directory(path)) {
            ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, password), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

void put_pack_record(fs::path const& mods_dir, std::string const& key, model::SidecarModMetadata const& record)
{
    auto db = storage::open_sidecar_db(mods_dir);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(storage::upsert_sidecar(**db, key, record));
}

void put_raw_row(fs::path const& mods_dir, std::string const& key, std::string const& json)
{
    auto db = storage::open_sidecar_db(mods_dir);
    ASSERT_TRUE(db) << db.error();
    SQLite::Statement insert(**db, "INSERT INTO mod_sidecar (key, metadata_json, updated_at) VALUES (?1, ?2, 0)");
    insert.bind(1, key);
    insert.bind(2, json);
    insert.exec();
}

std::map<std::string, model::SidecarModMetadata> rows_of(fs::path const& mods_dir)
{
    std::map<std::string, model::SidecarModMetadata> rows;
    SQLite::Database db(storage::sidecar_db_path(mods_dir).string(), SQLite::OPEN_READONLY);
    SQLite::Statement select(db, "SELECT key, metadata_json FROM mod_sidecar");
    while (select.executeStep()) {
        auto record = model::read_sidecar_metadata(select.getColumn(1).getString());
        rows[select.getColumn(0).getString()] = record ? *record : model::SidecarModMetadata {};
    }
    return rows;
}

model::SidecarModMetadata sequenced(std::uint32_t sequence, bool enabled = false)
{
    model::SidecarModMetadata record;
    record.sequence = sequence;
    record.enabled = enabled;
    return record;
}

class IntegratedPack : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        model::UserGame game;
        game.id = "g";
        game.name = "Game";
        game.mods_dir = mods().string();
        game.mod_order = {"OldA", "OldB"};
        ASSERT_TRUE(storage::save_user_games(m_context, {game}));
        m_context.machine.clock = &m_clock;

        // The old folder: two mods, both enabled.
        m_tree.write("game/mods/OldA/a.txt", "old a");
        m_tree.write("game/mods/OldB/b.txt", "old b");
        put_pack_record(mods(), "OldA", sequenced(1, true));
        put_pack_record(mods(), "OldB", sequenced(2, true));

        m_setup.context = m_context;
        m_setup.lister = [](fs::path const&, std::vector<std::string> const&, storage::SidecarMap const& records) {
            std::vector<model::ModListEntry> entries;
            for (auto const& [key, record] : records) {
                model::ModListEntry entry;
                entry.file_name = key;
                entry.enabled = record.enabled.value_or(false);
                entries.push_back(entry);
            }
            return Result<std::vector<model::ModListEntry>>(entries);
        };
        m_setup.sync = [](std::string const&, fs::path const&) -> Result<void> { return {}; };
        // Deployment as records only: the restore switches everything off,
        // an enable switches one mod on.
        m_setup.deployment.restore_environment = [this](model::GameView const&) -> Result<void> {
            m_calls.push_back("restore");
            if (m_restore_error)
                return fail_text(*m_restore_error);
            if (!m_restore_leaves_deployed) {
                for (auto& [key, record] : rows_of(mods())) {
                    record.enabled = false;
                    put_pack_record(mods(), key, record);
                }
            }
            return {};
        };
        m_setup.deployment.enable_mod
            = [this](model::GameView const&, fs::path const& mods_dir, std::string const& name) -> Result<void> {
            m_calls.push_back("enable " + name);
            if (name == m_failing_enable)
                return fail_text("boom");
            auto record = rows_of(mods_dir)[name];
            record.enabled = true;
            put_pack_record(mods_dir, name, record);
            return {};
        };
    }

    fs::path mods() const { return m_tree.path("game/mods"); }

    // A pack of two mods with records that were deployed on another machine.
    fs::path make_pack(std::function<void(fs::path const&)> const& extra = {})
    {
        fs::path root = m_tree.path("packsrc/Pack");
        fs::remove_all(m_tree.path("packsrc"));
        m_tree.write("packsrc/Pack/NewA/data.txt", "new a");
        m_tree.write("packsrc/Pack/NewB.pak", "new b");
        m_tree.write("packsrc/Pack/orders/p.json", "{}");
        auto a = sequenced(2, true);
        a.last_enabled_unix = 5;
        a.installed_files.push_back({});
        a.install_target_dir = "/etc";
        a.install_path_type = "absolute";
        a.quick_app_path = "C:/game/run.exe";
        a.image = "../../secret.png";
        put_pack_record(root, "NewA", a);
        auto b = sequenced(1);
        b.install_target_dir = "Mods/B";
        b.image = "cover.png";
        put_pack_record(root, "NewB.pak", b);
        put_pack_record(root, "Gone", sequenced(3));
        put_pack_record(root, "orders", sequenced(4));
        if (extra)
            extra(root);
        fs::path pack = m_tree.path("pack.zip");
        zip_folder(m_tree.path("packsrc"), pack);
        return pack;
    }

    Result<model::MessageResult> run(fs::path const& pack)
    {
        return storage::with_game_write_lock(
            "g", "import_integrated_mod_pack", [&] { return import_integrated_mod_pack(m_setup, "g", pack.string()); });
    }

    std::vector<std::string> mod_order()
    {
        auto games = storage::load_user_games(m_context);
        EXPECT_TRUE(games);
        return games && !games->empty() ? games->front().mod_order : std::vector<std::string> {};
    }

    // The old folder as it was, its mods enabled again.
    void expect_old_folder_back()
    {
        EXPECT_EQ(mod_files::names_in(m_tree.path("game")), (std::vector<std::string> {"mods"}));
        EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"OldA", "OldB"}));
        EXPECT_EQ(m_tree.read("game/mods/OldA/a.txt"), "old a");
        EXPECT_EQ(mod_order(), (std::vector<std::string> {"OldA", "OldB"}));
        EXPECT_FALSE(fs::exists(m_tree.path("store/pack-swap-journal/g.json")));
    }

    test::ManualClock m_clock;
    IntegratedPackSetup m_setup;
    std::vector<std::string> m_calls;
    std::optional<std::string> m_restore_error;
    bool m_restore_leaves_deployed = false;
    std::string m_failing_enable;
};

TEST_F(IntegratedPack, APackReplacesTheModsFolderAndItsRecordsAreMadeFit)
{
    auto pack = make_pack();
    auto done = run(pack);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, "整合包已导入，当前游戏的原 MOD 已被完整替换。");
    EXPECT_EQ(done->path, mods().string());
    EXPECT_EQ(m_calls, (std::vector<std::string> {"restore"}));
    EXPECT_EQ(mod_files::names_in(m_tree.path("game")), (std::vector<std::string> {"mods"}));
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"NewA", "NewB.pak", "orders"}));
    EXPECT_EQ(m_tree.read("game/mods/NewA/data.txt"), "new a");

    auto rows = rows_of(mods());
    EXPECT_EQ(rows.size(), 2u);
    auto const& a = rows["NewA"];
    EXPECT_EQ(a.enabled, false);
    EXPECT_FALSE(a.last_enabled_unix);
    EXPECT_TRUE(a.installed_files.empty());
    EXPECT_FALSE(a.install_target_dir);
    EXPECT_EQ(a.install_path_type, "relative");
    EXPECT_FALSE(a.quick_app_path);
    EXPECT_NE(a.image, std::optional<std::string>("../../secret.png"));
    EXPECT_EQ(a.file_count, 1u);
    EXPECT_EQ(rows["NewB.pak"].install_target_dir, "Mods/B");
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"NewB.pak", "NewA"}));
    EXPECT_FALSE(fs::exists(m_tree.path("store/pack-swap-journal/g.json")));
}

TEST_F(IntegratedPack, PathsAreCheckedBeforeAnythingIsTouched)
{
    EXPECT_EQ(run(m_tree.path("none.zip")).error(), "整合包文件不存在。");
    EXPECT_EQ(run(m_tree.path("game")).error(), "整合包文件不存在。");
    EXPECT_EQ(run(m_tree.write("notes.txt", "plain text")).error(), "不支持该整合包格式。");
    // Surrounding spaces name the same pack.
    auto pack = make_pack();
    auto work = unique_work_name(m_context);
    // The next run's name: the clock stands still, the counter goes on.
    auto dash = work.rfind('-');
    std::string next = work.substr(0, dash + 1) + std::to_string(std::stoull(work.substr(dash + 1)) + 1);
    auto taken = m_tree.path("game/." + next + ".new");
    fs::create_directories(taken);
    EXPECT_EQ(run("  " + pack.string() + " ").error(), "整合包临时路径已存在：" + taken.string());
    EXPECT_TRUE(m_calls.empty());
    fs::remove_all(taken);
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"OldA", "OldB"}));
    ASSERT_TRUE(run("  " + pack.string() + " "));
}

TEST_F(IntegratedPack, AFailingValidationPutsTheOldFolderBack)
{
    auto pack = make_pack([](fs::path const& root) { put_raw_row(root, "Zbad", "{not json"); });
    auto failed = run(pack);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("整合包初始化失败，已恢复原 MOD：整合包 sidecar 元数据损坏（Zbad）："))
        << failed.error();
    expect_old_folder_back();
    EXPECT_EQ(m_calls, (std::vector<std::string> {"restore", "enable OldA", "enable OldB"}));
    EXPECT_EQ(rows_of(mods())["OldB"].enabled, true);
}

TEST_F(IntegratedPack, AFailingReEnableIsToldAndTheOthersAreStillEnabled)
{
    m_failing_enable = "OldA";
    auto pack = make_pack([](fs::path const& root) { put_raw_row(root, "Zbad", "{not json"); });
    auto failed = run(pack);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("整合包初始化失败：整合包 sidecar 元数据损坏（Zbad）：")) << failed.error();
    EXPECT_TRUE(failed.error().ends_with("；恢复原 MOD 也失败：重新启用 OldA：boom")) << failed.error();
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"OldA", "OldB"}));
    EXPECT_EQ(rows_of(mods())["OldB"].enabled, true);
}

TEST_F(IntegratedPack, TheSwapIsRefusedWhileTheRestoreLeftADeployment)
{
    auto pack = make_pack();
    m_restore_error = "nope";
    EXPECT_EQ(run(pack).error(), "替换整合包前还原当前游戏环境失败，原 MOD 已恢复：nope");
    expect_old_folder_back();

    m_restore_error.reset();
    m_calls.clear();
    m_restore_leaves_deployed = true;
    // A hidden record of a mod that is gone still tracks deployed files.
    auto orphan = sequenced(9);
    orphan.hidden = true;
    orphan.replaced_roots.push_back({"x", false, "b", false});
    put_pack_record(mods(), "Orphan", orphan);
    EXPECT_EQ(run(pack).error(),
        "替换整合包前还原当前游戏环境失败，原 MOD 已恢复：模组记录仍有部署状态（OldA、OldB、Orphan），为保护游戏文件已停止替换整合包。");
    // Nothing was switched off, so nothing is enabled again.
    EXPECT_EQ(m_calls, (std::vector<std::string> {"restore"}));
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"OldA", "OldB"}));
}

TEST_F(IntegratedPack, AFailedRenameOfTheNewFolderPutsTheOldOneBack)
{
    auto pack = make_pack();
    test::FaultFileLayer layer;
    layer.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::RenameNoReplace && call.path.string().ends_with(".new"))
            return EACCES;
        return std::nullopt;
    });
    m_setup.context.files = &layer;
    EXPECT_EQ(run(pack).error(), "启用整合包目录失败，已恢复原 MOD：" + os_error_text(EACCES));
    expect_old_folder_back();
    EXPECT_EQ(m_calls, (std::vector<std::string> {"restore", "enable OldA", "enable OldB"}));
}

TEST_F(IntegratedPack, ACrashBetweenTheTwoRenamesIsUndoneAtTheNextStart)
{
    auto pack = make_pack();
    test::FaultFileLayer layer;
    m_setup.context.files = &layer;
    bool crashed = test::crash_at(
        layer,
        [](test::FileCallRecord const& call) {
            return call.call == test::FileCall::RenameNoReplace && call.path.string().ends_with(".new");
        },
        [&] { (void)run(pack); });
    ASSERT_TRUE(crashed);
    // Cut off with the old folder aside and the pack's beside it.
    EXPECT_FALSE(fs::exists(mods()));
    EXPECT_TRUE(fs::exists(m_tree.path("store/pack-swap-journal/g.json")));

    EXPECT_TRUE(settle_pack_swaps(m_context).empty());
    expect_old_folder_back();
    EXPECT_EQ(rows_of(mods()).size(), 2u);
    // Settled once; a second start finds nothing to do.
    EXPECT_TRUE(settle_pack_swaps(m_context).empty());
}

TEST_F(IntegratedPack, ACrashAfterTheRecordsWereMadeFitFinishesTheSwap)
{
    auto pack = make_pack();
    test::FaultFileLayer layer;
    m_setup.context.files = &layer;
    // The old folder's removal begins only after the journal says the
    // records were made fit.
    bool crashed = test::crash_at(
        layer,
        [](test::FileCallRecord const& call) {
            return call.call == test::FileCall::Unlink && call.path.string().find(".backup") != std::string::npos;
        },
        [&] { (void)run(pack); });
    ASSERT_TRUE(crashed);
    EXPECT_TRUE(fs::exists(m_tree.path("store/pack-swap-journal/g.json")));
    EXPECT_TRUE(settle_pack_swaps(m_context).empty());
    EXPECT_EQ(mod_files::names_in(m_tree.path("game")), (std::vector<std::string> {"mods"}));
    EXPECT_EQ(mod_files::names_in(mods()), (std::vector<std::string> {"NewA", "NewB.pak", "orders"}));
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"NewB.pak", "NewA"}));
}

class PackRoot : public ::testing::Test {
protected:
    PackRoot()
        : m_machine(m_tree.path("home"))
    {
        m_setup.machine = m_machine.machine();
    }

    Result<void> extract(std::vector<std::pair<std::string, std::string>> const& files)
    {
        fs::remove_all(m_tree.path("src"));
        fs::remove_all(m_tree.path("x"));
        fs::remove_all(m_tree.path("new"));
        for (auto const& [name, content] : files) {
            if (name.ends_with('/'))
                fs::create_directories(m_tree.path("src/" + name));
            else
                m_tree.write("src/" + name, content);
        }
        zip_folder(m_tree.path("src"), m_tree.path("p.zip"));
        fs::create_directories(m_tree.path("x"));
        return extract_integrated_pack(m_tree.path("p.zip"), m_tree.path("x"), "zip", m_tree.path("new"), m_setup);
    }

    test::TempTree m_tree;
    test::TestMachine m_machine;
    archive::PackExtractSetup m_setup;
};

TEST_F(PackRoot, OneFolderBesideAReadMeIsTheRoot)
{
    ASSERT_TRUE(extract({{"Pack/ModA/a.txt", "a"}, {"Pack/.mod-manager.db", "db"}, {"readme.txt", "hi"}}));
    EXPECT_EQ(mod_files::names_in(m_tree.path("new")), (std::vector<std::string> {"ModA"}));
    EXPECT_TRUE(fs::exists(m_tree.path("new/.mod-manager.db")));
}

TEST_F(PackRoot, TwoFoldersAreBothKept)
{
    ASSERT_TRUE(extract({{"ModA/a.txt", "a"}, {"ModB/b.txt", "b"}}));
    EXPECT_EQ(mod_files::names_in(m_tree.path("new")), (std::vector<std::string> {"ModA", "ModB"}));
}

TEST_F(PackRoot, OnlyTheManagersOwnFilesAreNoMod)
{
    EXPECT_EQ(extract({{".mod-manager.db", "db"}, {"metadata/x.json", "{}"}}).error(), "整合包中没有找到可导入的 MOD。");
}

TEST_F(PackRoot, TheCopyCountsWhatItWrites)
{
    m_setup.limits = {2, 1000};
    EXPECT_EQ(extract({{"A/a.txt", "a"}, {"A/b.txt", "b"}, {"A/c.txt", "c"}}).error(),
        "整合包展开后的文件数量或大小超过安全上限。");
}

// Validation alone, on a folder laid out by the test.
class PackSidecar : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        model::UserGame game;
        game.id = "g";
        game.mods_dir = mods().string();
        ASSERT_TRUE(storage::save_user_games(m_context, {game}));
    }
    fs::path mods() const { return m_tree.path("mods"); }
    Result<void> validate()
    {
        return validate_pack_sidecar(
            m_context, "g", mods(), [](std::string const&, fs::path const&) -> Result<void> { return {}; });
    }
};

TEST_F(PackSidecar, InvalidKeysGoEvenWhenTheirFileExists)
{
    for (auto const* name : {".x", "a.disabled", "orders", "0001_misc", "metadata", " pad"})
        fs::create_directories(mods() / name);
    m_tree.write("mods/Only.disabled/f.txt", "f");
    m_tree.write("mods/Keep/f.txt", "f");
    for (auto const* key : {".x", "a.disabled", "orders", "0001_misc", "metadata", " pad", "a/b", "c:d", "e\\f", "",
             "Only", "Keep", "Missing"})
        put_pack_record(mods(), key, sequenced(1, true));
    ASSERT_TRUE(validate());
    auto rows = rows_of(mods());
    std::vector<std::string> keys;
    for (auto const& [key, record] : rows)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"Keep", "Only"}));
    EXPECT_EQ(rows["Only"].enabled, false);
    EXPECT_EQ(rows["Only"].file_count, 1u);
}

TEST_F(PackSidecar, AnUnreadableRowRollsEverythingBack)
{
    m_tree.write("mods/A/f.txt", "f");
    put_pack_record(mods(), "A", sequenced(1, true));
    put_pack_record(mods(), ".x", sequenced(2));
    put_raw_row(mods(), "Zbad", "[1,");
    auto failed = validate();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("整合包 sidecar 元数据损坏（Zbad）：")) << failed.error();
    auto rows = rows_of(mods());
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows["A"].enabled, true);
}

TEST_F(PackSidecar, ADamagedDatabaseIsRefused)
{
    fs::create_directories(mods());
    {
        SQLite::Database db(storage::sidecar_db_path(mods()).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE mod_sidecar (key TEXT PRIMARY KEY NOT NULL, metadata_json TEXT NOT NULL, updated_at "
                "INTEGER NOT NULL)");
        for (int i = 0; i < 40; ++i) {
            SQLite::Statement insert(db, "INSERT INTO mod_sidecar VALUES (?1, ?2, 0)");
            insert.bind(1, "k" + std::to_string(i));
            insert.bind(2, "{\"name\":\"" + std::string(2000, 'n') + "\"}");
            insert.exec();
        }
    }
    // Page 3 of the file overwritten: the schema on page 1 still reads.
    {
        std::fstream file(storage::sidecar_db_path(mods()), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096 * 2);
        std::string junk(4096, '\xA5');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto failed = validate();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("整合包 sidecar DB 损坏：*** in database main ***"))
        << failed.error();
}

TEST_F(PackSidecar, APackWithoutRecordsGivesNoMods)
{
    m_tree.write("mods/A/f.txt", "f");
    EXPECT_EQ(validate().error(), "整合包导入后没有生成有效的 MOD 元数据。");
    EXPECT_TRUE(fs::exists(storage::sidecar_db_path(mods())));
}

TEST(PackRecords, ForeignStateIsCleared)
{
    struct Case {
        std::optional<std::string> target;
        std::optional<std::string> kept_target;
        std::optional<std::string> image;
        std::optional<std::string> kept_image;
    } cases[] = {
        {"/etc", std::nullopt, "https://x/y.png", "https://x/y.png"},
        {"C:/Games", std::nullopt, "/abs.png", std::nullopt},
        {"\\\\server\\share", std::nullopt, "..\\up.png", std::nullopt},
        {"../up", std::nullopt, "data:image/png;base64,AA", "data:image/png;base64,AA"},
        {"Mods/Here", "Mods/Here", "shots/a.png", "shots/a.png"},
    };
    for (auto const& c : cases) {
        model::SidecarModMetadata record;
        record.enabled = true;
        record.created_dirs = {"x"};
        record.install_target_dir = c.target;
        record.install_path_type = "absolute";
        record.quick_app_path = "run.exe";
        record.image = c.image;
        record.name = "kept";
        clear_foreign_record_state(record);
        EXPECT_EQ(record.install_target_dir, c.kept_target) << *c.target;
        EXPECT_EQ(record.image, c.kept_image) << *c.image;
        EXPECT_EQ(record.enabled, false);
        EXPECT_TRUE(record.created_dirs.empty());
        EXPECT_EQ(record.install_path_type, "relative");
        EXPECT_FALSE(record.quick_app_path);
        EXPECT_EQ(record.name, "kept");
    }
}

}
}
