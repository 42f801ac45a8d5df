#pragma once

// One browse test: the catalogue mocks (Nexus REST over HTTPS, Thunderstore),
// a web site serving one mod page, a runtime for the card tasks, the
// recording sink and a fresh browse state.

#include <chrono>
#include <thread>

#include "browse/card_requests.h"
#include "net/public_address.h"
#include "catalog/catalog_fixture.h"
#include "support/manual_clock.h"
#include "support/recording_event_sink.h"

namespace korvel::browse {

inline constexpr char kModInfoPath[] = R"(/v1/games/[^/]+/mods/[^/]+\.json)";
inline constexpr char kLinkPath[] = R"(/v1/games/[^/]+/mods/[^/]+/files/[^/]+/download_link\.json)";
inline constexpr char kCdnUrl[] = "https://cdn.test/a.zip?md5=x&expires=9";
inline constexpr char kPageHtml[] = R"(<html><head><title>Page Title</title>
<meta property="og:description" content="The page's own description of the mod">
<meta property="og:image" content="https://img.test/page.png"></head><body></body></html>)";

class BrowseTest : public catalog::CatalogTest {
protected:
    BrowseTest()
    {
        m_context.endpoints.thunderstore = m_store.base_url();
        m_store.on("GET", "/c/[^/]+/api/v1/package/", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(R"([{"name":"Low","owner":"ann","date_updated":"2024-03-01T00:00:00Z",
                "versions":[{"version_number":"2.0.0","download_url":"https://dl/low2","is_active":true}]}])",
                "application/json");
        });
        m_site.on("GET", "/page.*", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(kPageHtml, "text/html");
        });
        m_nexus.answer(kModInfoPath, 200,
            R"({"mod_id":7,"name":"Nexus Name","picture_url":"https://img.test/nexus.png","description":"The description text from the API"})");
        m_app.runtime = &m_runtime;
        m_app.events = &m_events;
        m_app.state = &m_state;
        m_app.thunderstore = &m_cache;
        m_app.catalog = [this]() -> Result<catalog::CatalogContext> { return m_context; };
        // The mock site stands for a configured service, as the program's own fetcher treats those.
        m_app.fetch_page = [this](std::string const& url) {
            downloads::WebFetchOptions options;
            net::Endpoints endpoints;
            endpoints.thunderstore = m_site.base_url();
            options.service_origins = net::service_origins(endpoints);
            return downloads::fetch_page_metadata(url, options);
        };
    }

    std::string page_url() const { return m_site.base_url() + "/page/7"; }

    // The events once there are `count` of them (a generous bound, never a sleep for the effect).
    std::vector<test::RecordingEventSink::Event> wait_for_events(std::size_t count) const
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_events.events().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto events = m_events.events();
        EXPECT_EQ(events.size(), count);
        return events;
    }

    std::vector<std::string> nexus_paths() const
    {
        std::vector<std::string> out;
        for (auto const& request : m_nexus.requests())
            out.push_back(request.path);
        return out;
    }

    test::MockHttpServer m_store;
    test::MockHttpServer m_site;
    test::ManualClock m_clock;
    catalog::ThunderstoreCache m_cache {m_clock};
    test::RecordingEventSink m_events;
    BrowseState m_state;
    BrowseApp m_app;
    // Last, so that it stops before anything its tasks use goes.
    AsyncRuntime m_runtime;
};

inline model::CardDownloadRequest card(std::string source, std::string domain, std::string mod_id)
{
    model::CardDownloadRequest request;
    request.source = std::move(source);
    request.domain = std::move(domain);
    request.mod_id = std::move(mod_id);
    return request;
}

}
