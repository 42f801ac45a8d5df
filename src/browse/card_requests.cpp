/*
 * Turns a click on a mod card, or an nxm link that authorises one, into events for the page: a
 * download address with its texts, a call for web confirmation, or an error. Addresses and
 * metadata are looked up on the blocking pool while coroutines wait. When confirmation is needed,
 * the card request is parked in the browse state and the page gets the file page's address; a
 * later link for that mod takes the request back and resolves it with the link's key. A metadata
 * lookup that brings nothing does not stop the download.
 */
#include "browse/card_requests.h"

#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "browse/browse_log.h"
#include "browse/nxm_links.h"
#include "catalog/card_download.h"
#include "catalog/nexus_downloads.h"
#include "library/translation.h"
#include "net/http_client.h"
#include "net/public_address.h"
#include "net/web_url.h"
#include "workshop/workshop_download.h"

namespace korvel::browse {

namespace {

using Text = std::optional<std::string>;

bool present(Text const& text)
{
    return text && !is_blank(*text);
}

std::size_t char_count(Text const& text)
{
    if (!text)
        return 0;
    std::size_t count = 0;
    // Counts code points, not bytes: two Han characters give 2 although they take six bytes. An
    // ill-formed sequence counts as one, and each step moves the offset, so the loop ends.
    for (std::size_t offset = 0; offset < text->size(); ++count)
        next_code_point(*text, offset);
    return count;
}

bool lacks_metadata(model::CardDownloadRequest const& request)
{
    // One missing or blank text is enough to start the lookups, even when the other two are there.
    return !present(request.description) || !present(request.image_url) || !present(request.name);
}

template <typename T>
void emit(BrowseApp const& app, char const* event, T const& payload)
{
    app.events->emit_json_text(event, json::write_compact(payload));
}

void emit_card_error(BrowseApp const& app, std::string kind, std::string message, model::CardDownloadRequest const& request)
{
    // The whole request travels with the error, so the receiver can tell which card it belongs to.
    emit(app, kBrowseCardErrorEvent, BrowseCardError {std::move(kind), std::move(message), request});
}

char const* failure_kind(catalog::CardDownloadResolution const& outcome)
{
    if (std::holds_alternative<catalog::MissingApiKey>(outcome))
        return "no-key";
    if (std::holds_alternative<catalog::NeedsWebAuthorization>(outcome))
        return "need-nxm";
    // Whatever is neither a missing key nor a web confirmation ends here, so callers rule out a
    // resolved address first.
    return "error";
}

catalog::CardDownloadFailure as_failure(catalog::CardDownloadResolution const& outcome)
{
    if (std::holds_alternative<catalog::MissingApiKey>(outcome))
        return catalog::MissingApiKey {};
    if (auto const* web = std::get_if<catalog::NeedsWebAuthorization>(&outcome))
        return *web;
    // std::get throws if the outcome holds a download address; both callers have tested for that
    // before they come here.
    return std::get<catalog::Failed>(outcome);
}

// The blocking jobs are made outside the coroutines: g++ 12 can let a
// lambda made inside a coroutine capture a parameter's storage instead of
// its value.
auto nexus_lookup_job(BrowseApp const& app, std::string game_domain, std::string mod_id)
{
    // The job runs on a pool thread, so it owns copies of its strings and of the catalog function.
    // The context is made inside the job, and TRY hands its error back as the job's own result.
    return [catalog = app.catalog, game_domain = std::move(game_domain),
               mod_id = std::move(mod_id)]() -> Result<catalog::NexusModInfo> {
        auto context = TRY(catalog());
        return catalog::fetch_nexus_mod_info(context, game_domain, mod_id);
    };
}

auto page_lookup_job(BrowseApp const& app, std::string page_url)
{
    return [fetch = app.fetch_page, page_url = std::move(page_url)] { return fetch(page_url); };
}

// The outcome and the Nexus site it points to, both read on the pool.
struct CardResolved {
    catalog::CardDownloadResolution outcome;
    std::string nexus_site;
};

auto card_resolution_job(BrowseApp const& app, model::CardDownloadRequest request)
{
    return [catalog = app.catalog, cache = app.thunderstore, request = std::move(request)]() -> CardResolved {
        auto context = catalog();
        // Without a context the site comes from default endpoints, just to fill the record: the
        // site is read only when web authorisation is needed, and this outcome is a failure.
        if (!context)
            return {catalog::Failed {context.error()}, net::nexus_web_url(net::Endpoints {})};
        // The cache was captured as a pointer, so it must outlive the job; the request is the
        // job's own copy.
        return {catalog::resolve_card_download_url(*context, *cache, request.source, request.domain, request.mod_id,
                    request.file_id),
            net::nexus_web_url(context->endpoints)};
    };
}

struct NxmAuthorization {
    // The link's parts travel together as owned strings, because the job may run after the link's
    // text is gone.
    std::string game_domain;
    std::string mod_id;
    std::string file_id;
    std::string key;
    std::string expires;
};

auto nxm_resolution_job(BrowseApp const& app, NxmAuthorization link)
{
    return [catalog = app.catalog, link = std::move(link)]() -> catalog::CardDownloadResolution {
        auto context = catalog();
        if (!context)
            return catalog::Failed {context.error()};
        return catalog::resolve_nxm_download(*context, link.game_domain, link.mod_id, link.file_id, link.key,
            link.expires);
    };
}

asio::awaitable<std::optional<catalog::NexusModInfo>> nexus_lookup(BrowseApp const& app, std::string game_domain,
    std::string mod_id)
{
    auto done = co_await run_blocking(app.runtime->blocking(), nexus_lookup_job(app, game_domain, mod_id));
    // Two failures are possible: the job did not finish, or it finished with an error from the
    // lookup. Both become none, since the caller can go on without these texts.
    if (!done.finished() || !done.value())
        co_return std::nullopt;
    co_return std::move(*done.value());
}

asio::awaitable<std::optional<downloads::PageMetadata>> page_lookup(BrowseApp const& app, std::string page_url)
{
    auto done = co_await run_blocking(app.runtime->blocking(), page_lookup_job(app, page_url));
    // The fetch already answers with an optional, so only the job's own failure needs a test here.
    if (!done.finished())
        co_return std::nullopt;
    co_return std::move(done.value());
}

// The first candidate present, not blank and, where asked, not generic; unchanged.
struct Candidate {
    // Points at a text of the caller, which must live until first_qualifying returns; the chosen
    // text is then copied out.
    Text const* text;
    bool generic_test;
};
Text first_qualifying(std::initializer_list<Candidate> candidates)
{
    // Order is priority. With a blank summary, a generic description and a plain third text, the
    // third is returned.
    for (auto const& candidate : candidates)
        if (present(*candidate.text) && !(candidate.generic_test && is_generic_page_blurb(**candidate.text)))
            return *candidate.text;
    return std::nullopt;
}

// The card's final texts after a resolved address, with the trace line.
BrowseDownloadClicked card_download_clicked(model::CardDownloadRequest const& request, std::string const& url,
    std::optional<catalog::NexusModInfo> const& nexus, std::optional<downloads::PageMetadata> const& page)
{
    // The card and the page are merged first, and the API's values then go over the result. A name
    // thus comes from the API, then the card, then the page.
    auto merged = merge_page_metadata(request.name, request.description, request.image_url, page);
    catalog::NexusModInfo api = nexus.value_or(catalog::NexusModInfo {});
    BrowseDownloadClicked clicked;
    clicked.url = url;
    clicked.name = api.name ? api.name : merged.name;
    // A generic summary does not end the search: the API's long description is tried next, then
    // the merged one, which has had its generic texts removed.
    if (api.summary && !is_generic_page_blurb(*api.summary))
        clicked.description = api.summary;
    else if (api.description && !is_generic_page_blurb(*api.description))
        clicked.description = api.description;
    else
        clicked.description = merged.description;
    // The order differs from the name's: after the API comes the page's picture, and the card's
    // own is last.
    clicked.image_url = api.picture_url ? api.picture_url : merged.image_url;
    clicked.page_url = request.page_url;
    // desc_len and from_api_full count characters, while from_card counts the bytes of the trimmed
    // text, so the same non-ASCII text shows a larger number there.
    logger()->info("[desc-trace] card request done: source={}, desc_len={}, from_card={}, from_api_full={}",
        log::outside(request.source), char_count(clicked.description),
        request.description ? trim_text(*request.description).size() : 0, char_count(api.description));
    return clicked;
}

// The texts of an authorised link's download, with the trace line.
CardTexts nxm_card_texts(model::CardDownloadRequest const& request, std::string const& mod_id,
    std::optional<catalog::NexusModInfo> const& nexus, std::optional<downloads::PageMetadata> const& page)
{
    // Empty records stand in for failed lookups, so the candidates below can point at their fields
    // without a test for each source.
    catalog::NexusModInfo api = nexus.value_or(catalog::NexusModInfo {});
    downloads::PageMetadata scraped = page.value_or(downloads::PageMetadata {});
    CardTexts texts;
    // The scraped description comes before the card's here, whereas merge_page_metadata prefers
    // the card's.
    texts.description = first_qualifying({{&api.summary, true}, {&api.description, true},
        {&scraped.description, true}, {&request.description, true}});
    texts.image_url = first_qualifying({{&api.picture_url, true}, {&scraped.image, true}, {&request.image_url, true}});
    // The page title and the card's name need only be present; the blurb test is not applied to
    // them.
    texts.name = first_qualifying({{&api.name, true}, {&scraped.title, false}, {&request.name, false}});
    logger()->info("[desc-trace] nxm authorized card request: mod_id={}, desc_len={}, from_api_full={}, from_page_meta={}",
        log::outside(mod_id), char_count(texts.description), char_count(api.description), char_count(scraped.description));
    return texts;
}

// Parameters are taken by value so that they live in the coroutine's frame; a reference could
// dangle once the caller has returned and this waits on the pool.
asio::awaitable<void> run_card_request(BrowseApp app, model::CardDownloadRequest request)
{
    auto resolved = co_await run_blocking(app.runtime->blocking(), card_resolution_job(app, request));
    if (!resolved.finished()) {
        emit_card_error(app, "error", fmt::format("解析下载地址任务失败: {}", resolved.failure_text()), request);
        co_return;
    }
    // This copy lives in the frame to the end: the address pointer taken from it below is still
    // read after the lookups have suspended the coroutine.
    auto outcome = resolved.value().outcome;
    if (auto const* web = std::get_if<catalog::NeedsWebAuthorization>(&outcome)) {
        // Parking and the fallback come before the event. The page may act on the event at once,
        // and a link that came back before the request was parked would find nothing to take.
        app.state->park_nxm_request(request);
        auto page = nexus_file_page_url(resolved.value().nexus_site, web->game_domain, web->mod_id, web->file_id);
        app.state->start_nxm_fallback(page);
        emit(app, kBrowseCardNxmEvent, BrowseCardNxm {page, request});
        co_return;
    }
    auto const* address = std::get_if<catalog::DownloadUrl>(&outcome);
    if (!address) {
        // What remains is a missing key or a failure; the kind and the text are both derived from
        // the same outcome.
        emit_card_error(app, failure_kind(outcome), catalog::card_download_error_text(as_failure(outcome)), request);
        co_return;
    }

    std::optional<catalog::NexusModInfo> nexus;
    std::optional<downloads::PageMetadata> page;
    bool lacking = lacks_metadata(request);
    // The API is asked about Nexus mods only. Cards from other sources go straight to their page.
    if (lacking && request.source == "nexus")
        nexus = co_await nexus_lookup(app, request.domain, request.mod_id);
    // The page is read only if the API left a gap: a summary without a picture still leads to a
    // page lookup, while both together save it.
    bool has_summary_and_picture = nexus && nexus->summary && nexus->picture_url;
    if (lacking && !has_summary_and_picture && present(request.page_url))
        page = co_await page_lookup(app, *request.page_url);

    auto clicked = card_download_clicked(request, address->url, nexus, page);
    emit(app, kBrowseDownloadClickedEvent, clicked);
}

asio::awaitable<void> run_nxm_card_request(BrowseApp app, model::CardDownloadRequest request, std::string game_domain,
    std::string mod_id, std::string file_id, std::string key, std::string expires)
{
    // The strings are copied into the job, not moved, because the domain and mod id are needed
    // again for the lookup.
    auto job = nxm_resolution_job(app, NxmAuthorization {game_domain, mod_id, file_id, key, expires});
    // The result is held back and examined after the lookups, so a failed link also waits for them
    // before its events go out.
    auto resolved = co_await run_blocking(app.runtime->blocking(), std::move(job));
    // A blank page address becomes none, which both skips the page lookup and leaves the finished
    // event without a return address.
    Text return_url = present(request.page_url) ? request.page_url : std::nullopt;

    std::optional<catalog::NexusModInfo> nexus;
    std::optional<downloads::PageMetadata> page;
    bool lacking = lacks_metadata(request);
    // No source test is needed here: an nxm link names a Nexus mod. The lookup uses the link's
    // domain and id, not those of the card.
    if (lacking)
        nexus = co_await nexus_lookup(app, game_domain, mod_id);
    bool has_summary_and_picture = nexus && nexus->summary && nexus->picture_url;
    if (lacking && !has_summary_and_picture && return_url)
        page = co_await page_lookup(app, *return_url);

    auto texts = nxm_card_texts(request, mod_id, nexus, page);
    std::string message;
    if (!resolved.finished()) {
        message = fmt::format("解析 NXM 下载任务失败: {}", resolved.failure_text());
        emit_card_error(app, "error", message, request);
    } else if (auto const* address = std::get_if<catalog::DownloadUrl>(&resolved.value())) {
        // The return address is cleared before the events, so a listener that reads the state on
        // hearing them no longer finds it. A failure leaves the fallback running.
        app.state->end_nxm_fallback();
        emit(app, kBrowseDownloadClickedEvent,
            BrowseDownloadClicked {address->url, texts.name, texts.description, texts.image_url, request.page_url});
        // The finished event follows the download or error event on every path that gets this far.
        // Returning here keeps the failing one below from being sent as well.
        emit(app, kBrowseNxmFinishedEvent, BrowseNxmFinished {true, std::nullopt, return_url});
        co_return;
    } else {
        auto const& outcome = resolved.value();
        message = catalog::card_download_error_text(as_failure(outcome));
        emit_card_error(app, failure_kind(outcome), message, request);
    }
    emit(app, kBrowseNxmFinishedEvent, BrowseNxmFinished {false, message, return_url});
}

// A task's own fault ends it with a log line, never the process.
asio::awaitable<void> guarded(asio::awaitable<void> task, char const* what)
{
    try {
        // The task starts only when awaited, so its exceptions surface inside this try. The name
        // is kept as a bare pointer across the wait, so it must be a string that lives on, such as
        // a literal.
        co_await std::move(task);
    } catch (std::exception const& e) {
        logger()->error("[browse] {} ended by a fault: {}", what, e.what());
    }
}

model::CardDownloadRequest bare_request(std::string const& game_domain, std::string const& mod_id,
    std::string const& file_id)
{
    // Name, description and picture stay unset, so lacks_metadata holds and the lookup is made;
    // with no page address either, no page is read.
    model::CardDownloadRequest request;
    request.source = "nexus";
    request.domain = game_domain;
    request.mod_id = mod_id;
    request.file_id = file_id;
    return request;
}

BlockingPool::Job pool_job(std::function<void()> fire)
{
    return [fire = std::move(fire)](bool cancelled) {
        // The pool may hand the job back as cancelled; the callback is then dropped without being
        // run.
        if (!cancelled)
            fire();
    };
}

asio::awaitable<void> fire_after(BlockingPool& pool, std::chrono::milliseconds delay, std::function<void()> fire)
{
    // The timer waits on the coroutine's executor, so no pool thread is tied up during the delay.
    // The pool is held by reference and must outlive the wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    // The callback goes to the pool so that one that blocks does not hold up the executor.
    pool.submit(pool_job(std::move(fire)));
}

}

// The machine is copied into the callbacks, but the runtime and the event sink are kept by
// address. Both must outlive the returned record, its copies and any work they have started.
BrowseApp browse_app(AsyncRuntime& runtime, EventSink& events, platform::Machine const& machine)
{
    BrowseApp app;
    app.runtime = &runtime;
    app.events = &events;
    app.state = &browse_state();
    app.thunderstore = &catalog::thunderstore_cache();
    // A context is requested anew on each call, not stored, and a failure reaches the caller of
    // that call.
    app.catalog = [machine] { return catalog::catalog_context(machine); };
    app.fetch_page = [machine](std::string const& url) -> std::optional<downloads::PageMetadata> {
        downloads::WebFetchOptions options;
        options.files = machine.files;
        // If no context can be had, the page is still fetched, with no certificate file or service
        // origins taken from the endpoints.
        if (auto context = catalog::catalog_context(machine)) {
            if (context->endpoints.caFile)
                options.ca_file = *context->endpoints.caFile;
            options.service_origins = net::service_origins(context->endpoints);
        }
        return downloads::fetch_page_metadata(url, options);
    };
    app.after_download_wait = [&runtime](std::function<void()> fire) {
        // This returns at once; the wait goes on as a spawned task and the callback runs later on
        // the pool.
        runtime.spawn(fire_after(runtime.blocking(), kPageDownloadWait, std::move(fire)));
    };
    app.start_workshop_download = [machine, &events](model::WorkshopDownloadRequest const& request) {
        // A refusal reaches the page as the task's own error event.
        (void)workshop::start_workshop_download(workshop::workshop_task_services(machine, events), request);
    };
    app.endpoints = [machine] { return net::load_endpoints(machine); };
    return app;
}

namespace {

// A static inside a function is made on first use, so the lock and the slot do not depend on the
// order in which globals are set up.
std::mutex& app_handle_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<BrowseApp>& app_handle_slot()
{
    static std::optional<BrowseApp> slot;
    return slot;
}

}

void store_browse_app_handle(BrowseApp app)
{
    std::lock_guard lock(app_handle_mutex());
    // A later call replaces the earlier handle; copies already given out keep their own values.
    app_handle_slot() = std::move(app);
}

std::optional<BrowseApp> browse_app_handle()
{
    std::lock_guard lock(app_handle_mutex());
    // The copy is made under the lock, so callers can use it without holding anything. It is none
    // until a handle has been stored.
    return app_handle_slot();
}

json::RecordCodec<BrowseCardError> const& json_codec(json::Tag<BrowseCardError>)
{
    using R = BrowseCardError;
    // Built once, on first use, and shared by later calls. The quoted names are the keys in the
    // event's JSON, so renaming one changes what listeners receive.
    static json::RecordCodec<R> const codec {"BrowseCardError", {
                                                                    json::field("kind", &R::kind),
                                                                    json::field("message", &R::message),
                                                                    json::field("request", &R::request),
                                                                }};
    return codec;
}

json::RecordCodec<BrowseCardNxm> const& json_codec(json::Tag<BrowseCardNxm>)
{
    using R = BrowseCardNxm;
    static json::RecordCodec<R> const codec {"BrowseCardNxm", {
                                                                  json::field("url", &R::url),
                                                                  json::field("request", &R::request),
                                                              }};
    return codec;
}

json::RecordCodec<BrowseDownloadClicked> const& json_codec(json::Tag<BrowseDownloadClicked>)
{
    using R = BrowseDownloadClicked;
    // The JSON keys are in camel case while the members are not: image_url is written as
    // "imageUrl" and page_url as "pageUrl".
    static json::RecordCodec<R> const codec {"BrowseDownloadClicked", {
                                                                          json::field("url", &R::url),
                                                                          json::field("name", &R::name),
                                                                          json::field("description", &R::description),
                                                                          json::field("imageUrl", &R::image_url),
                                                                          json::field("pageUrl", &R::page_url),
                                                                      }};
    return codec;
}

json::RecordCodec<BrowseNxmFinished> const& json_codec(json::Tag<BrowseNxmFinished>)
{
    using R = BrowseNxmFinished;
    // The message key carries the failure text; a successful finish sets none.
    static json::RecordCodec<R> const codec {"BrowseNxmFinished", {
                                                                      json::field("ok", &R::ok),
                                                                      json::field("message", &R::message),
                                                                      json::field("returnUrl", &R::return_url),
                                                                  }};
    return codec;
}

void spawn_card_request(BrowseApp const& app, model::CardDownloadRequest request)
{
    // The application record is copied into the task, so the caller's may go away as soon as this
    // returns.
    app.runtime->spawn(guarded(handle_card_request(app, std::move(request)), "card request"));
}

asio::awaitable<void> handle_card_request(BrowseApp app, model::CardDownloadRequest request)
{
    // Not a coroutine itself: it moves the arguments into the one it returns, which does nothing
    // until it is awaited or spawned.
    return run_card_request(std::move(app), std::move(request));
}

asio::awaitable<void> handle_nxm_card_request(BrowseApp app, model::CardDownloadRequest request,
    std::string game_domain, std::string mod_id, std::string file_id, std::string key, std::string expires)
{
    return run_nxm_card_request(std::move(app), std::move(request), std::move(game_domain), std::move(mod_id),
        std::move(file_id), std::move(key), std::move(expires));
}

void parse_nxm_link(BrowseApp const& app, std::string_view link)
{
    // The query is where an nxm link carries its key and expiry, so it is cut off before the link
    // is logged.
    auto shown = log::outside(net::without_query(link));
    auto read = read_nxm_deep_link(link);
    if (!read) {
        logger()->warn("[browse] nxm link refused: {}: {}", read.error(), shown);
        return;
    }
    // Without a domain or ids there is no mod to build a request for, so these cases end with a
    // log line and no event.
    if (read->game_domain.empty()) {
        logger()->warn("NXM 深链缺少游戏域名: {}", shown);
        return;
    }
    if (!read->mod_id || !read->file_id) {
        logger()->warn("NXM 深链缺少 mod/file id: {}", shown);
        return;
    }
    // The mod is known here, so the page can be told. The parked request has not been taken yet
    // and stays for a later link that does carry a key.
    if (!read->key || read->key->empty() || !read->expires || read->expires->empty()) {
        emit_card_error(app, "error", kNxmLinkWithoutAuthorizationText,
            bare_request(read->game_domain, *read->mod_id, *read->file_id));
        return;
    }
    // Taking removes it, so following the same link twice gives the second run a bare request,
    // whose texts must be looked up.
    auto request = app.state->take_nxm_request_for(read->game_domain, *read->mod_id);
    if (!request)
        request = bare_request(read->game_domain, *read->mod_id, *read->file_id);
    app.runtime->spawn(guarded(handle_nxm_card_request(app, std::move(*request), read->game_domain, *read->mod_id,
                                   *read->file_id, *read->key, *read->expires),
        "nxm card request"));
}

std::string nexus_file_page_url(std::string_view site, std::string_view game_domain, std::string_view mod_id,
    std::string_view file_id)
{
    // Each part is encoded for its place in the address. Domain "skyrim", mod 12 and file 34 give
    // the site followed by "/skyrim/mods/12?tab=files&file_id=34".
    return fmt::format("{}/{}/mods/{}?tab=files&file_id={}", site, net::encode_path_segment(game_domain),
        net::encode_path_segment(mod_id), net::encode_query_component(file_id));
}

CardTexts merge_page_metadata(std::optional<std::string> const& name, std::optional<std::string> const& description,
    std::optional<std::string> const& image_url, std::optional<downloads::PageMetadata> const& page)
{
    // With no page to fall back on, the name and picture pass through untouched and only a generic
    // description is dropped.
    if (!page) {
        bool generic = description && is_generic_page_blurb(*description);
        return {name, generic ? std::nullopt : description, image_url};
    }
    CardTexts merged;
    merged.name = present(name) ? name : page->title;
    // If the card's description is blank or generic and the page's is missing or generic, the
    // merged one stays none.
    if (present(description) && !is_generic_page_blurb(*description))
        merged.description = description;
    else if (page->description && !is_generic_page_blurb(*page->description))
        merged.description = page->description;
    // The page's picture wins over the card's, the reverse of the name's order; if both are blank
    // the result is none.
    merged.image_url = present(page->image) ? page->image : present(image_url) ? image_url
                                                                               : std::nullopt;
    return merged;
}

bool is_generic_page_blurb(std::string_view text)
{
    // The test is the library area's own, so a change to its rule also changes which texts are
    // chosen here.
    return library::is_generic_blurb(text);
}

}
