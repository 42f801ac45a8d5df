/*
 * Runs card download requests against mock servers and checks the event that comes back: a
 * download address with the card's data, a call for web authorization, or an error. Each test
 * fills in a request, spawns it on the fixture's runtime, waits for the event and then looks at
 * which addresses the servers were asked for. Events and recorded requests gather in the fixture,
 * and wait_for_events expects an exact count, so a test with several requests has to clear the
 * events between them.
 */
#include "browse/card_requests.h"

#include "browse_fixture.h"
#include "support/log_capture.h"

namespace korvel::browse {
namespace {

using CardRequests = BrowseTest;

// This text describes a mod manager and not the mod, so the tests expect it never to reach the
// payload.
constexpr char kGeneric[] = "Vortex is a powerful Open Source Mod Manager";

TEST_F(CardRequests, ACompleteCardGoesStraightToItsAddress)
{
    // Without a stored key a Nexus card ends in the "no-key" error, as
    // FailuresTravelBackWithTheWholeRequest shows.
    store_key("k");
    auto request = card("nexus", "skyrim", "7");
    request.name = "Card Name";
    request.description = kGeneric;
    request.image_url = "https://img.test/card.png";
    request.page_url = page_url();
    // The capture is set up before the spawn, because the line it looks for is logged while the
    // request runs.
    test::LogCapture logs;
    spawn_card_request(m_app, request);
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).name, "browse-download-clicked");
    // In the format text a doubled brace prints one brace, and each "{}" takes an argument.
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"url":"{}","name":"Card Name","description":null,"imageUrl":"https://img.test/card.png","pageUrl":"{}"}})",
            kCdnUrl, page_url()));
    // The card names no file, so the file list is read first and file 13 from it goes into the
    // link request. No mod lookup follows: the generic description is sent as null but does not
    // count as missing.
    EXPECT_EQ(nexus_paths(), (std::vector<std::string> {"/v1/games/skyrim/mods/7/files.json", "/v1/games/skyrim/mods/7/files/13/download_link.json"}));
    EXPECT_EQ(m_site.request_count(), 0u);
    // from_card=44 is the length of the generic text as it came with the card; desc_len=0 is what
    // was left to send.
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "[desc-trace] card request done: source=nexus, desc_len=0, from_card=44, from_api_full=0"))
        << logs.text();
}

TEST_F(CardRequests, MissingMetadataIsCompletedFromTheApiAndThePage)
{
    store_key("k");
    // A null mod_info makes the mod lookup fail with status 500.
    struct Row {
        char const* what;
        std::optional<std::string> card_description;
        char const* mod_info;
        bool page_read;
        char const* payload; // {url} and {page} filled in
    };
    // The rows show who wins. A name from the API replaces the card's, and a real description on
    // the card is kept. The page is read when the API gave no summary or the lookup failed, and it
    // only fills gaps: in the last row that is the picture alone.
    for (auto const& row : {
             Row {"a blank description lacks; the Nexus name wins; no summary, so the page is read", std::string("  "),
                 R"({"name":"Nexus Name","picture_url":"https://img.test/nexus.png","description":"The description text from the API"})",
                 true,
                 R"({{"url":"{}","name":"Nexus Name","description":"The description text from the API","imageUrl":"https://img.test/nexus.png","pageUrl":"{}"}})"},
             Row {"summary and picture came, so the page is not read; a generic summary is passed over", std::nullopt,
                 R"({"name":"Nexus Name","summary":"An OPEN SOURCE MOD MANAGER","picture_url":"https://img.test/nexus.png","description":"The description text from the API"})",
                 false,
                 R"({{"url":"{}","name":"Nexus Name","description":"The description text from the API","imageUrl":"https://img.test/nexus.png","pageUrl":"{}"}})"},
             Row {"a failed lookup leaves the card merged with the page", std::string("Card text"), nullptr, true,
                 R"({{"url":"{}","name":"Card Name","description":"Card text","imageUrl":"https://img.test/page.png","pageUrl":"{}"}})"},
         }) {
        if (row.mod_info)
            m_nexus.answer(kModInfoPath, 200, row.mod_info);
        else
            m_nexus.answer(kModInfoPath, 500, "");
        // The mocks and the sink outlive a row, so without clearing them the counts below would
        // include earlier rows.
        m_nexus.clear_requests();
        m_site.clear_requests();
        m_events.clear();
        auto request = card("nexus", "skyrim", "7");
        request.name = "Card Name";
        request.description = row.card_description;
        request.page_url = page_url();
        spawn_card_request(m_app, request);
        auto events = wait_for_events(1);
        // The template is chosen at run time, so fmt::runtime is needed to get past the
        // compile-time check of format strings.
        EXPECT_EQ(events.at(0).payload_json, fmt::format(fmt::runtime(row.payload), kCdnUrl, page_url())) << row.what;
        // The mod lookup is the last call to the API, after the download link has been found.
        EXPECT_EQ(nexus_paths().back(), "/v1/games/skyrim/mods/7.json") << row.what;
        EXPECT_EQ(m_site.request_count(), row.page_read ? 1u : 0u) << row.what;
    }
}

TEST_F(CardRequests, ThunderstoreCardsNeverAskTheNexusApi)
{
    auto request = card("thunderstore", "riskofrain2", "ann/Low");
    // A name made of blanks counts as missing, so the page title takes its place.
    request.name = " ";
    request.page_url = page_url();
    spawn_card_request(m_app, request);
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).payload_json,
        fmt::format(R"({{"url":"https://dl/low2","name":"Page Title","description":"The page's own description of the mod","imageUrl":"https://img.test/page.png","pageUrl":"{}"}})",
            page_url()));
    EXPECT_TRUE(m_nexus.requests().empty());
    EXPECT_EQ(m_site.request_count(), 1u);

    // A blank page address is not read but still passed on.
    m_events.clear();
    request.page_url = "  ";
    spawn_card_request(m_app, request);
    EXPECT_EQ(wait_for_events(1).at(0).payload_json,
        R"({"url":"https://dl/low2","name":" ","description":null,"imageUrl":null,"pageUrl":"  "})");
    // Still 1 from the first card, as the site's record was not cleared.
    EXPECT_EQ(m_site.request_count(), 1u);
}

TEST_F(CardRequests, FailuresTravelBackWithTheWholeRequest)
{
    auto request = card("nexus", "skyrim", "7");
    request.name = "N";
    // No key has been stored in this test, so the request fails before the API is asked anything.
    spawn_card_request(m_app, request);
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).name, "browse-card-error");
    EXPECT_EQ(events.at(0).payload_json,
        R"({"kind":"no-key","message":"尚未配置 Nexus Mods API Key，请在弹出的窗口中填写免费 Key。","request":{"source":"nexus","domain":"skyrim","modId":"7","fileId":null,"name":"N","description":null,"imageUrl":null,"pageUrl":null}})");
    EXPECT_TRUE(m_nexus.requests().empty());

    m_events.clear();
    // The source is compared with its case: "Nexus" is not "nexus" and is reported as unknown.
    spawn_card_request(m_app, card("Nexus", "skyrim", "7"));
    EXPECT_EQ(wait_for_events(1).at(0).payload_json,
        R"({"kind":"error","message":"未知的模组来源: Nexus","request":{"source":"Nexus","domain":"skyrim","modId":"7","fileId":null,"name":null,"description":null,"imageUrl":null,"pageUrl":null}})");

    m_events.clear();
    // An exception thrown inside the task must also end in an error event; otherwise the card
    // would wait for an answer that never comes.
    m_app.catalog = []() -> Result<catalog::CatalogContext> { throw std::runtime_error("boom"); };
    spawn_card_request(m_app, card("nexus", "skyrim", "7"));
    auto failed = wait_for_events(1).at(0).payload_json;
    // The start and the end of the message are checked separately, which leaves the text after
    // "task " open.
    EXPECT_TRUE(failed.starts_with(R"({"kind":"error","message":"解析下载地址任务失败: task )")) << failed;
    EXPECT_NE(failed.find(R"(panicked with message \"boom\")"), std::string::npos) << failed;
}

TEST_F(CardRequests, AFileNeedingWebAuthorizationIsParkedWithItsPage)
{
    store_key("k");
    // Status 403 on the link request is not reported as an error: it sends the card on to the web
    // page of the file.
    m_nexus.answer(kLinkPath, 403, "");
    auto first = card("nexus", "skyrim", "7");
    first.page_url = "https://www.nexus.test/skyrim/mods/7";
    spawn_card_request(m_app, first);
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).name, "browse-card-nxm");
    // The address is the card's page plus the file found in the list, 13, while the request
    // travels back as it was given, with fileId still null.
    EXPECT_EQ(events.at(0).payload_json,
        R"({"url":"https://www.nexus.test/skyrim/mods/7?tab=files&file_id=13","request":{"source":"nexus","domain":"skyrim","modId":"7","fileId":null,"name":null,"description":null,"imageUrl":null,"pageUrl":"https://www.nexus.test/skyrim/mods/7"}})");
    // The state is read only once the event has arrived, so this relies on the request being
    // parked before the event is sent.
    EXPECT_EQ(m_state.parked_nxm_request(), first);
    EXPECT_EQ(m_state.nxm_fallback(), (NxmFallbackState {"https://www.nexus.test/skyrim/mods/7?tab=files&file_id=13", 0}));

    auto second = card("nexus", "skyrim", "8");
    // This card names its file, so 99 goes into the address. It has no page address either, so one
    // is made from its domain and mod id.
    second.file_id = "99";
    m_events.clear();
    spawn_card_request(m_app, second);
    wait_for_events(1);
    // The second request has replaced the first; one is parked at a time.
    EXPECT_EQ(m_state.parked_nxm_request(), second);
    EXPECT_EQ(m_state.nxm_fallback(), (NxmFallbackState {"https://www.nexus.test/skyrim/mods/8?tab=files&file_id=99", 0}));
}

}
}
