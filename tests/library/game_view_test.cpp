#include "library/game_view.h"

#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "games/game_view.h"
#include "storage/game_fixture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

class ModDetailsView : public storage::test_support::GameFixture {
protected:
    void record(fs::path const& mods_dir, std::string const& key, std::optional<std::uint32_t> sequence)
    {
        write(mods_dir / key, "mod");
        model::SidecarModMetadata r;
        r.sequence = sequence;
        ASSERT_TRUE(storage::validate_sidecar_path(mods_dir / "metadata" / (key + ".json"), r).has_value());
    }
    // The mod list's deep listing is not built yet; unless a test hands in
    // its own, folders with entries list as empty.
    static Result<std::vector<model::ModListEntry>> no_entries(
        fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
    {
        return std::vector<model::ModListEntry> {};
    }
    model::GameView view(model::UserGame const& g, ModEntryLister const& lister = no_entries)
    {
        auto v = library::build_game_view(m_context, g, lister);
        EXPECT_TRUE(v.has_value()) << v.error();
        return v.value_or(model::GameView {});
    }
    model::GameView plain_view(model::UserGame const& g) { return games::build_game_view(m_context, g); }
};

TEST_F(ModDetailsView, LoadOrderBySequenceThenKeyElseTheStoredOrder)
{
    auto g = game("g");
    g.mods_dir = mods("g").string();
    g.mod_order = {"x", "y", "x"};
    record(mods("g"), "b", 2);
    record(mods("g"), "a", 2);
    record(mods("g"), "c", 1);
    record(mods("g"), "d", std::nullopt);
    EXPECT_EQ(view(g).load_order, (std::vector<std::string> {"c", "a", "b"}));
    EXPECT_EQ(plain_view(g).load_order, g.mod_order);

    auto plain = game("plain");
    plain.mods_dir = mods("plain").string();
    plain.mod_order = {"x", "y", "x"};
    record(mods("plain"), "d", std::nullopt);
    EXPECT_EQ(view(plain).load_order, plain.mod_order);
}

TEST_F(ModDetailsView, UpdateCheckSummaryOnlyWithModDetails)
{
    auto g = game("g");
    g.mods_dir = mods("g").string();
    write(mods("g") / "misc/Update.json",
        R"({"hasDetected":true,"checkedCount":4,"totalCount":5,"detectionCompletedTime":"t","updateResults":[1,{},"x"]})");
    auto summary = view(g).update_detection;
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(*summary, (model::UpdateDetectionSummary {true, 4, 5, 3, "t"}));
    EXPECT_EQ(plain_view(g).update_detection, std::nullopt);

    write(mods("g") / "misc/Update.json", "{\"hasDetected\": tru");
    auto broken = library::build_game_view(m_context, g, no_entries);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
    EXPECT_TRUE(!plain_view(g).update_detection.has_value());
}

TEST_F(ModDetailsView, ModListIsTheDeepListingOfTheFolder)
{
    auto g = game("g");
    g.mods_dir = mods("g").string();
    EXPECT_TRUE(view(g, list_mod_entries).mods.empty()); // folder missing

    fs::create_directories(mods("g") / "orders");
    write(mods("g") / ".hidden", "x");
    EXPECT_TRUE(view(g, list_mod_entries).mods.empty()); // the database and the manager's own folders only

    record(mods("g"), "a", 1);
    auto real = library::build_game_view(m_context, g);
    ASSERT_TRUE(real.has_value()) << real.error();
    ASSERT_EQ(real->mods.size(), 1u);
    EXPECT_EQ(real->mods[0].file_name, "a");
    EXPECT_EQ(real->mods[0].load_order_index, 0u);

    std::vector<std::string> seen_order;
    std::vector<std::string> seen_keys;
    auto const lister = [&](fs::path const& dir, std::vector<std::string> const& order, storage::SidecarMap const& records) {
        seen_order = order;
        for (auto const& [key, r] : records)
            seen_keys.push_back(key);
        model::ModListEntry entry;
        entry.file_name = "a";
        entry.path = (dir / "a").string();
        return Result<std::vector<model::ModListEntry>>(std::vector {entry});
    };
    auto listed = view(g, lister);
    ASSERT_EQ(listed.mods.size(), 1u);
    EXPECT_EQ(listed.mods[0].path, (mods("g") / "a").string());
    EXPECT_EQ(seen_order, std::vector<std::string> {"a"});
    EXPECT_EQ(seen_keys, std::vector<std::string> {"a"});
    EXPECT_TRUE(plain_view(g).mods.empty());

    auto const failing = [](fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&) {
        return Result<std::vector<model::ModListEntry>>(fail_text("Permission denied (os error 13)"));
    };
    EXPECT_EQ(library::build_game_view(m_context, g, failing).error(), "Permission denied (os error 13)");
}

TEST_F(ModDetailsView, LookupByExactId)
{
    auto first = game("g");
    first.name = "First";
    auto second = game("g");
    second.name = "Second";
    ASSERT_TRUE(storage::save_user_games(m_context, {first, second}).has_value());
    EXPECT_EQ(load_game_view(m_context, "g").value().name, "First");
    for (auto id : {"G", " g", "g ", ""})
        EXPECT_EQ(load_game_view(m_context, id).error(), "未找到对应的游戏。") << id;
}

TEST_F(ModDetailsView, LookupFailsWithTheRegistryTextAndOnABrokenUpdateFile)
{
    write(app_data() / storage::kUserGamesFile, "{\"games\": [}");
    auto broken = load_game_view(m_context, "g");
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();

    auto g = game("g");
    g.mods_dir = mods("g").string();
    auto plain = game("plain");
    ASSERT_TRUE(storage::save_user_games(m_context, {g, plain}).has_value());
    write(mods("g") / "misc/Update.json", "not json");
    EXPECT_FALSE(load_game_view(m_context, "g").has_value());
    EXPECT_TRUE(games::load_game_view_basic(m_context, "g").has_value());

    auto no_mods = load_game_view(m_context, "plain");
    ASSERT_TRUE(no_mods.has_value()) << no_mods.error();
    EXPECT_TRUE(no_mods->mods.empty());
    EXPECT_EQ(no_mods->update_detection, std::nullopt);
}

}
}
