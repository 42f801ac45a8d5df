#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "library/mod_profile_store.h"
#include "storage/game_fixture.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"
#include "support/manual_clock.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSaveTime = 1'765'770'000;

// Read in binary so that the comparison is byte for byte, line endings included. If the file can't
// be opened the result is an empty string.
std::string read_golden_profile()
{
    std::ifstream in(fs::path(KORVEL_SOURCE_DIR) / "tests/data/model/mod-profile.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File times use file_clock, whose epoch need not be that of system_clock, so the Unix seconds
// have to be converted.
void set_store_time(fs::path const& path, std::int64_t unix_seconds)
{
    auto const system = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

// The game "Skyrim" with two mods shown by a stand-in mod list, a clock at a
// fixed save time, and a game without a mods folder.
class ModProfileStore : public storage::test_support::GameFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before its context and folders are used.
        GameFixture::SetUp();
        auto g = game("g");
        g.name = "Skyrim";
        g.mods_dir = mods("g").string();
        ASSERT_TRUE(storage::save_user_games(m_context, {g, game("bare")}));
        // These writes also create the mods folder, without which a save is refused.
        write(mods("g") / "SkyUI/a.esp", "x");
        write(mods("g") / "Patch.esp", "x");
        m_context.machine.clock = &m_clock;
    }

    // Reads m_entries at the time of the call, so a test can change the vector between two saves.
    ModEntryLister lister()
    {
        return [this](fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&) {
            return Result<std::vector<model::ModListEntry>>(m_entries);
        };
    }
    static model::ModListEntry entry(std::string file_name, std::string name, bool enabled, std::optional<std::string> qv)
    {
        model::ModListEntry e;
        e.id = e.file_name = std::move(file_name);
        e.name = std::move(name);
        e.enabled = enabled;
        e.qv_uuid = std::move(qv);
        return e;
    }

    Result<model::ModProfileSummary> save(std::optional<std::string> name, std::vector<std::string> order = {"SkyUI", "Patch.esp"})
    {
        return save_mod_profile(m_context, "g", name, order, lister());
    }
    // With the error code a missing orders folder gives an empty list instead of throwing. The
    // names are sorted because directory iteration has no fixed order.
    std::vector<std::string> profile_files() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto const& e : fs::directory_iterator(mods("g") / "orders", ec))
            names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    fs::path orders(std::string const& name) const { return mods("g") / "orders" / name; }

    test::ManualClock m_clock {test::ManualClock::WallTime(std::chrono::seconds(kSaveTime))};
    std::vector<model::ModListEntry> m_entries {
        entry("SkyUI", "SkyUI", true, "5f0c-11"), entry("Patch.esp", "Old \"Patch\"", false, std::nullopt)};
};

TEST_F(ModProfileStore, SaveWritesTheGoldenFileAndAppliesTheOrder)
{
    auto saved = save("  我的方案 ");
    ASSERT_TRUE(saved) << saved.error();
    auto const path = orders("1765770000-我的方案.json");
    EXPECT_EQ(m_tree.read(path.string()), read_golden_profile());
    EXPECT_EQ(saved->id, "1765770000-我的方案.json");
    EXPECT_EQ(saved->name, "我的方案");
    EXPECT_EQ(saved->path, path.string());
    EXPECT_EQ(saved->mod_count, 2u);
    EXPECT_EQ(saved->enabled_count, 1u);

    // A save does more than write the profile: it also stores the order as the game's current one.
    auto games = storage::load_user_games(m_context);
    ASSERT_TRUE(games);
    EXPECT_EQ((*games)[0].mod_order, (std::vector<std::string> {"SkyUI", "Patch.esp"}));
    EXPECT_EQ(profile_files(), std::vector<std::string> {"1765770000-我的方案.json"});
}

TEST_F(ModProfileStore, NamesAndFileNamesOfSaves)
{
    struct Case {
        std::optional<std::string> sent;
        std::string stored;
        std::string file;
    } const cases[] = {
        {std::nullopt, "Skyrim_MOD方案_1765770000", "1765770000-Skyrim_MOD方案_1765770000.json"},
        {"   ", "Skyrim_MOD方案_1765770001", "1765770001-Skyrim_MOD方案_1765770001.json"},
        {"a/b", "a/b", "1765770002-mod-profile.json"},
        {"list.json", "list.json", "1765770003-list.json"},
    };
    // Without a usable name one is made from the game name and the time, so the time appears twice
    // in the file name. "a/b" can't be a file name and falls back to mod-profile, while the stored
    // name keeps its slash. "list.json" gets no second extension.
    for (auto const& c : cases) {
        auto saved = save(c.sent);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->name, c.stored);
        EXPECT_EQ(saved->id, c.file);
        EXPECT_EQ(read_mod_order_file_at(orders(c.file))->name, c.stored);
        // Each save gets a second of its own, matching the prefixes 1765770000 to 1765770003
        // above.
        m_clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(ModProfileStore, NamesThatShareAStemInOneSecondGetFilesOfTheirOwn)
{
    auto first = save("a/b");
    // The clock has not moved and both names fall back to the same stem, so the second file needs
    // the " (2)" to avoid overwriting the first.
    auto second = save("c:d", {"Patch.esp", "SkyUI"});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, "1765770000-mod-profile.json");
    EXPECT_EQ(second->id, "1765770000-mod-profile (2).json");
    EXPECT_EQ(read_mod_order_file_at(orders(first->id))->name, "a/b");
    EXPECT_EQ(read_mod_order_file_at(orders(second->id))->name, "c:d");
    auto listed = list_mod_profiles(m_context, "g");
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (auto const& summary : *listed)
        names.push_back(summary.name);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string> {"a/b", "c:d"}));
}

TEST_F(ModProfileStore, ASaveReplacesItsNamesakeOnlyOnceItIsWritten)
{
    ASSERT_TRUE(save("p"));
    // These three neighbours must survive the save: another name, a file that can't be parsed, and
    // a backup that holds the same name but has a different extension.
    write(orders("other.json"), R"({"name":"q"})");
    write(orders("broken.json"), R"({"name":)");
    write(orders("p.json.bak"), R"({"name":"p"})");

    // The new file cannot be written: the old one stays.
    m_clock.advance(std::chrono::seconds(1));
    // This creates a folder at the path of the temporary file, so the save at second 1765770001
    // can't write there and fails.
    write(orders("1765770001-p.json.tmp/x"), "");
    ASSERT_FALSE(save(" p "));
    EXPECT_TRUE(fs::exists(orders("1765770000-p.json")));

    m_clock.advance(std::chrono::seconds(1));
    // The requested order still names Patch.esp, but the lister no longer shows it, so the profile
    // holds one mod.
    m_entries.pop_back();
    auto saved = save(" p ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(profile_files(), (std::vector<std::string> {"1765770001-p.json.tmp", "1765770002-p.json", "broken.json", "other.json", "p.json.bak"}));
    EXPECT_EQ(saved->mod_count, 1u);
}

TEST_F(ModProfileStore, SaveNeedsAModsFolderOnDisk)
{
    EXPECT_EQ(save_mod_profile(m_context, "bare", "p", {}, lister()).error(), "当前游戏还没有配置模组目录。");
    EXPECT_EQ(save_mod_profile(m_context, "nope", "p", {}, lister()).error(), "未找到对应的游戏。");
    // A folder that is configured but gone from disk has a message of its own.
    fs::remove_all(mods("g"));
    EXPECT_EQ(save("p").error(), "模组目录不存在。");
}

TEST_F(ModProfileStore, ListShowsReadableProfilesNewestFirst)
{
    // Unlike a save, listing treats a game without a mods folder, or without an orders folder, as
    // having no profiles.
    EXPECT_TRUE(list_mod_profiles(m_context, "bare")->empty());
    EXPECT_TRUE(list_mod_profiles(m_context, "g")->empty());

    struct File {
        std::string name;
        std::string content;
        std::int64_t time;
    } const files[] = {
        {"a.JSON", R"({"name":"A","modOrder":[{"name":"m","enabled":true,"index":0}]})", 100},
        {"blank.json", R"({"name":" "})", 300},
        {"a.json.bak", R"({"name":"bak"})", 400},
        {"noname.json", R"({"modOrder":[]})", 500},
        {"legacy.json", R"({"name":"L","version":"1.0","modOrder":[{"QVUUID":"u","name":"m","enabled":false,"index":0}]})", 200},
    };
    // The time is set after writing, which would otherwise reset it. Newest first gives 300, 200,
    // 100. The backup at 400 and the nameless file at 500 would lead the list if they were not
    // skipped.
    for (auto const& f : files) {
        write(orders(f.name), f.content);
        set_store_time(orders(f.name), f.time);
    }
    // Neither a folder named like a profile nor an empty prefixed folder beside the existing
    // orders may add anything.
    fs::create_directories(orders("folder.json"));
    fs::create_directories(mods("g") / "0001_orders");

    auto listed = list_mod_profiles(m_context, "g");
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    for (auto const& s : *listed)
        names.push_back(s.name + "/" + std::to_string(s.mod_count) + "/" + std::to_string(s.enabled_count));
    EXPECT_EQ(names, (std::vector<std::string> {"blank/0/0", "L/1/0", "A/1/1"}));
}

TEST_F(ModProfileStore, ListRepairsAPrefixedOrdersFolderAndOtherwiseNeverWaitsForTheGame)
{
    // With no plain orders folder present, the listing renames the prefixed one, so the returned
    // path already points to its new place.
    write(mods("g") / "0002_orders/p.json", R"({"name":"p"})");
    auto listed = list_mod_profiles(m_context, "g");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].path, orders("p.json").string());
    EXPECT_FALSE(fs::exists(mods("g") / "0002_orders"));

    // held signals that the other thread has the game's write lock, and release keeps it there
    // until the listing has had its chance to answer.
    std::latch held(1);
    std::latch release(1);
    std::thread holder([&] {
        (void)storage::with_game_write_lock("g", "save_mod_profile", [&]() -> Result<void> {
            held.count_down();
            release.wait();
            return {};
        });
    });
    held.wait();
    auto during = std::async(std::launch::async, [&] { return list_mod_profiles(m_context, "g"); });
    // The wait is limited and the lock is released before get(), so a listing that did wait for
    // the lock would fail the check below instead of hanging the test.
    bool const answered = during.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.count_down();
    holder.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(during.get()->size(), 1u);
}

TEST_F(ModProfileStore, DeleteFindsAProfileByFileNameOrStoredName)
{
    write(orders("1-first.json"), R"({"name":"first"})");
    write(orders("2-second.json"), R"({"name":"second"})");
    write(orders("3-third.json"), R"({"name":" 第三 "})");
    // The ids are a full file name, one without its extension, and a stored name, which matches
    // although the file holds it with spaces around it.
    struct Case {
        std::string id;
        std::string removed;
    } const cases[] = {{"1-first.json", "1-first.json"}, {"2-second", "2-second.json"}, {"第三", "3-third.json"}};
    for (auto const& c : cases) {
        auto deleted = delete_mod_profile(m_context, "g", c.id, lister());
        ASSERT_TRUE(deleted) << c.id << ": " << deleted.error();
        EXPECT_EQ(*deleted, (model::MessageResult {"配置方案已删除。", orders(c.removed).string()}));
        EXPECT_FALSE(fs::exists(orders(c.removed)));
    }
    // The only profile with this name went in the first case above.
    EXPECT_EQ(delete_mod_profile(m_context, "g", "first", lister()).error(), "配置方案不存在。");
    EXPECT_EQ(delete_mod_profile(m_context, "bare", "x", lister()).error(), "当前游戏还没有配置模组目录。");
}

TEST_F(ModProfileStore, DeleteRefusesIdsThatAreNoSingleName)
{
    write(mods("g") / "victim.json", R"({"name":"v"})");
    write(orders("keep.json"), R"({"name":"keep"})");
    // "x..y" shows that two dots in a row are refused even inside a single name. The last id needs
    // its explicit length, or the string would end before the NUL byte.
    for (auto const& id : std::vector<std::string> {"../victim.json", "..", "a/b", "a\\b", "C:keep", "x..y", ".", "", std::string("k\0", 2)}) {
        EXPECT_EQ(delete_mod_profile(m_context, "g", id, lister()).error(), "无效的方案ID。") << id;
        EXPECT_EQ(check_profile_id(id).error(), "无效的方案ID。") << id;
    }
    // Refused ids must leave files untouched, both outside the orders folder and in it.
    EXPECT_TRUE(fs::exists(mods("g") / "victim.json"));
    EXPECT_TRUE(fs::exists(orders("keep.json")));
    EXPECT_TRUE(check_profile_id("1700000000-我的 方案.json"));
}

}
}
