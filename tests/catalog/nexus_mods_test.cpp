/*
 * Checks the parts of the service's REST interface that list mods, list a mod's files and describe
 * one mod, along with the conversion of descriptions to plain text. Tests call the fetch functions
 * against the shared fixture's scripted server and compare the cards, their order and the request
 * paths. Parsing is strict here: one bad value fails the whole answer, whereas entries that are
 * merely not to be shown are left out. The category labels and the text conversion are tested
 * directly, without a server.
 */
#include "catalog/nexus_mods.h"

#include "catalog_fixture.h"

namespace korvel::catalog {
namespace {

using NexusMods = CatalogTest;

std::vector<std::string> ids(std::vector<model::CatalogFile> const& files)
{
    std::vector<std::string> out;
    for (auto const& file : files)
        out.push_back(file.id);
    return out;
}

TEST_F(NexusMods, TheSortNameChoosesTheList)
{
    struct Row {
        char const* sort;
        char const* target;
    };
    // Just the exact name "new" leads to the latest additions; other spellings and the empty name
    // fall back to the trending list.
    for (auto const& [sort, target] : {Row {"new", "/v1/games/skyrim/mods/latest_added.json"},
             Row {"New", "/v1/games/skyrim/mods/trending.json"}, Row {"latest", "/v1/games/skyrim/mods/trending.json"},
             Row {"", "/v1/games/skyrim/mods/trending.json"}}) {
        m_nexus.clear_requests();
        auto cards = fetch_nexus_mod_lists(m_context, "k", "skyrim", sort);
        ASSERT_TRUE(cards) << cards.error();
        EXPECT_EQ(m_nexus.requests().at(0).target, target) << sort;
    }
}

TEST_F(NexusMods, ListedModsBecomeCardsInTheServicesOrder)
{
    auto cards = fetch_nexus_mod_lists(m_context, "k", "skyrim", "trending");
    ASSERT_TRUE(cards) << cards.error();
    // Unavailable mods, mods without `available` and mod id 0 are not shown.
    ASSERT_EQ(cards->size(), 3u);
    // Comparing the written JSON pins the key names and their order as well as the values,
    // including defaults such as `fileSize` 0.
    EXPECT_EQ(json::write_compact((*cards)[0]),
        R"({"id":"1","source":"nexus","name":"Alpha","owner":"","summary":"First","iconUrl":"https://img.test/1.png",)"
        R"("pageUrl":"https://www.nexus.test/skyrim/mods/1","downloads":5000,"rating":3,"fileSize":0,"version":"1.0",)"
        R"("categories":[],"deprecated":false,"updatedAt":"2023-11-14T22:13:20Z"})");
    auto const& beta = (*cards)[1];
    EXPECT_EQ(beta.id, "5");
    EXPECT_EQ(beta.owner, "Bo");
    EXPECT_EQ(beta.downloads, 12);
    EXPECT_EQ(beta.rating, 7);
    EXPECT_EQ(beta.updated_at, "2023-11-14T22:13:20Z");
    // Values that are lacking become empty strings and do not drop the card.
    auto const& gamma = (*cards)[2];
    EXPECT_EQ(gamma.owner, "");
    EXPECT_EQ(gamma.updated_at, "");
    EXPECT_EQ(gamma.icon_url, "");

    auto latest = fetch_nexus_mod_lists(m_context, "k", "skyrim", "new");
    ASSERT_TRUE(latest) << latest.error();
    ASSERT_EQ(latest->size(), 1u);
    // 2000 is a leap year because 400 divides it, so this date would expose a conversion that
    // treats each century year as a common one.
    EXPECT_EQ(latest->front().updated_at, "2000-02-29T00:00:00Z");
}

TEST_F(NexusMods, OneMalformedModFailsTheWholeList)
{
    // The first mod has no `picture_url` and would pass; an explicit null does not. The error is
    // at column 78, the last letter of that null, and the good first mod is lost with it.
    m_nexus.answer(R"(/v1/games/[^/]+/mods/trending\.json)", 200,
        R"([{"mod_id":1,"available":true},{"mod_id":2,"available":true,"picture_url":null}])");
    auto cards = fetch_nexus_mod_lists(m_context, "k", "skyrim", "");
    EXPECT_EQ(cards ? std::string() : cards.error(),
        "解析 Nexus 数据失败: invalid type: null, expected a string at line 1 column 78");
    // A repeated key is refused even though both values agree.
    m_nexus.answer(R"(/v1/games/[^/]+/mods/trending\.json)", 200, R"([{"mod_id":1,"mod_id":1}])");
    EXPECT_FALSE(fetch_nexus_mod_lists(m_context, "k", "skyrim", ""));
    // The list has to be the top-level array; an object around it is an error, not an empty list.
    m_nexus.answer(R"(/v1/games/[^/]+/mods/trending\.json)", 200, R"({"mods":[]})");
    EXPECT_FALSE(fetch_nexus_mod_lists(m_context, "k", "skyrim", ""));
}

TEST_F(NexusMods, FilesArePrimaryFirstThenNewestFirst)
{
    auto files = fetch_nexus_mod_files(m_context, "k", "skyrim", "7");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/skyrim/mods/7/files.json");
    // Category 6 and file id 0 are not listed; F has no time and goes last.
    EXPECT_EQ(ids(*files), (std::vector<std::string> {"13", "11", "12", "15"}));
    // File 11 is primary as well, so the flag alone does not settle the order, and it stands
    // behind 13. The size is in bytes: 2097152 is 2048 times 1024.
    EXPECT_EQ(json::write_compact((*files)[1]),
        R"({"id":"11","name":"A","version":"1.0","size":2097152,"category":"主文件","isPrimary":true,)"
        R"("uploadedAt":"2023-07-22T04:26:40Z","downloadUrl":""})");
    EXPECT_EQ((*files)[0].category, "可选文件");
    EXPECT_EQ((*files)[2].size, 10240u);
    EXPECT_EQ((*files)[2].category, "其他");
    EXPECT_EQ((*files)[3].category, "旧版本");
    EXPECT_EQ((*files)[3].uploaded_at, "");

    // A negative size is an error rather than 0, and it fails the whole list. Column 35 is the
    // digit of `-1`.
    m_nexus.answer(R"(/v1/games/[^/]+/mods/[^/]+/files\.json)", 200, R"({"files":[{"file_id":1,"size_kb":-1}]})");
    auto negative = fetch_nexus_mod_files(m_context, "k", "skyrim", "7");
    EXPECT_EQ(negative ? std::string() : negative.error(),
        "解析 Nexus 数据失败: invalid value: integer `-1`, expected u64 at line 1 column 35");
}

TEST(NexusFileLabels, EveryCategoryHasItsLabel)
{
    struct Row {
        std::int64_t id;
        char const* label;
    };
    // Numbers without a label of their own, 0 and negative ones included, share 其他. Category 6 is
    // not among the rows because it yields no file at all, as checked below.
    for (auto const& [id, label] : {Row {1, "主文件"}, Row {2, "更新文件"}, Row {3, "可选文件"}, Row {4, "旧版本"},
             Row {5, "杂项"}, Row {0, "其他"}, Row {-1, "其他"}, Row {7, "其他"}, Row {9, "其他"}})
        EXPECT_EQ(nexus_file_category_label(id), label) << id;
    NexusFile removed;
    // The id is set because a file with id 0 would be left out anyway; this way the category alone
    // is the reason.
    removed.file_id = 3;
    removed.category_id = 6;
    EXPECT_EQ(nexus_catalog_file(removed), std::nullopt);
}

// The limit of 4000 counts characters, not bytes: 3999 letters and the two-byte é make 4001 bytes
// and stay whole. One character more, and the first 4000 are kept with an ellipsis behind them.
TEST(NexusDescription, BbCodeAndHtmlBecomePlainText)
{
    struct Row {
        char const* what;
        std::string in;
        std::optional<std::string> out;
    };
    // A code block goes with its content, so nothing is left and the result is `std::nullopt`, not
    // an empty string. An unclosed spoiler swallows the rest of the text. Tag names match without
    // regard to case, runs of blanks shrink to one, and an image leaves its address behind.
    std::vector<Row> const rows {
        {"blank", "  \n ", std::nullopt},
        {"only a code block", "[code]x = 1[/code]", std::nullopt},
        {"an unclosed spoiler keeps what comes before", "Intro [spoiler]the end", "Intro"},
        {"size, bold and an entity", "[SIZE=5]Big[/size] <b>bold</b> &amp; more", "Big bold & more"},
        {"lines and links", "[b]One[/b]<br/>  two   words <p>[url=https://x.test]link[/url]</p>[img]https://i.test/p.png[/img]",
            "One\ntwo words link\nhttps://i.test/p.png"},
        {"exactly 4000 characters stay whole", std::string(3999, 'a') + "\xC3\xA9", std::string(3999, 'a') + "\xC3\xA9"},
        {"4001 characters are cut", std::string(4000, 'b') + "\xC3\xA9", std::string(4000, 'b') + "\xE2\x80\xA6"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(nexus_description_text(row.in), row.out) << row.what;
}

TEST_F(NexusMods, ModInfoIsFourTrimmedTextsWithTheStoredKey)
{
    // No key has been stored yet, so the call ends with the text for that before anything is sent.
    auto missing = fetch_nexus_mod_info(m_context, "skyrim", "7");
    EXPECT_EQ(missing ? std::string() : missing.error(), kMissingNexusKeyText);
    EXPECT_TRUE(m_nexus.requests().empty());

    store_key(" stored ");
    auto info = fetch_nexus_mod_info(m_context, "skyrim", "7");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/skyrim/mods/7.json");
    EXPECT_EQ(m_nexus.requests().at(0).header("apikey"), "stored");
    // A text that is not there is `std::nullopt`; the last one arrives already converted from
    // markup.
    EXPECT_EQ(*info, (NexusModInfo {"Big Mod", std::nullopt, "https://img.test/7.png", "Big bold & more"}));
}

TEST_F(NexusMods, PathPiecesAreEncodedAsSingleSegmentsOrRefused)
{
    auto files = fetch_nexus_mod_files(m_context, "k", "a b", "12?x=1#y");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/a%20b/mods/12%3Fx%3D1%23y/files.json");

    m_nexus.clear_requests();
    struct Row {
        char const* domain;
        char const* mod;
        char const* text;
    };
    // Besides the two dot segments the empty piece is refused, as it would leave two slashes side
    // by side. Its message therefore ends at the colon.
    for (auto const& [domain, mod, text] :
        {Row {"skyrim", "..", "无效的路径参数：.."}, Row {".", "1", "无效的路径参数：."}, Row {"", "1", "无效的路径参数："}}) {
        auto refused = fetch_nexus_mod_files(m_context, "k", domain, mod);
        EXPECT_EQ(refused ? std::string() : refused.error(), text);
    }
    // Checked once after the loop, this covers the three refusals together.
    EXPECT_TRUE(m_nexus.requests().empty());
}

}
}
