/*
 * Turns a download request from the shown page into one of two events. A request not started by
 * the user's click is described and emitted as held. The user's own is recorded as pending in the
 * shared browse state, and from there two paths compete for it: the page's report, matched by
 * address, and the end of the wait, matched by number. Whichever claims the entry passes its
 * record through `enrich_page_metadata` and announces it; the other finds nothing and stops.
 * Enrichment can block on the network, so both paths run it on the blocking pool.
 */
#include "browse/page_downloads.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "browse/browse_log.h"
#include "browse/nxm_links.h"
#include "browse/page_scripts.h"
#include "net/endpoints.h"
#include "net/web_url.h"

namespace korvel::browse {

namespace {

constexpr std::size_t kShortestOwnDescription = 40;
constexpr std::size_t kLoggedHeadChars = 60;

// Counts code points, not bytes, by letting `next_code_point` move the offset: two Chinese
// characters of three bytes each count as 2. Limits on text length thus mean the same in each
// language.
std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count)
        next_code_point(text, offset);
    return count;
}

// Cuts at a code point boundary, so a multi-byte character is never split; a text shorter than
// `count` comes back whole.
std::string first_chars(std::string_view text, std::size_t count)
{
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count && offset < text.size(); ++i)
        next_code_point(text, offset);
    return std::string(text.substr(0, offset));
}

// A name of the page's on one line: control characters and line breaks go.
std::string one_line(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        // The cast matters where `char` is signed: bytes of multi-byte UTF-8 characters would be
        // negative there, fail the 0x20 test and be dropped.
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f)
            out += ch;
    }
    return trim_text(out);
}

std::string last_path_segment(std::string_view url)
{
    auto end = url.find_first_of("?#");
    auto path = url.substr(0, end);
    auto scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    while (path.ends_with('/'))
        path.remove_suffix(1);
    auto last = path.rfind('/');
    auto segment = last == std::string_view::npos ? path : path.substr(last + 1);
    return percent_decode_lossy(segment);
}

bool present(std::optional<std::string> const& text)
{
    return text && !is_blank(*text);
}

// The domain of the configured Nexus Mods site, as its mod pages name it.
std::string nexus_site_domain(BrowseApp const& app)
{
    auto context = app.catalog ? app.catalog() : Result<catalog::CatalogContext>(fail_text("none"));
    auto site = net::parse_web_url(net::nexus_web_url(context ? context->endpoints : net::Endpoints {}));
    if (!site || site->host.empty())
        return kNexusSiteDomain;
    std::string_view host = site->host;
    if (host.starts_with("www."))
        host.remove_prefix(4);
    return std::string(host);
}

void announce(BrowseApp const& app, BrowseDownloadClicked const& record)
{
    app.events->emit_json_text(kBrowseDownloadClickedEvent, json::write_compact(record));
}

// The download's own wait: announced alone when nothing claimed it meanwhile.
void download_wait_over(BrowseApp const& app, std::uint64_t number)
{
    // An empty claim means the page's report has already taken this download, so announcing it
    // here would show it twice.
    auto url = app.state->claim_pending_download(number);
    if (!url)
        return;
    // The record holds an address and no page address, so `enrich_page_metadata` returns it
    // unchanged before it reaches any network step.
    BrowseDownloadClicked record;
    record.url = std::move(*url);
    announce(app, enrich_page_metadata(app, std::move(record)));
}

}

json::RecordCodec<BrowseDownloadHeld> const& json_codec(json::Tag<BrowseDownloadHeld>)
{
    using R = BrowseDownloadHeld;
    static json::RecordCodec<R> const codec {"BrowseDownloadHeld", {
                                                                       json::field("url", &R::url),
                                                                       json::field("fileName", &R::file_name),
                                                                       json::field("size", &R::size),
                                                                       json::field("host", &R::host),
                                                                       json::field("pageUrl", &R::page_url),
                                                                       json::field("fromFrame", &R::from_frame),
                                                                   }};
    return codec;
}

BrowseDownloadHeld held_download(PageRequest const& request, std::string const& page_url)
{
    BrowseDownloadHeld held;
    held.url = request.url;
    auto address = net::parse_web_url(request.url);
    held.host = address ? address->host : std::string();
    held.file_name = one_line(request.file_name);
    // Falls back to the address when the response gave no name, or one that is empty after
    // cleaning. The segment is cleaned too, since percent-decoding can bring control characters
    // such as "%0A" back.
    if (held.file_name.empty())
        held.file_name = one_line(last_path_segment(request.url));
    held.size = request.size;
    if (!page_url.empty())
        held.page_url = page_url;
    held.from_frame = request.start == PageStart::Frame;
    return held;
}

bool on_browse_download_requested(BrowseApp const& app, BrowseViewPort& view, std::string_view download_page_script,
    PageRequest const& request)
{
    if (request.start != PageStart::User) {
        auto held = held_download(request, view.current_url());
        // The log gets both addresses without their queries; the event below carries them in full.
        logger()->warn("[browse] download held for the user: started by {} without a click, {} (page {})",
            request.start == PageStart::Frame ? "a frame" : "the page", log::outside(net::without_query(held.url)),
            log::outside(net::without_query(held.page_url.value_or(""))));
        app.events->emit_json_text(kBrowseDownloadHeldEvent, json::write_compact(held));
        return false;
    }
    auto const& url = request.url;
    view.evaluate_script(fmt::format("({})({});", download_page_script, script_literal(url)));
    auto number = app.state->add_pending_download(url);
    // The lambda copies `app` because it runs after this function has returned. It keeps the
    // number, not the address, so two downloads of the same address each have their own wait.
    app.after_download_wait([app, number] { download_wait_over(app, number); });
    return false;
}

bool on_page_metadata_report(BrowseApp const& app, BrowseDownloadClicked report)
{
    // Claiming comes before the slow enrichment: it takes the download away from the timer, which
    // could otherwise announce it while the network steps still run.
    if (!app.state->claim_pending_download_url(report.url))
        return false;
    // A task cancelled before it starts announces nothing, although its download is already
    // claimed and the caller was told true.
    app.runtime->blocking().submit([app, report = std::move(report)](bool cancelled) mutable {
        if (!cancelled)
            announce(app, enrich_page_metadata(app, std::move(report)));
    });
    return true;
}

BrowseDownloadClicked enrich_page_metadata(BrowseApp const& app, BrowseDownloadClicked record)
{
    auto own_description = record.description ? trim_text(*record.description) : std::string();
    // Measured after trimming, in code points: 39 still asks for a better text, 40 is kept.
    bool needs_description = char_count(own_description) < kShortestOwnDescription;
    bool needs_image = !present(record.image_url);
    // Both network sources are skipped when nothing is needed or there is no page to ask about. A
    // missing name alone does not start a lookup.
    if ((!needs_description && !needs_image) || !record.page_url)
        return record;
    auto const& page_url = *record.page_url;

    auto mod_page = parse_nexus_mod_page_url(page_url, nexus_site_domain(app));
    std::optional<catalog::NexusModInfo> nexus;
    if (mod_page && app.catalog) {
        // A failed context or API request just leaves `nexus` empty; the page itself is still read
        // below, so one source failing does not cost the other.
        if (auto context = app.catalog()) {
            if (auto info = catalog::fetch_nexus_mod_info(*context, mod_page->game_domain, mod_page->mod_id))
                nexus = std::move(*info);
        }
    }
    auto page = app.fetch_page ? app.fetch_page(page_url) : std::nullopt;
    auto api = nexus.value_or(catalog::NexusModInfo {});
    auto scraped = page.value_or(downloads::PageMetadata {});

    std::optional<std::string> candidate;
    // Ordered by preference: the API's full description, its summary, then the page's own text. A
    // generic site blurb is passed over, so a blurb in the summary lets the scraped text through.
    for (auto const* text : {&api.description, &api.summary, &scraped.description}) {
        if (*text && !is_generic_page_blurb(**text)) {
            candidate = *text;
            break;
        }
    }
    auto description = needs_description ? candidate : std::optional<std::string>(own_description);
    if (present(description))
        logger()->info("[desc-trace] enrich_page_metadata: page={}, desc_len={}, head={}", log::outside(page_url),
            char_count(*description), log::outside(first_chars(*description, kLoggedHeadChars)));
    else
        logger()->warn("[desc-trace] enrich_page_metadata: 仍未取得描述 page={}（详情页 URL 解析={}，N网 API Key 是否已配置？）",
            log::outside(page_url),
            mod_page ? fmt::format("{}/{}", mod_page->game_domain, mod_page->mod_id) : std::string("none"));

    std::optional<std::string> image;
    // The record's own picture wins, then the API's, then the one read from the page. It is chosen
    // independently of the description, so the two may come from different sources.
    if (present(record.image_url))
        image = record.image_url;
    else if (api.picture_url)
        image = api.picture_url;
    else if (present(scraped.image))
        image = scraped.image;

    // A name already in the record is kept; the page's title fills in only when there is none and
    // the title is not blank.
    auto name = record.name ? record.name : present(scraped.title) ? scraped.title
                                                                   : std::nullopt;
    logger()->info("[desc-trace] enrich_page_metadata: page={}, needs_desc={}, page_meta_len={}, final_len={}",
        log::outside(page_url), needs_description, scraped.description ? char_count(*scraped.description) : 0,
        description ? char_count(*description) : 0);
    return {record.url, std::move(name), std::move(description), std::move(image), record.page_url};
}

}
