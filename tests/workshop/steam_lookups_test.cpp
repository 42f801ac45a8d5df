/*
 * Runs the store search and the workshop item lookup against a local HTTP server and compares
 * results, error texts and the requests that were sent. The fixture hands out a context whose
 * store and API addresses both lead to that server, so a test registers an answer, calls a lookup
 * and then inspects the outcome. Proxy settings come from a test environment that the contexts
 * share. Parsing an item id from pasted text needs no server and is tested on its own.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/system_proxy.h"
#include "support/mock_http_server.h"
#include "support/range_file_server.h"
#include "support/test_machine.h"
#include "workshop/steam_lookups.h"

namespace korvel::workshop {
namespace {

using nlohmann::json;

// A port that refuses every connection: a server that has just stopped.
std::string closed_address()
{
    // The server is destroyed when this function returns, after the result has been built, so its
    // port is already closed when the caller connects.
    test::MockHttpServer gone;
    return gone.base_url();
}

// The count is in pieces, not bytes: 5000 times "é" is 5000 characters but 10000 bytes in UTF-8.
std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

class SteamLookups : public ::testing::Test {
protected:
    SteamLookups()
    {
        // Tests start without a proxy, so lookups reach the mock server directly. The no_proxy
        // names are cleared in both spellings because they could exempt the local address from a
        // proxy that a test sets later.
        for (auto name : platform::kProxyVariables)
            m_environment->clear(std::string(name));
        m_environment->clear("no_proxy");
        m_environment->clear("NO_PROXY");
    }

    SteamContext context() const
    {
        // A new context is built per call, but the environment is shared by pointer, so a variable
        // set between two lookups is seen by the second.
        return {m_server.base_url(), m_server.base_url(), "https://community.test", std::nullopt, m_environment};
    }

    void answer(std::string const& method, std::string const& path, std::string body, int status = 200)
    {
        // The handler runs after this method has returned, so it must own the body. Tests call
        // this again for the same path and count on the newer answer replacing the older one.
        m_server.on(method, path, [body = std::move(body), status](auto const&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
    }

    std::shared_ptr<test::TestEnvironment> m_environment = std::make_shared<test::TestEnvironment>();
    test::MockHttpServer m_server;
};

TEST(WorkshopItemId, IsTakenOutOfWhatTheUserPasted)
{
    // An id parameter counts in any letter case and at any length, so ID=77 gives 77, while the
    // "id" inside appid does not match. If one id has no digits the next is tried: id=abc&ID=5
    // gives 5. Loose digits need at least six, so 123456 is taken and 12345 is not. Zero gives
    // nothing, and neither do twenty nines, which overflow 64 bits.
    struct Case {
        std::string_view input;
        std::optional<std::int64_t> id;
    } const cases[] = {
        {"https://steamcommunity.com/sharedfiles/filedetails/?id=2503622437&searchtext=x", 2503622437},
        {"  987654321\t", 987654321},
        {"mod abc123456", 123456},
        {"mod abc12345", std::nullopt},
        {"id=0", std::nullopt},
        {"0", std::nullopt},
        {"ID=77", 77},
        {"appid=570&id=123", 123},
        {"?appid=570", std::nullopt},
        {"id=abc&ID=5", 5},
        {"99999999999999999999", std::nullopt},
        {"id=99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_workshop_item_id(c.input), c.id) << c.input;
}

TEST_F(SteamLookups, TheStoreSearchKeepsTheFirstThreeApplications)
{
    // Entries are filtered before they are counted, so a rejected one does not use up a place. The
    // DLC, the bundle and the ids that are fractional, textual or too large drop out; "APP"
    // matches despite its case and a missing name becomes empty. That leaves 413150, 570 and 730
    // as the first three, and 440 and 10 come too late.
    answer("GET", "/api/storesearch/", R"({"items":[
        {"type":"dlc","id":1,"name":"A DLC"},
        {"type":"app","id":1.5,"name":"Fraction"},
        {"type":"app","id":"2","name":"Text id"},
        {"type":"app","id":18446744073709551615,"name":"Too large"},
        {"type":"APP","id":413150,"name":"Stardew Valley"},
        {"type":"bundle","id":2,"name":"A bundle"},
        {"type":"app","id":570},
        {"type":"app","id":730,"name":"Third"},
        {"type":"app","id":440,"name":"Fourth"},
        {"type":"app","id":10,"name":"Fifth"}]})");
    auto found = search_steam_store(context(), "  Stardew Valley ");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<SteamAppMatch> {{413150, "Stardew Valley"}, {570, ""}, {730, "Third"}}));
    EXPECT_EQ(korvel::json::write_compact(*found),
        R"([{"appId":413150,"name":"Stardew Valley"},{"appId":570,"name":""},{"appId":730,"name":"Third"}])");
    ASSERT_EQ(m_server.requests().size(), 1u);
    // Blanks around the term are trimmed, and the inner one is sent percent-encoded.
    EXPECT_EQ(m_server.requests()[0].target, "/api/storesearch/?term=Stardew%20Valley&l=schinese&cc=cn");
    EXPECT_EQ(m_server.requests()[0].header("User-Agent"), kSteamUserAgent);

    // A blank term is answered with an empty list without asking the server, so the request count
    // stays at one.
    EXPECT_EQ(search_steam_store(context(), "  \t"), std::vector<SteamAppMatch> {});
    EXPECT_EQ(m_server.requests().size(), 1u);
    // A reply without an items list means no matches, not a failure.
    answer("GET", "/api/storesearch/", R"({"total":0})");
    EXPECT_EQ(search_steam_store(context(), "x"), std::vector<SteamAppMatch> {});
}

TEST_F(SteamLookups, EveryFailureHasItsText)
{
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string text;
    } const cases[] = {
        {"GET", "/api/storesearch/", "{}", 503, "Steam 商店搜索返回 HTTP 503 Service Unavailable"},
        {"GET", "/api/storesearch/", "not json", 200, "解析 Steam 商店搜索结果失败: "},
        {"GET", "/api/storesearch/", "<html><title>Access Denied</title>", 200,
            "Steam 商店 返回了网页而不是数据，可能被网络或验证页面拦截。"},
        {"POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", "\n<!DOCTYPE html>", 200,
            "Steam 工坊 返回了网页而不是数据，可能被网络或验证页面拦截。"},
        {"POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", "{}", 500,
            "Steam 工坊接口返回 HTTP 500 Internal Server Error（若持续失败请检查网络；该接口通常无需代理）"},
        {"POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", "not json", 200, "解析 Steam 返回数据失败: "},
        {"POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", R"({"response":{"publishedfiledetails":[]}})", 200,
            "Steam 没有返回该物品的信息（可能 ID 不存在）。"},
        {"POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", R"({"response":{}})", 200,
            "Steam 没有返回该物品的信息（可能 ID 不存在）。"},
    };
    for (auto const& c : cases) {
        answer(c.method, c.path, c.body, c.status);
        auto error = c.method == "GET" ? search_steam_store(context(), "x").error()
                                       : fetch_workshop_item_details(context(), 42).error();
        // An expected text ending in a colon and a blank is just the start of the message. The
        // parser's own words follow and are not fixed here, so the test asks for the prefix and
        // something after it.
        if (c.text.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(c.text) && error.size() > c.text.size()) << error;
        } else {
            EXPECT_EQ(error, c.text);
        }
    }

    auto offline = context();
    // One dead address serves both lookups. The messages name the host without its port, so the
    // randomly chosen port does not matter.
    offline.store_url = offline.api_url = closed_address();
    EXPECT_EQ(search_steam_store(offline, "x").error(), "搜索 Steam 商店失败: 无法连接到 Steam 商店（127.0.0.1），请检查网络或代理设置。");
    EXPECT_EQ(fetch_workshop_item_details(offline, 42).error(),
        "请求 Steam 工坊接口失败: 无法连接到 Steam 工坊（127.0.0.1），请检查网络或代理设置。");
}

// A redirect the client may not follow is told by its name, not as an
// answer that did not read.
TEST_F(SteamLookups, ARefusedRedirectIsToldByItsName)
{
    m_server.on("GET", "/api/storesearch/", [](auto const&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "ftp://127.0.0.1/elsewhere");
    });
    EXPECT_EQ(search_steam_store(context(), "x").error(),
        "搜索 Steam 商店失败: Steam 商店（127.0.0.1）把请求重定向到了不允许的地址，已拒绝跟随。");
}

TEST_F(SteamLookups, TheSystemProxyCarriesTheRequestsUnlessItIsUnusable)
{
    test::RangeFileServer proxy;
    m_environment->set("http_proxy", proxy.url(""));
    EXPECT_EQ(search_steam_store(context(), "x").error(), "Steam 商店搜索返回 HTTP 404 Not Found");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // This is what proves the route: a plain HTTP request sent through a proxy carries the whole
    // URL as its target, beginning with the server it is meant for.
    EXPECT_TRUE(proxy.requests()[0].target.starts_with(m_server.base_url() + "/api/storesearch/"));

    answer("GET", "/api/storesearch/", R"({"items":[{"type":"app","id":7,"name":"Seven"}]})");
    // A proxy with an unknown scheme is passed over and the request goes out directly, so the
    // lookup still finds item 7.
    m_environment->set("http_proxy", "socks9://127.0.0.1:1");
    EXPECT_EQ(search_steam_store(context(), "x"), (std::vector<SteamAppMatch> {{7, "Seven"}}));
}

TEST_F(SteamLookups, ItemDetailsAreReadFromTheFirstRecord)
{
    auto const path = "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";
    // Numbers may arrive as text: "+2048" reads as 2048 and "1700000000" becomes
    // 2023-11-14T22:13:20Z. The negative and the fractional count both turn into 0, and a time of
    // 0 means no time. The image tag is dropped together with its content, while bold tags lose
    // just their markup.
    json available {{"result", 1}, {"publishedfileid", "42"}, {"consumer_app_id", 294100}, {"title", "  A Mod  "},
        {"description", "[b]Bold[/b] text[img]x.png[/img]"}, {"preview_url", " https://img.test/p.jpg "},
        {"file_size", "+2048"}, {"subscriptions", 12}, {"favorited", -3}, {"views", 1.5}, {"creator", "7656"},
        {"time_created", 0}, {"time_updated", "1700000000"}};
    // The second record is there to show that it has no influence on the result.
    answer("POST", path, json {{"response", {{"publishedfiledetails", {available, {{"result", 1}}}}}}}.dump());
    auto detail = fetch_workshop_item_details(context(), 42);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(korvel::json::write_compact(*detail),
        R"({"itemId":42,"appId":294100,"title":"A Mod","description":"Bold text","previewUrl":"https://img.test/p.jpg",)"
        R"("fileSize":2048,"subscriptions":12,"favorited":0,"views":0,"authorSteamId":"7656","timeCreated":null,)"
        R"("timeUpdated":"2023-11-14T22:13:20Z","unavailable":false,"pageUrl":"https://community.test/sharedfiles/filedetails/?id=42",)"
        R"("downloadable":true})");
    auto const request = m_server.requests().back();
    EXPECT_EQ(request.body, "itemcount=1&publishedfileids%5B0%5D=42");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");

    // A result other than 1 marks the item as unavailable. The blank title is replaced by one
    // built from the id, and the description is cut after 4000 characters, not bytes, before the
    // ellipsis is added.
    json unreadable {{"result", 9}, {"consumer_app_id", 0}, {"title", "  "}, {"description", repeated("é", 5000)},
        {"preview_url", "https://img.test/p.jpg"}, {"file_size", 10}, {"time_created", 1700000000}};
    answer("POST", path, json {{"response", {{"publishedfiledetails", {unreadable}}}}}.dump());
    detail = fetch_workshop_item_details(context(), 7);
    ASSERT_TRUE(detail) << detail.error();
    // Fields not set here keep their defaults, so the full comparison also shows that the preview,
    // size and creation time in the record are left out for an unavailable item.
    WorkshopItemDetail expected;
    expected.itemId = 7;
    expected.title = "工坊物品 #7";
    expected.description = repeated("é", 4000) + "…";
    expected.unavailable = true;
    expected.pageUrl = "https://community.test/sharedfiles/filedetails/?id=7";
    EXPECT_EQ(*detail, expected);

    // A title, size and times are not needed for an item to count as downloadable.
    json other_game {{"result", 1}, {"consumer_app_id", 570}, {"preview_url", "  "}};
    answer("POST", path, json {{"response", {{"publishedfiledetails", {other_game}}}}}.dump());
    detail = fetch_workshop_item_details(context(), 8);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->appId, 570);
    EXPECT_EQ(detail->previewUrl, "  ");
    EXPECT_TRUE(detail->downloadable);
}

}
}
