/*
 * Checks the two readers of nxm addresses, the recogniser of Nexus mod pages and the percent
 * decoder. parse_nxm_url keeps the pieces as they were written, case and escapes included, while
 * read_nxm_deep_link lowercases the game, takes the path words in any case and decodes the key.
 * The table tests send their rows through one function and print the row's input on a mismatch. No
 * state is shared, so the tests run in any order.
 */
#include "browse/nxm_links.h"

#include <gtest/gtest.h>

namespace korvel::browse {
namespace {

TEST(NxmLinks, TheLinkTextIsSplitByItsOwnPieces)
{
    struct Row {
        char const* text;
        char const* answer; // the NxmLink's JSON, or the error text
    };
    // Path words match by exact case and a later pair replaces an earlier one, so mods/1/mods/2
    // gives mod 2. An empty segment gives an empty id, a missing one null. The first key parameter
    // wins even when it is empty.
    for (auto const& row : {
             Row {"  nxm://somegame/mods/12/files/34 \u3000", R"({"gameDomain":"somegame","modId":"12","fileId":"34","userKey":null})"},
             Row {"nxm://somegame/mods/12/files/34?key=a%2Bb&expires=9", R"({"gameDomain":"somegame","modId":"12","fileId":"34","userKey":"a%2Bb"})"},
             Row {"nxm://somegame/mods/12/files/34?expires=9&key=&key=x", R"({"gameDomain":"somegame","modId":"12","fileId":"34","userKey":""})"},
             Row {"nxm://somegame/mods/12/files/34?Key=x&akey=y", R"({"gameDomain":"somegame","modId":"12","fileId":"34","userKey":null})"},
             Row {"nxm://SomeGame/Mods/12/files/34", R"({"gameDomain":"SomeGame","modId":null,"fileId":"34","userKey":null})"},
             Row {"nxm://somegame/mod/12/file/34", R"({"gameDomain":"somegame","modId":"12","fileId":"34","userKey":null})"},
             Row {"nxm://somegame/mods/1/mods/2", R"({"gameDomain":"somegame","modId":"2","fileId":null,"userKey":null})"},
             Row {"nxm://somegame/mods//files/", R"({"gameDomain":"somegame","modId":"","fileId":"","userKey":null})"},
             Row {"nxm://somegame/files", R"({"gameDomain":"somegame","modId":null,"fileId":null,"userKey":null})"},
             Row {"nxm://somegame", R"({"gameDomain":"somegame","modId":null,"fileId":null,"userKey":null})"},
             Row {"NXM://somegame/mods/12", "不是有效的 NXM 链接"},
             Row {"nxm:/", "不是有效的 NXM 链接"},
             Row {"https://somegame/mods/12", "不是有效的 NXM 链接"},
             Row {"nxm:///mods/12", "NXM 链接缺少游戏域名"},
             Row {"nxm://?key=1", "NXM 链接缺少游戏域名"},
         }) {
        auto parsed = parse_nxm_url(row.text);
        // A success is compared as JSON and a failure by its message, so one column serves both
        // outcomes.
        EXPECT_EQ(parsed ? json::write_compact(*parsed) : parsed.error(), row.answer) << row.text;
    }
}

TEST(NxmLinks, AHandedOverLinkIsReadAsABrowserReadsIt)
{
    auto link = read_nxm_deep_link("nxm://SomeGame/Mods/12/FILES/34?key=a%2Bb+c&expires=1&expires=2&Key=no");
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->game_domain, "somegame");
    EXPECT_EQ(link->mod_id, "12");
    EXPECT_EQ(link->file_id, "34");
    // The query is form-decoded: %2B becomes a plus and the bare plus becomes a space.
    EXPECT_EQ(link->key, "a+b c");
    // The last expires wins here, 2 over 1, while the differently cased Key does not replace key.
    EXPECT_EQ(link->expires, "2");

    auto singular = read_nxm_deep_link("nxm://g/mod/12/file/34");
    ASSERT_TRUE(singular);
    EXPECT_EQ(singular->mod_id, "12");
    EXPECT_EQ(singular->file_id, "34");
    auto later = read_nxm_deep_link("nxm://g/mods/1/mods/2/files");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->mod_id, "2");
    EXPECT_EQ(later->file_id, std::nullopt);

    // Hostile ids stay one segment each or are refused outright.
    auto encoded = read_nxm_deep_link("nxm://g/mods/1%3Fx=1/files/2%2F3");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->mod_id, "1%3Fx=1");
    EXPECT_EQ(encoded->file_id, "2%2F3");
    // The two dots take back the mods segment before them, so /files/2 remains and no mod id is
    // found.
    auto dotted = read_nxm_deep_link("nxm://g/mods/../files/2");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->mod_id, std::nullopt);
    EXPECT_FALSE(read_nxm_deep_link("nxm://g/mods/%2e%2e/files/2"));
    EXPECT_FALSE(read_nxm_deep_link("nxm://g\\mods/1/files/2"));
}

TEST(NxmLinks, ModPagesOfTheSiteGiveTheirGameAndMod)
{
    struct Row {
        char const* text;
        std::optional<NexusModPage> page;
    };
    // mods has to come second, straight after the game, with an all-digit id behind it; a later
    // mods/13 does not rescue 12a.
    for (auto const& row : {
             Row {" https://www.NexusMods.com/SkyrimSE/mods/266?tab=files ", NexusModPage {"skyrimse", "266"}},
             Row {"https://www.nexusmods.com/skyrimse/mods/266#x", NexusModPage {"skyrimse", "266"}},
             Row {"https://www.nexusmods.com//skyrimse//mods//266/", NexusModPage {"skyrimse", "266"}},
             Row {"https://www.nexusmods.com/skyrimse/mods/abc", std::nullopt},
             Row {"https://www.nexusmods.com/games/mods/266", std::nullopt},
             Row {"https://www.nexusmods.com/skyrimse/mods", std::nullopt},
             Row {"https://www.nexusmods.com/mods/266", std::nullopt},
             Row {"https://www.nexusmods.com/skyrimse/mods/12a/mods/13", std::nullopt},
             Row {"https://example.test/skyrimse/mods/266", std::nullopt},
             Row {"https://www.nexusmods.com/a/b/nexusmods.com/c/mods/5", std::nullopt},
             Row {"   ", std::nullopt},
         }) {
        EXPECT_EQ(parse_nexus_mod_page_url(row.text), row.page) << row.text;
    }
    // The second argument names the accepted host, and port 9 plays no part in the match.
    EXPECT_EQ(parse_nexus_mod_page_url("https://127.0.0.1:9/skyrim/mods/7", "127.0.0.1"), (NexusModPage {"skyrim", "7"}));
}

TEST(NxmLinks, PercentEscapesAreDecodedWhereTheyAreWhole)
{
    struct Row {
        char const* text;
        char const* decoded;
    };
    // A percent sign without two hex digits stays as text, so %%41 keeps the first sign and
    // decodes the rest to A. A byte that is not valid UTF-8 becomes U+FFFD.
    for (auto const& row : {
             Row {"%41%62", "Ab"},
             Row {"%zz", "%zz"},
             Row {"a%4", "a%4"},
             Row {"%", "%"},
             Row {"a+b", "a+b"},
             Row {"%FF", "\uFFFD"},
             Row {"%e4%b8%ad", "中"},
             Row {"%%41", "%A"},
         }) {
        EXPECT_EQ(percent_decode_lossy(row.text), row.decoded) << row.text;
    }
}

}
}
