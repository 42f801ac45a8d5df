/*
 * Follows a download from the browsing view to its announcement. One that the user clicked becomes
 * pending while a script asks the page for its texts; the page's report or the end of the wait,
 * whichever comes first, claims the address and announces it, and the other finds nothing left.
 * One that a page or frame started is published as a held row and never becomes pending. The
 * remaining tests check how short texts are completed from the Nexus API and the page, and how
 * card and page texts are merged.
 */
#include "browse/page_downloads.h"

#include "browse_fixture.h"
#include "base/text/ascii.h"
#include "support/log_capture.h"

#include <set>

namespace korvel::browse {
namespace {

// A download the user's own click started.
PageRequest clicked(std::string url)
{
    // Neither a size nor a name from the response is known here.
    return {std::move(url), PageStart::User, std::nullopt, {}};
}

// Records scripts and navigations instead of carrying them out. The fixed current address is the
// one that shows up as pageUrl in the held rows.
class FakeView final : public BrowseViewPort {
public:
    void evaluate_script(std::string const& script) override { scripts.push_back(script); }
    void navigate(std::string const& url) override { navigations.push_back(url); }
    std::string current_url() const override { return "https://site.test/"; }
    // Delayed steps are discarded, so a test in this file cannot depend on one running.
    void after(std::chrono::milliseconds, std::function<void(BrowseViewPort&)>) override { }

    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
};

class PageDownloads : public BrowseTest {
protected:
    PageDownloads()
    {
        // The waits end when the test says so.
        m_app.after_download_wait = [this](std::function<void()> fire) { m_waits.push_back(std::move(fire)); };
    }

    // The index follows the order in which the downloads were requested. A fired wait stays in the
    // list, so later indexes do not shift, and at() throws for a wait that was never started.
    void end_wait(std::size_t index) { m_waits.at(index)(); }

    BrowseDownloadClicked report(std::string url, std::string name) const
    {
        // The picture's address is built before name is moved away; the other way round it would
        // read a moved-from string.
        auto image = "https://img.test/" + name + ".png";
        // With a long description, a picture and no page address there is nothing to complete, so
        // the announcement should repeat these texts exactly.
        return {std::move(url), std::move(name), "A description of this mod that is long enough to keep", std::move(image),
            std::nullopt};
    }

    FakeView m_view;
    std::vector<std::function<void()>> m_waits;
};

TEST_F(PageDownloads, AReportInTimeAnnouncesOnceAndTheWaitStaysSilent)
{
    EXPECT_FALSE(on_browse_download_requested(m_app, m_view, "function(u){}", clicked("https://dl.test/a \"b\".zip")));
    // The script's function is called with the address as a JSON string, so the quotes inside the
    // address are escaped and cannot end the argument early.
    EXPECT_EQ(m_view.scripts, (std::vector<std::string> {R"((function(u){})("https://dl.test/a \"b\".zip");)"}));
    EXPECT_TRUE(on_page_metadata_report(m_app, report("https://dl.test/a \"b\".zip", "A")));
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).payload_json,
        R"({"url":"https://dl.test/a \"b\".zip","name":"A","description":"A description of this mod that is long enough to keep","imageUrl":"https://img.test/A.png","pageUrl":null})");
    // The report has already claimed the address, so the wait must add no second event.
    end_wait(0);
    EXPECT_EQ(m_events.events().size(), 1u);
}

TEST_F(PageDownloads, WithoutAReportTheAddressIsAnnouncedAloneAndALateReportIsDropped)
{
    on_browse_download_requested(m_app, m_view, "f", clicked("https://dl.test/a.zip"));
    // The wait ends first, claims the address and announces it with all texts null.
    end_wait(0);
    auto events = wait_for_events(1);
    EXPECT_EQ(events.at(0).payload_json,
        R"({"url":"https://dl.test/a.zip","name":null,"description":null,"imageUrl":null,"pageUrl":null})");
    // The address was claimed by the wait, so the report is turned down and its texts are lost.
    EXPECT_FALSE(on_page_metadata_report(m_app, report("https://dl.test/a.zip", "A")));
    // An address nobody requested is refused in the same way, so a page cannot announce a download
    // by reporting one.
    EXPECT_FALSE(on_page_metadata_report(m_app, report("https://dl.test/never.zip", "N")));
    EXPECT_EQ(m_events.events().size(), 1u);
}

TEST_F(PageDownloads, TwoQuickDownloadsAreEachAnnouncedOnceWithTheirOwnReport)
{
    on_browse_download_requested(m_app, m_view, "f", clicked("https://dl.test/a.zip"));
    on_browse_download_requested(m_app, m_view, "f", clicked("https://dl.test/b.zip"));
    // The reports come in the opposite order to the requests, so matching by position would swap
    // the names.
    EXPECT_TRUE(on_page_metadata_report(m_app, report("https://dl.test/b.zip", "B")));
    EXPECT_TRUE(on_page_metadata_report(m_app, report("https://dl.test/a.zip", "A")));
    wait_for_events(2);
    end_wait(0);
    end_wait(1);
    auto events = m_events.events();
    ASSERT_EQ(events.size(), 2u);
    std::set<std::string> names;
    for (auto const& event : events) {
        auto payload = json::parse(event.payload_json).value();
        // The order of the events is left open, so each is checked against itself: name B has to
        // come with b.zip.
        EXPECT_EQ(payload.at("url").get<std::string>(), "https://dl.test/" + ascii_lower(payload.at("name").get<std::string>()) + ".zip");
        names.insert(payload.at("name").get<std::string>());
    }
    // The set shows that both names occurred, which the check inside the loop alone would not.
    EXPECT_EQ(names, (std::set<std::string> {"A", "B"}));
}

TEST_F(PageDownloads, ADownloadThePageStartedItselfIsHeldForTheUserWithItsOwnNameAndHost)
{
    struct Case {
        char const* what;
        PageRequest request;
        char const* held;
    };
    // A name from the response wins. Without one, the last path segment is decoded and the query
    // left out, so Some%20Mod%201.2.zip?token=s becomes "Some Mod 1.2.zip".
    std::vector<Case> cases {
        {"a script's navigation to a file, named by its address",
            {"https://cdn.test/files/Some%20Mod%201.2.zip?token=s", PageStart::Page, 4096, {}},
            R"({"url":"https://cdn.test/files/Some%20Mod%201.2.zip?token=s","fileName":"Some Mod 1.2.zip","size":4096,"host":"cdn.test","pageUrl":"https://site.test/","fromFrame":false})"},
        {"a frame's download, named by its response and never by the page",
            {"https://ads.test/get", PageStart::Frame, std::nullopt, "offer.zip"},
            R"({"url":"https://ads.test/get","fileName":"offer.zip","size":null,"host":"ads.test","pageUrl":"https://site.test/","fromFrame":true})"},
        {"line breaks in the response's name are dropped",
            {"https://ads.test/x/", PageStart::Frame, std::nullopt, "a\nb\r\tc.zip"},
            R"({"url":"https://ads.test/x/","fileName":"abc.zip","size":null,"host":"ads.test","pageUrl":"https://site.test/","fromFrame":true})"},
    };
    for (auto const& c : cases) {
        m_events.clear();
        m_view.scripts.clear();
        EXPECT_FALSE(on_browse_download_requested(m_app, m_view, "f", c.request)) << c.what;
        // The events are read without waiting, so a held row has to be sent before the call
        // returns.
        auto events = m_events.events();
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].name, kBrowseDownloadHeldEvent) << c.what;
        EXPECT_EQ(events[0].payload_json, c.held) << c.what;
        EXPECT_TRUE(m_view.scripts.empty()) << c.what << ": the page is not asked to name it";
    }
    EXPECT_TRUE(m_waits.empty()) << "no held download is announced for fetching after a wait";
}

TEST_F(PageDownloads, FourDownloadsInARowGiveFourHeldRowsAndNothingToFetch)
{
    for (auto const* name : {"a", "b", "c", "d"})
        on_browse_download_requested(m_app, m_view, "f", {fmt::format("https://dl.test/{}.zip", name), PageStart::Page, std::nullopt, {}});
    auto events = m_events.events();
    ASSERT_EQ(events.size(), 4u);
    for (auto const& event : events)
        EXPECT_EQ(event.name, kBrowseDownloadHeldEvent);
    // A claim would succeed if the address had become pending; its failure shows that holding a
    // download leaves nothing to fetch.
    EXPECT_FALSE(m_app.state->claim_pending_download_url("https://dl.test/a.zip"));
}

TEST_F(PageDownloads, EnrichmentCompletesShortTextsFromTheApiAndThePage)
{
    store_key("k");
    // With the mock site as Nexus web address, nexus_page counts as a mod page and leads to an API
    // request, while page_url() leads to a page load only.
    m_context.endpoints.nexusWeb = m_site.base_url();
    auto const nexus_page = m_site.base_url() + "/page/skyrim/mods/7?tab=files";
    auto const long_text = std::string("Forty characters or more, counted as characters: ünïcödé");
    struct Row {
        char const* what;
        BrowseDownloadClicked in;
        BrowseDownloadClicked out;
        // The two counts fix where the texts may be looked for, so a needless request fails the
        // row even when the result is right.
        std::size_t nexus_requests;
        std::size_t page_requests;
    };
    // A blank picture counts as missing, but an empty name counts as given: null becomes "Page
    // Title" while "" stays. The surrounding spaces of a long description go only when something
    // else had to be looked up.
    std::vector<Row> rows {
        {"long description and a picture: unchanged, nothing asked",
            {"u", std::nullopt, " " + long_text + " ", "https://img.test/own.png", nexus_page},
            {"u", std::nullopt, " " + long_text + " ", "https://img.test/own.png", nexus_page}, 0, 0},
        {"no page address: unchanged", {"u", std::nullopt, "short", std::nullopt, std::nullopt},
            {"u", std::nullopt, "short", std::nullopt, std::nullopt}, 0, 0},
        {"a Nexus mod page: the API text first, its picture before the page's; the page title names it",
            {"u", std::nullopt, "short", " ", nexus_page},
            {"u", "Page Title", "The description text from the API", "https://img.test/nexus.png", nexus_page}, 1, 1},
        {"another page: its own description and picture; an own name, even empty, stays",
            {"u", "", std::nullopt, std::nullopt, page_url()},
            {"u", "", "The page's own description of the mod", "https://img.test/page.png", page_url()}, 0, 1},
        {"a long own description is kept trimmed while the picture is looked for",
            {"u", "Own", " " + long_text + " ", std::nullopt, page_url()},
            {"u", "Own", long_text, "https://img.test/page.png", page_url()}, 0, 1},
    };
    for (auto const& row : rows) {
        // Both servers keep counting across rows, so the counts start again for each one.
        m_nexus.clear_requests();
        m_site.clear_requests();
        EXPECT_EQ(enrich_page_metadata(m_app, row.in), row.out) << row.what;
        EXPECT_EQ(m_nexus.requests().size(), row.nexus_requests) << row.what;
        EXPECT_EQ(m_site.request_count(), row.page_requests) << row.what;
    }
}

TEST_F(PageDownloads, EnrichmentDropsShortAndGenericTextsAndSaysWhy)
{
    m_site.on("GET", "/generic", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"(<meta name="description" content="Get the open-source mod manager now">)", "text/html");
    });
    test::LogCapture logs;
    // The picture is there, so the ten-character description alone causes the lookup. The page
    // offers only the stock phrase, and neither text survives.
    auto out = enrich_page_metadata(m_app, {"u", std::nullopt, "ten chars!", "https://img.test/x.png", m_site.base_url() + "/generic"});
    EXPECT_EQ(out.description, std::nullopt);
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "[desc-trace] enrich_page_metadata: 仍未取得描述 page=" + m_site.base_url() + "/generic（详情页 URL 解析=none，N网 API Key 是否已配置？）"))
        << logs.text();
    // The logged 35 is the length of the page's text before it is dropped, which is why final_len
    // can be 0 beside it.
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "needs_desc=true, page_meta_len=35, final_len=0")) << logs.text();

    // Cleared so that the lines expected next cannot be found among those of the first run.
    logs.clear();
    enrich_page_metadata(m_app, {"u", std::nullopt, std::nullopt, std::nullopt, page_url()});
    EXPECT_TRUE(logs.contains("korvel_lib::browse",
        "[desc-trace] enrich_page_metadata: page=" + page_url() + ", desc_len=37, head=The page's own description of the mod"))
        << logs.text();
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "needs_desc=true, page_meta_len=37, final_len=37")) << logs.text();
}

TEST(PageMetadataMerge, TheCardsTextsAgainstThePage)
{
    downloads::PageMetadata page {"Title", "Page description", "https://img.test/page.png"};
    struct Row {
        CardTexts card;
        std::optional<downloads::PageMetadata> page;
        CardTexts out;
    };
    // The page's picture beats the card's, but its name and description only fill blanks. A stock
    // phrase is dropped even without a page, while blank texts then stay as they are.
    for (auto const& row : {
             Row {{"N", "D", "https://img.test/card.png"}, page, {"N", "D", "https://img.test/page.png"}},
             Row {{" ", " ", " "}, page, {"Title", "Page description", "https://img.test/page.png"}},
             Row {{"N", "Open-Source Mod Manager", "https://img.test/card.png"}, downloads::PageMetadata {}, {"N", std::nullopt, "https://img.test/card.png"}},
             Row {{"N", "D", "https://img.test/card.png"}, downloads::PageMetadata {std::nullopt, "强大开源的工具", " "}, {"N", "D", "https://img.test/card.png"}},
             Row {{" ", "开源模组管理器", " "}, std::nullopt, {" ", std::nullopt, " "}},
             Row {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt, {std::nullopt, std::nullopt, std::nullopt}},
         }) {
        EXPECT_EQ(merge_page_metadata(row.card.name, row.card.description, row.card.image_url, row.page), row.out);
    }
    // The phrase is found in any case, but it has to be whole: "open mod manager" is not enough.
    EXPECT_TRUE(is_generic_page_blurb("THE OPEN-SOURCE MOD MANAGER"));
    EXPECT_FALSE(is_generic_page_blurb("an open mod manager"));
}

}
}
