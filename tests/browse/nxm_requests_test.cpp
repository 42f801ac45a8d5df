/*
 * Drives parse_nxm_link from the link's text to the events it sends. The link is matched with the
 * parked card request by game and mod, traded at the mock API for a file address, and announced
 * with the texts of the card, the API and the page. A job reports in pairs, first
 * browse-download-clicked or browse-card-error and then browse-nxm-finished. The tests therefore
 * wait for events before they look at requests or at the state shared through m_state.
 */
#include "browse/card_requests.h"

#include "browse_fixture.h"
#include "support/log_capture.h"

namespace korvel::browse {
namespace {

using NxmRequests = BrowseTest;

// The game is in mixed case while the parked cards say skyrim, so a match needs the lowercased
// form.
constexpr char kLink[] = "nxm://SkyRim/mods/7/files/13?key=abc&expires=99";

// The three values go in raw: a caller passes null as a word and puts the quotes around a real
// string itself. The doubled braces are fmt's way to write one brace.
std::string finished(char const* ok, std::string const& message, std::string const& return_url)
{
    return fmt::format(R"({{"ok":{},"message":{},"returnUrl":{}}})", ok, message, return_url);
}

TEST_F(NxmRequests, ALinkCompletesTheParkedRequestOfItsMod)
{
    // Without a stored key the link would end in the no-key error that the failure test expects.
    store_key("k");
    auto parked = card("nexus", "skyrim", "7");
    parked.name = "Card Name";
    parked.page_url = page_url();
    m_state.park_nxm_request(parked);
    m_state.start_nxm_fallback("https://www.nexus.test/skyrim/mods/7?tab=files&file_id=13");

    test::LogCapture logs;
    parse_nxm_link(m_app, kLink);
    auto events = wait_for_events(2);
    // The announcement carries the API's name in place of "Card Name", and the API's picture
    // because the card had none.
    EXPECT_EQ(events.at(0).name, "browse-download-clicked");
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"url":"{}","name":"Nexus Name","description":"The description text from the API","imageUrl":"https://img.test/nexus.png","pageUrl":"{}"}})",
            kCdnUrl, page_url()));
    EXPECT_EQ(events.at(1).name, "browse-nxm-finished");
    EXPECT_EQ(events.at(1).payload_json, finished("true", "null", "\"" + page_url() + "\""));
    // The link's own key and expires travel on to the API, with the game in lower case.
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/skyrim/mods/7/files/13/download_link.json?key=abc&expires=99");
    // The page is loaded once and gives 37 characters of description, yet the API's 33 are the
    // ones used, as the log line below shows.
    EXPECT_EQ(m_site.request_count(), 1u);
    EXPECT_EQ(m_state.parked_nxm_request(), std::nullopt);
    EXPECT_EQ(m_state.nxm_fallback(), NxmFallbackState {});
    EXPECT_TRUE(logs.contains("korvel_lib::browse",
        "[desc-trace] nxm authorized card request: mod_id=7, desc_len=33, from_api_full=33, from_page_meta=37"))
        << logs.text();
    // The link's key is abc, so this search proves that it stays out of the log.
    EXPECT_EQ(logs.text().find("abc"), std::string::npos);

    // The slot is empty now: the next link runs bare, without a page.
    m_events.clear();
    m_site.clear_requests();
    parse_nxm_link(m_app, kLink);
    events = wait_for_events(2);
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"url":"{}","name":"Nexus Name","description":"The description text from the API","imageUrl":"https://img.test/nexus.png","pageUrl":null}})",
            kCdnUrl));
    EXPECT_EQ(events.at(1).payload_json, finished("true", "null", "null"));
    EXPECT_EQ(m_site.request_count(), 0u);
}

TEST_F(NxmRequests, ALinkOfAnotherModRunsBareAndLeavesTheParkedOne)
{
    store_key("k");
    // The link names mod 7, so this card for mod 8 must lend it neither texts nor page.
    auto parked = card("nexus", "skyrim", "8");
    parked.name = "Mod B";
    parked.description = "The description of mod B that the card had";
    parked.image_url = "https://img.test/b.png";
    parked.page_url = "https://www.nexus.test/skyrim/mods/8";
    m_state.park_nxm_request(parked);
    parse_nxm_link(m_app, kLink);
    auto events = wait_for_events(2);
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"url":"{}","name":"Nexus Name","description":"The description text from the API","imageUrl":"https://img.test/nexus.png","pageUrl":null}})",
            kCdnUrl));
    EXPECT_EQ(m_nexus.requests().back().path, "/v1/games/skyrim/mods/7.json");
    // The request is still parked in full, ready for a link of its own mod.
    EXPECT_EQ(m_state.parked_nxm_request(), parked);
}

TEST_F(NxmRequests, ACompleteParkedCardAsksNothingMore)
{
    store_key("k");
    auto parked = card("nexus", "skyrim", "7");
    // The same stock phrase is kept in a name but dropped from a description, which is announced
    // as null.
    parked.name = "An open-source mod manager";
    parked.description = "Vortex, the open source mod manager";
    parked.image_url = "https://img.test/card.png";
    // A blank page address passes unchanged into the download event, while the finished event
    // turns it into null.
    parked.page_url = "   ";
    m_state.park_nxm_request(parked);
    parse_nxm_link(m_app, kLink);
    auto events = wait_for_events(2);
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"url":"{}","name":"An open-source mod manager","description":null,"imageUrl":"https://img.test/card.png","pageUrl":"   "}})",
            kCdnUrl));
    EXPECT_EQ(events.at(1).payload_json, finished("true", "null", "null"));
    // One request means that only the file address was asked for: the dropped description is not
    // looked up again.
    EXPECT_EQ(m_nexus.requests().size(), 1u);
}

TEST_F(NxmRequests, FailuresAreReportedTwiceAndKeepTheFallback)
{
    // No key is stored yet, so the first attempt fails before any download address is known.
    auto parked = card("nexus", "skyrim", "7");
    parked.page_url = page_url();
    m_state.park_nxm_request(parked);
    m_state.start_nxm_fallback("https://www.nexus.test/skyrim/mods/7?tab=files&file_id=13");
    parse_nxm_link(m_app, kLink);
    auto events = wait_for_events(2);
    auto const key_text = std::string("尚未配置 Nexus Mods API Key，请在弹出的窗口中填写免费 Key。");
    EXPECT_EQ(events.at(0).name, "browse-card-error");
    // The request shown is the parked card as it stood, so it has the page but no file id.
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"kind":"no-key","message":"{}","request":{{"source":"nexus","domain":"skyrim","modId":"7","fileId":null,"name":null,"description":null,"imageUrl":null,"pageUrl":"{}"}}}})",
            key_text, page_url()));
    EXPECT_EQ(events.at(1).payload_json, finished("false", "\"" + key_text + "\"", "\"" + page_url() + "\""));
    // A failed attempt leaves the return address in place, so the fallback can still bring the
    // view back.
    EXPECT_TRUE(m_state.nxm_fallback().return_url);

    store_key("k");
    m_nexus.answer(kLinkPath, 403, "");
    m_events.clear();
    parse_nxm_link(m_app, kLink);
    events = wait_for_events(2);
    auto const refused = std::string("N网拒绝了这次网页授权（HTTP 403），授权链接可能已过期，请重新点击下载按钮。");
    // This request is built from the link, with file 13 and no page, because the first attempt
    // already took the parked card.
    EXPECT_EQ(events.at(0).payload_json,
        R"({"kind":"error","message":")" + refused
            + R"(","request":{"source":"nexus","domain":"skyrim","modId":"7","fileId":"13","name":null,"description":null,"imageUrl":null,"pageUrl":null}})");
    EXPECT_EQ(events.at(1).payload_json, finished("false", "\"" + refused + "\"", "null"));

    m_events.clear();
    // An exception inside the job has to come out as the same pair of events, not escape from it.
    m_app.catalog = []() -> Result<catalog::CatalogContext> { throw std::runtime_error("boom"); };
    parse_nxm_link(m_app, kLink);
    events = wait_for_events(2);
    EXPECT_NE(events.at(0).payload_json.find(R"("message":"解析 NXM 下载任务失败: task )"), std::string::npos)
        << events.at(0).payload_json;
}

TEST_F(NxmRequests, LinksWithoutIdsOrAuthorizationStartNothing)
{
    store_key("k");
    test::LogCapture logs;
    // The key is there but expires is not, and both are needed. The error comes alone, without a
    // browse-nxm-finished event.
    parse_nxm_link(m_app, "nxm://skyrim/mods/7/files/13?key=abc");
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).payload_json,
        R"({"kind":"error","message":"NXM 链接缺少授权参数（key/expires），请在 N网登录后重试。","request":{"source":"nexus","domain":"skyrim","modId":"7","fileId":"13","name":null,"description":null,"imageUrl":null,"pageUrl":null}})");

    // These three lack a file id, lack a game, or carry an encoded dot segment as mod id. They
    // send no event.
    parse_nxm_link(m_app, "nxm://skyrim/mods/7?key=secret&expires=99");
    parse_nxm_link(m_app, "nxm:///mods/7/files/1?key=secret&expires=99");
    parse_nxm_link(m_app, "nxm://skyrim/mods/%2e%2e/files/1?key=secret&expires=99");
    // The logged address stops before the question mark, which keeps key and expires out of the
    // log.
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "NXM 深链缺少 mod/file id: nxm://skyrim/mods/7")) << logs.text();
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "NXM 深链缺少游戏域名: nxm:///mods/7/files/1")) << logs.text();
    EXPECT_EQ(logs.text().find("secret"), std::string::npos) << logs.text();
    EXPECT_EQ(logs.text().find("99"), std::string::npos) << logs.text();
    EXPECT_TRUE(m_nexus.requests().empty());
    // The count is still one, from the first link.
    EXPECT_EQ(m_events.events().size(), 1u);
}

}
}
