/*
 * Pins the JSON keys of the catalog records, including the one key that is left out when it has no
 * value, and checks the arithmetic that tells whether a page has another after it.
 */
#include "model/catalog_records.h"

#include <gtest/gtest.h>

namespace korvel::model {
namespace {

TEST(CatalogRecords, EveryKeyIsWrittenInOrderAndNothingAsNull)
{
    CatalogMod bare;
    bare.id = "42";
    bare.source = "nexus";
    bare.name = "N";
    EXPECT_EQ(json::write_compact(bare),
        R"({"id":"42","source":"nexus","name":"N","owner":"","summary":"","iconUrl":"","pageUrl":"","downloads":0,)"
        R"("rating":0,"fileSize":0,"version":"","categories":[],"deprecated":false,"updatedAt":""})");

    // The initializer follows the struct's field order, which is not the order of the keys: the
    // size comes seventh here but is written fourth.
    CatalogFile file {"7", "Main", "1.0", "主文件", "2023-11-14T22:13:20Z", "", 2097152, true};
    EXPECT_EQ(json::write_compact(file),
        R"({"id":"7","name":"Main","version":"1.0","size":2097152,"category":"主文件","isPrimary":true,)"
        R"("uploadedAt":"2023-11-14T22:13:20Z","downloadUrl":""})");

    CatalogPage page;
    page.mods.push_back(bare);
    page.total = 120;
    page.offset = 100;
    page.engine = "graphql";
    auto text = json::write_compact(page);
    EXPECT_TRUE(text.starts_with(R"({"mods":[{"id":"42",)")) << text;
    EXPECT_TRUE(text.ends_with(R"(}],"total":120,"offset":100,"hasMore":false,"engine":"graphql"})")) << text;

    EXPECT_EQ(json::write_compact(NexusKeyCheck {true, 9, "u", false}),
        R"({"valid":true,"userId":9,"userName":"u","isPremium":false})");
}

TEST(CatalogRecords, AGameWithoutACountHasNoModsKey)
{
    EXPECT_EQ(json::write_compact(CatalogGame {"skyrim", "Skyrim", std::nullopt}), R"({"domain":"skyrim","name":"Skyrim"})");
    // Zero is a known count and keeps its key; only a count without a value drops it.
    EXPECT_EQ(json::write_compact(CatalogGame {"skyrim", "Skyrim", 0}), R"({"domain":"skyrim","name":"Skyrim","mods":0})");
    auto read = json::read_text<CatalogGame>(R"({"domain":"d","name":"n","mods":3})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->mods, 3);
}

TEST(CatalogRecords, APageHasMoreWhileOffsetAndSizeStayBelowTheTotal)
{
    struct Case {
        std::uint64_t offset, size, total;
        bool more;
    };
    // An offset of 99 with 20 mods ends at 119, below 120, so there is more; 100 ends exactly at
    // the total, so there is not. In the last row a plain 64-bit sum would wrap round to 18 and
    // wrongly seem to be below the total.
    for (auto const& c : {Case {100, 20, 120, false}, Case {99, 20, 120, true}, Case {0, 20, 0, false},
             Case {200, 20, 120, false}, Case {UINT64_MAX - 1, 20, UINT64_MAX, false}})
        EXPECT_EQ(catalog_page_has_more(c.offset, c.size, c.total), c.more) << c.offset << " " << c.size << " " << c.total;
}

}
}
