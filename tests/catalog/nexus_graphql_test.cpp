/*
 * Checks the GraphQL client in two layers: the exact query texts, sort names and page size it
 * builds, and what it makes of the answers. The fixture's server chooses between a mods answer and
 * a games answer by the query it receives, and tests change either one between calls. Mod search,
 * games lookup and the text rendering run against it, so the sent body can be compared with the
 * texts from the first layer. Bad single values are softened or skipped, while an unreadable
 * answer or a failed request is an error.
 */
#include "catalog/nexus_graphql.h"

#include <functional>

#include "base/json/json.h"
#include "catalog_fixture.h"

namespace korvel::catalog {
namespace {

// Count and offset stay as the variables `$c` and `$o`, so the query text is the same for each
// page.
constexpr char kQueryTail[] = "count:$c, offset:$o){ totalCount nodes{ modId name summary version downloads "
                              "endorsements createdAt updatedAt pictureUrl author } } }";

// Both pieces are pasted in unescaped. The caller passes text that is already escaped, and a
// filter has to start with ", " because it follows the domain filter.
std::string mods_query(std::string const& filter, std::string const& sort)
{
    return "query($c:Int,$o:Int){ mods(filter:{gameDomainName:[{value:\"skyrim\"}]" + filter + "}, sort:[{" + sort
        + "}], " + kQueryTail;
}

TEST(NexusGraphqlQuery, TextsAreJoinedExactly)
{
    struct Row {
        char const* keyword;
        std::string filter;
    };
    for (auto const& row : {
             Row {"", ""},
             Row {" \t ", ""},
             Row {" dragon ", ", name:[{value:\"dragon\", op:WILDCARD}]"},
             Row {R"(a"b\c)", R"(, name:[{value:"a\"b\\c", op:WILDCARD}])"},
             Row {"x\ny\tz\x01", R"(, name:[{value:"x\ny\tz\u0001", op:WILDCARD}])"},
         }) {
        EXPECT_EQ(nexus_mods_query("skyrim", "", row.keyword), mods_query(row.filter, "downloads:{direction:DESC}"))
            << row.keyword;
    }
    // The domain is escaped like the keyword, so a quote in it cannot end the string early.
    EXPECT_EQ(nexus_mods_query(R"(sk"y)", "new", ""),
        "query($c:Int,$o:Int){ mods(filter:{gameDomainName:[{value:\"sk\\\"y\"}]}, sort:[{createdAt:{direction:DESC}}], "
            + std::string(kQueryTail));
    // The games lookup has no WILDCARD operator and writes its limit of 5 into the text, so it
    // needs no variables.
    EXPECT_EQ(nexus_games_query("Elden \"Ring\""),
        R"({ games(filter:{name:[{value:"Elden \"Ring\""}]}, count:5){ nodes{ name domainName modCount } } })");
}

TEST(NexusGraphqlQuery, SortTableMatchesNamesExactly)
{
    struct Row {
        char const* name;
        NexusSort sort;
    };
    // Names are matched with case, so "NEW" and "Name" end up at the fallback, downloads
    // descending, just like an unknown or empty name. Title is the one row here that sorts
    // upwards.
    for (auto const& row : {
             Row {"new", {"createdAt", "DESC"}},
             Row {"datePublished", {"createdAt", "DESC"}},
             Row {"lastUpdated", {"updatedAt", "DESC"}},
             Row {"title", {"name", "ASC"}},
             Row {"fileSize", {"size", "DESC"}},
             Row {"endorsed", {"endorsements", "DESC"}},
             Row {"uniqueDownloads", {"uniqueDownloads", "DESC"}},
             Row {"comments", {"lastComment", "DESC"}},
             Row {"surprise", {"random", "DESC"}},
             Row {"hot", {"downloads", "DESC"}},
             Row {"Name", {"downloads", "DESC"}},
             Row {"NEW", {"downloads", "DESC"}},
             Row {"", {"downloads", "DESC"}},
         }) {
        EXPECT_EQ(nexus_graphql_sort(row.name), row.sort) << row.name;
    }
    // The count is held between 1 and 50: 0 becomes 1, 24 stays, 500 becomes 50.
    EXPECT_EQ(nexus_graphql_count(0), 1u);
    EXPECT_EQ(nexus_graphql_count(24), 24u);
    EXPECT_EQ(nexus_graphql_count(500), 50u);
}

class NexusGraphql : public CatalogTest {
protected:
    NexusGraphql()
    {
        m_context.endpoints.nexusGraphql = m_nexus.base_url();
        m_nexus.server().on("POST", "/graphql", [this](httplib::Request const& request, httplib::Response& response) {
            // A mods query does not contain "games(", so this text is enough to choose the answer.
            bool games = request.body.find("games(") != std::string::npos;
            // The pair is read when a request comes in, not when the handler is set up, so a test
            // may assign a new answer before each call.
            auto const& [status, body] = games ? m_games : m_mods;
            response.status = status;
            response.set_content(body, "application/json");
        });
    }

    // `at` throws when there is no such request. A body that does not parse is reported as a
    // failure and comes back as null JSON, so that later comparisons fail too.
    nlohmann::json sent_body(std::size_t index = 0) const
    {
        auto parsed = json::parse(m_nexus.requests().at(index).body);
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : nlohmann::json();
    }

    // Well-formed answers without entries, so a test sets just the side it is about.
    std::pair<int, std::string> m_mods {200, R"({"data":{"mods":{"totalCount":0,"nodes":[]}}})"};
    std::pair<int, std::string> m_games {200, R"({"data":{"games":{"nodes":[]}}})"};
};

TEST_F(NexusGraphql, ModSearchSendsQueryAndVariablesAndMapsNodes)
{
    // Of the six nodes two become cards, 42 and 7. An id that is 0, negative, fractional or absent
    // drops its node without failing the page.
    m_mods.second = R"({"data":{"mods":{"totalCount":7,"nodes":[
        {"modId":0,"name":"zero"},{"modId":-3},{"modId":12.5},{"name":"no id"},
        {"modId":42,"name":"Dragons","author":"ann","summary":"s","pictureUrl":"p.png","downloads":12.9,
         "endorsements":5,"version":"1.2","updatedAt":"2024-01-02T03:04:05Z","createdAt":"x"},
        {"modId":7,"name":null,"downloads":"many","endorsements":1e30}]}}})";
    auto page = nexus_graphql_mods(m_context, "skyrim", "title", " dragon ", 500, 48);
    ASSERT_TRUE(page) << page.error();
    // The total is the service's own figure for the search, not the number of cards kept.
    EXPECT_EQ(page->total_count, 7u);
    ASSERT_EQ(page->mods.size(), 2u);
    auto const& first = page->mods[0];
    EXPECT_EQ(first.id, "42");
    EXPECT_EQ(first.source, "nexus");
    EXPECT_EQ(first.name, "Dragons");
    EXPECT_EQ(first.owner, "ann");
    EXPECT_EQ(first.icon_url, "p.png");
    EXPECT_EQ(first.page_url, std::string(kWebSite) + "/skyrim/mods/42");
    // A fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(first.downloads, 12);
    EXPECT_EQ(first.rating, 5);
    EXPECT_EQ(first.version, "1.2");
    EXPECT_EQ(first.updated_at, "2024-01-02T03:04:05Z");
    EXPECT_EQ(page->mods[1].name, "");
    // A text where a number belongs counts as 0, and 1e30, far beyond the 64-bit range, stops at
    // the largest value instead of overflowing.
    EXPECT_EQ(page->mods[1].downloads, 0);
    EXPECT_EQ(page->mods[1].rating, std::numeric_limits<std::int64_t>::max());

    auto sent = m_nexus.requests().at(0);
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("apikey"), "");
    auto body = sent_body();
    EXPECT_EQ(body["query"], mods_query(", name:[{value:\"dragon\", op:WILDCARD}]", "name:{direction:ASC}"));
    // The page size of 500 is sent as 50; the offset goes through unchanged.
    EXPECT_EQ(body["variables"], (nlohmann::json {{"c", 50}, {"o", 48}}));
}

TEST_F(NexusGraphql, ModSearchFailuresHaveTheirTexts)
{
    struct Row {
        int status;
        char const* body;
        char const* error; // empty: succeeds with no cards
    };
    // Messages are joined with "; " and entries without one are skipped. If no message is left,
    // the data is used after all, as in the fourth row. Absent `nodes` mean an empty page, but
    // `data` being null is an error.
    for (auto const& row : {
             Row {404, "{}", "N网 GraphQL 返回 HTTP 404 Not Found"},
             Row {200, "not json", "解析 N网 GraphQL 响应失败: "},
             Row {200, R"({"errors":[{"message":"x"},{"code":1},{"message":"y"}]})", "N网 GraphQL 报错: x; y"},
             Row {200, R"({"errors":[{"code":1}],"data":{"mods":{"totalCount":3,"nodes":[]}}})", ""},
             Row {200, R"({"data":null})", "N网 GraphQL 没有返回 mods 数据"},
             Row {200, R"({"data":{"mods":{"totalCount":3}}})", ""},
         }) {
        m_mods = {row.status, row.body};
        auto page = nexus_graphql_mods(m_context, "skyrim", "", "", 0, 0);
        if (*row.error == 0) {
            ASSERT_TRUE(page) << row.body << ": " << page.error();
            EXPECT_EQ(page->total_count, 3u);
            EXPECT_TRUE(page->mods.empty());
        } else {
            ASSERT_FALSE(page) << row.body;
            // Only the start is compared, since what follows may be the wording of the JSON
            // parser.
            EXPECT_TRUE(page.error().starts_with(row.error)) << page.error();
        }
    }
    // Index 0 is the request of the first row, and its count of 0 was sent as 1.
    EXPECT_EQ(sent_body()["variables"]["c"], 1);

    // Here the connection itself is meant to fail, so the text is the one for an unsent request
    // and not an HTTP status.
    m_context.endpoints.nexusGraphql = "https://127.0.0.1:1";
    auto unreachable = nexus_graphql_mods(m_context, "skyrim", "", "", 1, 0);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("请求 N网 GraphQL 失败: ")) << unreachable.error();
}

TEST_F(NexusGraphql, GamesLookupTakesTheLargestLaterNode)
{
    // B and " c " tie at 50 and the later one wins. D has 900 mods but a blank domain, so it does
    // not take part.
    m_games.second = R"({"data":{"games":{"nodes":[
        {"name":"A","domainName":"a","modCount":10},
        {"name":"B","domainName":"b","modCount":50},
        {"domainName":" c ","modCount":50},
        {"name":"D","domainName":"  ","modCount":900}]}}})";
    auto game = fetch_nexus_games(m_context, "  Elden Ring ");
    ASSERT_TRUE(game) << game.error();
    ASSERT_TRUE(*game);
    // The winner has no name, so its domain stands in for it, and the blanks around the domain are
    // kept.
    EXPECT_EQ(**game, (NexusGameNode {" c ", 50, " c "}));
    EXPECT_EQ(sent_body()["query"], nexus_games_query("Elden Ring"));
    EXPECT_FALSE(sent_body().contains("variables"));

    m_nexus.clear_requests();
    auto blank = fetch_nexus_games(m_context, " \u3000 ");
    ASSERT_TRUE(blank);
    // A blank name is a success that holds no game, so the call and its content are tested apart.
    EXPECT_FALSE(*blank);
    EXPECT_EQ(m_nexus.requests().size(), 0u);

    // A missing or misshapen node list means that no game was found; it is not an error, unlike
    // `data` being null in the mod search.
    for (auto const& body : {R"({"data":{"games":null}})", R"({"data":{"games":{"nodes":{}}}})", "{}"}) {
        m_games.second = body;
        auto none = fetch_nexus_games(m_context, "x");
        ASSERT_TRUE(none) << body;
        EXPECT_FALSE(*none) << body;
    }
    m_games = {200, "["};
    auto unreadable = fetch_nexus_games(m_context, "x");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("解析 N网游戏列表失败: ")) << unreadable.error();
    m_games = {200, R"({"errors":[{"message":"bad"}]})"};
    EXPECT_EQ(fetch_nexus_games(m_context, "x").error(), "N网 GraphQL 报错: bad");
    m_context.endpoints.nexusGraphql = "https://127.0.0.1:1";
    auto unreachable = fetch_nexus_games(m_context, "x");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("查询 N网游戏列表失败: ")) << unreachable.error();
}

TEST_F(NexusGraphql, SearchTextRendersOneLinePerCard)
{
    // One character over the limit: the line keeps 80 of the 81 and adds an ellipsis.
    std::string summary(81, 'a');
    m_mods.second = R"({"data":{"mods":{"totalCount":9,"nodes":[
        {"modId":3,"name":"N","summary":")"
        + summary + R"(","downloads":4,"endorsements":2}]}}})";
    auto text = nexus_search_text(m_context, "skyrim", "new", "", 5);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->total_count, 9u);
    ASSERT_EQ(text->lines.size(), 1u);
    EXPECT_EQ(text->lines[0],
        "mod_id=3 名称=N 作者=(未知) 下载量=4 点赞=2 版本=- 更新=- 链接=" + std::string(kWebSite)
            + "/skyrim/mods/3 简介=" + std::string(80, 'a') + "…");
    EXPECT_EQ(sent_body()["variables"]["o"], 0);

    m_mods = {500, ""};
    // The search's error is handed on without any addition.
    EXPECT_EQ(nexus_search_text(m_context, "skyrim", "", "", 5).error(), "N网 GraphQL 返回 HTTP 500 Internal Server Error");
}

}
}
