/*
 * Checks that a new mod order reaches two places: the registry's order list and the sequence
 * numbers in the mod records. The tests pass a lister to reorder_mods, which supplies the entries
 * for the returned view and also gives one test a moment to write in between. Afterwards order and
 * numbers are read back from storage. A failed number write must leave the registry's order alone,
 * and a save for one game must keep another game's changes.
 */
#include <gtest/gtest.h>

#include "library/mod_reorder.h"
#include "storage/game_fixture.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// A registry with the game "g" (mods folder with records a, b and x) and a
// second game that other writers change meanwhile.
class ModReorder : public storage::test_support::GameFixture {
protected:
    // Starts with order "old" and sequence 9 in all three records. Neither value comes out of the
    // orders sent, so finding one afterwards shows that a store was left alone.
    void SetUp() override
    {
        GameFixture::SetUp();
        auto g = game("g");
        g.mods_dir = mods("g").string();
        g.mod_order = {"old"};
        ASSERT_TRUE(storage::save_user_games(m_context, {g, game("other")}));
        for (auto const* key : {"a", "b", "x"}) {
            write(mods("g") / key, "mod");
            model::SidecarModMetadata r;
            r.sequence = 9;
            // The 9 is read back by sequences() through load_all_sidecars, so this call has to put
            // the record where that reader finds it.
            ASSERT_TRUE(storage::validate_sidecar_path(mods("g") / "metadata" / (std::string(key) + ".json"), r));
        }
    }

    // A lister that finds nothing, for tests that look at the stored order and not at the entries
    // of the view.
    static Result<std::vector<model::ModListEntry>> no_entries(
        fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
    {
        return std::vector<model::ModListEntry> {};
    }

    std::map<std::string, std::optional<std::uint32_t>> sequences()
    {
        std::map<std::string, std::optional<std::uint32_t>> out;
        auto records = storage::load_all_sidecars(mods("g"), "g");
        EXPECT_TRUE(records) << records.error();
        for (auto const& [key, r] : records.value_or(storage::SidecarMap {}))
            out[key] = r.sequence;
        return out;
    }

    // The marker keeps an unknown game apart from a game whose order is empty.
    std::vector<std::string> stored_order(std::string const& id)
    {
        auto games = storage::load_user_games(m_context);
        EXPECT_TRUE(games);
        for (auto const& g : games.value_or(std::vector<model::UserGame> {}))
            if (g.id == id)
                return g.mod_order;
        return {"<missing>"};
    }
};

TEST_F(ModReorder, TheOrderGoesToTheRegistryAndTheSequenceNumbers)
{
    using Seq = std::map<std::string, std::optional<std::uint32_t>>;
    // The cases build on one another. Sending b, a, b, a blank and "orders" stores b, a and
    // numbers them 1 and 2. "ghost" has no record but keeps its place, so a gets 2 again and b
    // keeps 1. "x.disabled" numbers the record "x" 1, although b still has 1 too: mods that are
    // not sent keep their numbers.
    struct Case {
        std::vector<std::string> sent;
        std::vector<std::string> stored;
        Seq sequences;
    } const cases[] = {
        {{}, {}, {{"a", 9}, {"b", 9}, {"x", 9}}},
        {{"b", "a", "b", " ", "orders"}, {"b", "a"}, {{"a", 2}, {"b", 1}, {"x", 9}}},
        {{"ghost", "a"}, {"ghost", "a"}, {{"a", 2}, {"b", 1}, {"x", 9}}},
        {{"x.disabled", "0001_metadata", "misc.disabled"}, {"x.disabled"}, {{"a", 2}, {"b", 1}, {"x", 1}}},
    };
    for (auto const& c : cases) {
        auto view = reorder_mods(m_context, "g", c.sent, no_entries);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(view->id, "g");
        EXPECT_EQ(stored_order("g"), c.stored);
        EXPECT_EQ(sequences(), c.sequences) << c.stored.size();
    }
    EXPECT_EQ(reorder_mods(m_context, "nope", {"a"}, no_entries).error(), "未找到对应的游戏。");
}

TEST_F(ModReorder, ChangesToOtherGamesMeanwhileStand)
{
    // The lister runs after the registry was read for the view: a writer of
    // another game at that moment must not be undone by this one's save.
    auto const lister = [&](fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&) {
        EXPECT_TRUE(storage::update_user_games(m_context, [](std::vector<model::UserGame>& games) -> Result<void> {
            // The second game is "other", by the order in which SetUp saved them.
            games[1].notes = "changed meanwhile";
            return {};
        }));
        return Result<std::vector<model::ModListEntry>>(std::vector<model::ModListEntry> {});
    };
    ASSERT_TRUE(reorder_mods(m_context, "g", {"b"}, lister));
    auto games = storage::load_user_games(m_context);
    ASSERT_TRUE(games);
    EXPECT_EQ((*games)[1].notes, "changed meanwhile");
    EXPECT_EQ((*games)[0].mod_order, std::vector<std::string> {"b"});
}

TEST_F(ModReorder, AGameWithoutModsFolderKeepsTheOrderInTheRegistryOnly)
{
    // No folder means no records to number, so the order goes to the registry and the view as it
    // was sent.
    auto view = reorder_mods(m_context, "other", {"z", "y"}, no_entries);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->load_order, (std::vector<std::string> {"z", "y"}));
    EXPECT_EQ(stored_order("other"), (std::vector<std::string> {"z", "y"}));
}

TEST_F(ModReorder, AFailedSequenceWriteLeavesTheRegistry)
{
    // A name with blanks at its ends names no row the same way twice.
    auto failed = reorder_mods(m_context, "g", {"a", " b"}, no_entries);
    ASSERT_FALSE(failed);
    EXPECT_EQ(stored_order("g"), std::vector<std::string> {"old"});
    // "a" comes before the bad name and would have got 1; its 9 shows that no number is kept from
    // a failed call.
    EXPECT_EQ(sequences()["a"], 9u);
}

}
}
