/*
 * Runs parse_web_url over a JSON table of addresses and compares scheme, host, path segments,
 * query and decoded query pairs with each row. A row marked as refused must fail to parse instead.
 * The last test covers the two helpers that tell web addresses from others and cut an address down
 * for logging.
 */
#include "net/web_url.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::net {
namespace {

// The same table is read by the page's tests through a WHATWG URL parser, so
// a row here holds what a browser reads from the address.
nlohmann::json url_cases()
{
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/data/net/web_url_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    // A missing file leaves the text empty, and parse then throws, so the test fails instead of
    // passing over no rows.
    return nlohmann::json::parse(text.str());
}

TEST(WebUrl, ReadsTheSharedTableAsABrowserDoes)
{
    auto cases = url_cases();
    // A table cut short would let the loop pass with little checked, so at least 21 rows are
    // required.
    ASSERT_GT(cases.size(), 20u);
    for (auto const& row : cases) {
        auto input = row.at("input").get<std::string>();
        auto url = parse_web_url(input);
        // Rows without the key count as accepted. A refused row needs no other expected fields, as
        // the loop moves on before reading them.
        if (row.value("refused", false)) {
            EXPECT_FALSE(url) << input;
            continue;
        }
        ASSERT_TRUE(url) << input << ": " << url.error();
        EXPECT_EQ(url->scheme, row.at("scheme").get<std::string>()) << input;
        EXPECT_EQ(url->host, row.at("host").get<std::string>()) << input;
        EXPECT_EQ(url->path_segments, row.at("segments").get<std::vector<std::string>>()) << input;
        EXPECT_EQ(url->query, row.at("query").get<std::string>()) << input;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (auto const& pair : form_urlencoded_pairs(url->query))
            pairs.emplace_back(pair.name, pair.value);
        // The extra parentheses keep the commas of the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ(pairs, (row.at("pairs").get<std::vector<std::pair<std::string, std::string>>>())) << input;
    }
}

TEST(WebUrl, HttpTestAndTheLoggableForm)
{
    EXPECT_TRUE(is_http_url("https://example.test/a"));
    EXPECT_TRUE(is_http_url("HTTP://example.test"));
    EXPECT_FALSE(is_http_url("nxm://game/mods/1"));
    EXPECT_FALSE(is_http_url("file:///etc/passwd"));
    // The scheme alone is not enough: the space in the host makes the address invalid.
    EXPECT_FALSE(is_http_url("https://exa mple.test/"));
    EXPECT_EQ(without_query("nxm://game/mods/1/files/2?key=secret&expires=1"), "nxm://game/mods/1/files/2");
    // The cut falls at the first of "#" and "?", so a question mark inside the fragment does not
    // keep the fragment in the result.
    EXPECT_EQ(without_query("nxm://game/mods/1#x?key=secret"), "nxm://game/mods/1");
}

}
}
