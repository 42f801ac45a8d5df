/*
 * Exercises conversions between record types, without files or golden data: package versions
 * become catalog files, tool definitions become JSON for a request, and catalog mods become
 * lowercase search texts. Filtering works on positions: catalog_search_text builds one text per
 * mod, and filter_catalog_mods returns the kept positions, which index the mod list as well as the
 * texts. Both lists must therefore stay in the same order.
 */
#include <gtest/gtest.h>

#include "model/record_conversions.h"

namespace korvel::model {
namespace {

TEST(RecordConversions, ThunderstoreVersionsBecomeOlderFiles)
{
    // Only 2.0.0 is inactive. The two active versions come back in input order, so files[0] is
    // 1.9.0 and files[1] is 1.8.0.
    std::vector<TsVersion> versions {
        {"2.0.0", "A-B-2.0.0", "2024-03-01", "https://x/2", 30, false},
        {"1.9.0", "A-B-1.9.0", "2024-02-01", "https://x/19", 20, true},
        {"1.8.0", "A-B-1.8.0", "2024-01-01", "https://x/18", 10, true},
    };
    auto files = collect_catalog_items(versions);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (CatalogFile {"1.9.0", "A-B-1.9.0", "1.9.0", "历史版本", "2024-02-01", "https://x/19", 20, false}));
    EXPECT_EQ(files[1].id, "1.8.0");
    // With every version inactive, the result is empty.
    for (auto& version : versions)
        version.is_active = false;
    EXPECT_TRUE(collect_catalog_items(versions).empty());
}

TEST(RecordConversions, RequestToolsLeaveWritingToolsOut)
{
    std::vector<AiToolDefinition> definitions;
    for (auto name : {"search_mods", "list_games", "download_workshop_item", "download_nexus_mod_by_id",
             "download_nexus_mod", "toggle_mod", "get_mod", "a", "b", "c", "d"}) {
        // The names are plain char pointers, so they are wrapped in string_view to compare their
        // characters and not their addresses. Four of the eleven names count as writing, which
        // leaves the seven expected below.
        bool writes = std::string_view(name).starts_with("download") || std::string_view(name) == "toggle_mod";
        definitions.push_back({name, "does " + std::string(name), {{"type", "object"}},
            writes ? AiToolAccess::Write : AiToolAccess::Read});
    }
    auto tools = request_tools(definitions);
    ASSERT_EQ(tools.size(), 7u);
    // dump writes object keys alphabetically, hence function before type. The strict member is
    // added by the conversion; the definitions do not contain it.
    EXPECT_EQ(tools[0].dump(),
        R"({"function":{"description":"does search_mods","name":"search_mods","parameters":{"type":"object"},)"
        R"("strict":true},"type":"function"})");
    for (auto const& tool : tools)
        EXPECT_EQ(tool["function"]["strict"], true);
}

TEST(RecordConversions, KeywordFilterOverNameSummaryOwner)
{
    auto mod = [](std::string name, std::string summary, std::string owner) {
        CatalogMod m;
        m.name = std::move(name);
        m.summary = std::move(summary);
        m.owner = std::move(owner);
        return m;
    };
    // The Greek name makes sure lowercasing goes beyond ASCII: the keyword "μεγα" has to find
    // "ΜΕΓΑ".
    std::vector<CatalogMod> mods {mod("ModPack", "big", "me"), mod("Other", "thing", "you"), mod("ΜΕΓΑ", "x", "y")};
    std::vector<std::string> texts;
    for (auto const& m : mods)
        texts.push_back(catalog_search_text(m));
    EXPECT_EQ(texts[0], "modpack big me");
    // The order given is kept, and only its positions are looked at.
    std::vector<std::size_t> order {2, 1, 0};
    // Turns kept positions back into names, so the expected lists below show both the selection
    // and its order.
    auto names = [&](std::vector<std::size_t> const& kept) {
        std::vector<std::string> out;
        for (auto position : kept)
            out.push_back(mods[position].name);
        return out;
    };
    EXPECT_EQ(names(filter_catalog_mods(texts, order, "mod")), (std::vector<std::string> {"ModPack"}));
    // "pack big" takes the end of the name and the summary from "modpack big me", so a match may
    // reach over the space between fields.
    EXPECT_EQ(names(filter_catalog_mods(texts, order, "pack big")), (std::vector<std::string> {"ModPack"}));
    EXPECT_EQ(names(filter_catalog_mods(texts, order, "μεγα")), (std::vector<std::string> {"ΜΕΓΑ"}));
    // An empty keyword keeps all three mods, in the given order 2, 1, 0.
    EXPECT_EQ(names(filter_catalog_mods(texts, order, "")), (std::vector<std::string> {"ΜΕΓΑ", "Other", "ModPack"}));
    // The matching mod is at position 2, which {0, 1} does not offer, so nothing is kept.
    EXPECT_EQ(names(filter_catalog_mods(texts, {0, 1}, "μεγα")), (std::vector<std::string> {}));
}

}
}
