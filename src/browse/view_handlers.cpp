/*
 * Handles what the browsing view reports: navigations, finished loads, new windows and downloads.
 * Each handler works from the BrowseViewContext built for the view, whose key must be the one
 * written into its page scripts. A navigation is sorted by scheme: nxm links and script messages
 * are taken over and cancelled, file addresses are refused, and the rest goes on. A message has to
 * pass the host check, then the key check, then decoding, before act_on turns it into an action or
 * an event. Finished loads also drive the NxmFallbackState kept in the app's state, which can send
 * the view back to a file page.
 */
#include "browse/view_handlers.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "base/crypto/random.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "browse/browse_log.h"
#include "browse/nxm_links.h"
#include "net/web_url.h"

namespace korvel::browse {

namespace {

// Which pages a message may come from; sent_by turns each value into a host check. AnyPage skips
// that check, so the view's key is then the only condition in on_message.
enum class Sender { Nexus,
    NexusOrThunderstore,
    SteamCommunity,
    AnyPage };

enum class Kind { Card,
    Workshop,
    Meta,
    Auth };

// One row of the message table. The prefix keeps its colon so that matching cannot stop halfway
// through a longer scheme name; on_message cuts it off again for the log.
struct Scheme {
    std::string_view prefix;
    Kind kind;
    Sender sender;
};

constexpr std::array kSchemes = {
    Scheme {"mmscheme-card:", Kind::Card, Sender::NexusOrThunderstore},
    Scheme {"mmscheme-ws:", Kind::Workshop, Sender::SteamCommunity},
    // A report is tied to a download of this view that still waits for it.
    Scheme {"mmscheme-meta:", Kind::Meta, Sender::AnyPage},
    Scheme {"mmscheme-auth:", Kind::Auth, Sender::Nexus},
};

// Stands between the payload and the key. Everything after its last occurrence is read as the key,
// so nothing may follow the key in the address.
constexpr std::string_view kKeyMark = "&mmk=";

// Collects the differences of all characters instead of stopping at the first one, so the time
// taken does not depend on where two texts of equal length differ. An empty expected key matches
// nothing, not even an empty given one.
bool same_secret(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size() || expected.empty())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

std::string lower_scheme(std::string_view url)
{
    auto colon = url.find(':');
    return colon == std::string_view::npos ? std::string() : ascii_lower(url.substr(0, colon));
}

// The host of the page now shown, not of the address it asks for. It is empty when the current
// address does not parse, and host_is_on_site refuses an empty host.
std::string page_host(BrowseViewPort const& view)
{
    auto page = net::parse_web_url(view.current_url());
    return page ? page->host : std::string();
}

bool sent_by(Sender sender, std::string_view host, BrowseSites const& sites)
{
    switch (sender) {
    case Sender::Nexus:
        return host_is_on_site(host, sites.nexus);
    case Sender::NexusOrThunderstore:
        return host_is_on_site(host, sites.nexus) || host_is_on_site(host, sites.thunderstore);
    case Sender::SteamCommunity:
        return host_is_on_site(host, sites.steam_community);
    case Sender::AnyPage:
        return true;
    }
    // Reached only by a value outside the enumerators, which then counts as not allowed.
    return false;
}

// The decoded payload after the prefix: leading "?" and "//" skipped, then
// "d=" and the rest; none when it is not there.
std::optional<std::string> read_payload(std::string_view rest)
{
    // Question marks go first, then pairs of slashes: "?d=%7B%7D" and "//d=%7B%7D" both leave
    // "d=%7B%7D", which decodes to "{}".
    while (rest.starts_with('?'))
        rest.remove_prefix(1);
    while (rest.starts_with("//"))
        rest.remove_prefix(2);
    if (!rest.starts_with("d="))
        return std::nullopt;
    return percent_decode_lossy(rest.substr(2));
}

// A member of another type is treated like a missing one. The type is tested first because
// get<std::string>() throws on a value that is not a string.
std::optional<std::string> text_member(nlohmann::json const& value, char const* name)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(name);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// As text_member, but a text that is blank after trimming also counts as missing, so optional
// fields never hold an empty text.
std::optional<std::string> trimmed_member(nlohmann::json const& value, char const* name)
{
    auto text = text_member(value, name);
    if (!text)
        return std::nullopt;
    auto trimmed = trim_text(*text);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
}

// Runs only after on_message has accepted the host and the key. Card and Workshop payloads must
// decode into their request records, and a failure is logged; the other two are read member by
// member, and text that is not JSON is dropped without a log line.
void act_on(BrowseViewContext const& context, Kind kind, std::string const& payload)
{
    switch (kind) {
    case Kind::Card: {
        auto request = json::read_text<model::CardDownloadRequest>(payload);
        if (!request) {
            logger()->warn("解析卡片下载请求失败: {}; 原文: {}", request.error(), log::outside(payload));
            return;
        }
        context.actions.card_request(std::move(*request));
        return;
    }
    case Kind::Workshop: {
        auto request = json::read_text<model::WorkshopDownloadRequest>(payload);
        if (!request) {
            logger()->warn("解析工坊下载请求失败: {}; 原文: {}", request.error(), log::outside(payload));
            return;
        }
        context.actions.workshop_download(std::move(*request));
        return;
    }
    case Kind::Meta: {
        auto value = json::parse(payload);
        if (!value)
            return;
        BrowseDownloadClicked report;
        // A missing address becomes an empty text here and is still passed on; page_report decides
        // whether it claims a download.
        report.url = text_member(*value, "downloadUrl").value_or(std::string());
        report.name = trimmed_member(*value, "name");
        report.description = trimmed_member(*value, "description");
        report.image_url = trimmed_member(*value, "imageUrl");
        report.page_url = trimmed_member(*value, "pageUrl");
        // Copied because the report is moved into page_report before the warning needs the
        // address.
        auto url = report.url;
        if (!context.actions.page_report(std::move(report)))
            logger()->warn("[browse] page report dropped: no download of this view waits for it: {}",
                log::outside(net::without_query(url)));
        return;
    }
    case Kind::Auth: {
        auto value = json::parse(payload);
        if (!value)
            return;
        // logged_in stays unset when "v" is missing or not a boolean, which keeps "unknown" apart
        // from "logged out". JSON that is not an object still emits the event, with both fields
        // unset.
        BrowseAuthState state;
        if (value->is_object()) {
            if (auto it = value->find("v"); it != value->end() && it->is_boolean())
                state.logged_in = it->get<bool>();
        }
        state.url = trimmed_member(*value, "u");
        context.app.events->emit_json_text(kBrowseAuthStateEvent, json::write_compact(state));
        return;
    }
    }
}

// Expects an address that starts with scheme.prefix, as the caller has checked. For
// "mmscheme-card:?d=%7B%7D&mmk=abc" the rest is "?d=%7B%7D&mmk=abc", the mark is found at 9, the
// key is "abc" and the payload decodes to "{}".
void on_message(BrowseViewContext const& context, BrowseViewPort const& view, Scheme const& scheme, std::string_view url)
{
    auto host = page_host(view);
    auto name = scheme.prefix.substr(0, scheme.prefix.size() - 1);
    if (!sent_by(scheme.sender, host, context.sites)) {
        logger()->warn("[browse] {} message dropped: the page {} is not one of the sites that send it", name,
            log::outside(host));
        return;
    }
    auto rest = url.substr(scheme.prefix.size());
    // Searched from the end, so an earlier "&mmk=" inside the payload does not cut it short.
    auto mark = rest.rfind(kKeyMark);
    if (mark == std::string_view::npos || !same_secret(rest.substr(mark + kKeyMark.size()), context.key)) {
        logger()->warn("[browse] {} message dropped: it does not carry the view's key (not the page's top frame), page={}",
            name, log::outside(host));
        return;
    }
    // Decoding comes after the key is split off, so an encoded "&" in the JSON cannot be mistaken
    // for the mark.
    auto payload = read_payload(rest.substr(0, mark));
    if (payload)
        act_on(context, scheme.kind, *payload);
}

// An nxm link resolves with the user's API key: it counts only when the
// user's own click started it on a Nexus Mods page.
void take_nxm_link(BrowseViewContext const& context, BrowseViewPort const& view, PageRequest const& request,
    std::string_view what)
{
    // The page shown has to be the Nexus one; the request's own address is the nxm link and says
    // nothing about who sent it.
    auto host = page_host(view);
    if (!host_is_on_site(host, context.sites.nexus)) {
        logger()->warn("[browse] {} dropped: the page {} is not a Nexus Mods page", what, log::outside(host));
        return;
    }
    if (request.start != PageStart::User) {
        logger()->warn("[browse] {} dropped: the user's own click did not start it (a script, a redirect or a frame), page={}",
            what, log::outside(host));
        return;
    }
    context.actions.nxm_link(request.url);
}

// A bounced page while the view waits for a Nexus file page to be confirmed.
struct FallbackStep {
    // Where the view should go instead of staying on the loaded page; none lets the load be
    // handled as usual.
    std::optional<std::string> force_back;
    bool give_up = false;
};

// Moves the wait one step per finished load. Starting from attempts 0, the first and second bounce
// return to return_url, the third goes to the same address without its file_id, and the fourth
// clears return_url and gives up. Without a return_url nothing is waited for. Clearing it ends the
// wait but leaves attempts as it stands.
FallbackStep advance_fallback(NxmFallbackState& state, std::string_view url)
{
    FallbackStep step;
    if (!state.return_url)
        return step;
    // Both tests look for substrings of the whole address. A files tab is tested first and ends
    // the wait; a page that is neither leaves the state alone, so the wait goes on across it.
    bool files_tab = url.find("/mods/") != std::string_view::npos && url.find("tab=files") != std::string_view::npos;
    bool bounced = url.find("/users/myaccount") != std::string_view::npos
        || url.find("/download-history") != std::string_view::npos || url.find("/users/login") != std::string_view::npos;
    if (files_tab) {
        state.return_url.reset();
    } else if (bounced && state.attempts < 2) {
        ++state.attempts;
        step.force_back = *state.return_url;
    } else if (bounced && state.attempts == 2) {
        // Set before the address is built, so a return_url that does not parse still uses up this
        // step and the next bounce gives up.
        state.attempts = 3;
        if (auto files = without_file_id(*state.return_url)) {
            logger()->info("[NeedNxm] downgrade to files list: {}", log::outside(*files));
            step.force_back = std::move(files);
        }
    } else if (bounced) {
        state.return_url.reset();
        step.give_up = true;
    }
    return step;
}

// Goes back after a delay. The target is captured by value because the caller's FallbackStep is
// gone by the time the callback runs, and the callback uses the view handed to it rather than the
// reference given here.
void force_back(BrowseViewPort& view, std::string const& target)
{
    view.after(kNxmForceBackDelay, [target](BrowseViewPort& still) {
        if (!net::parse_web_url(target))
            return;
        logger()->info("[NeedNxm] force navigate back: {}", log::outside(target));
        still.navigate(target);
    });
}

// Encodes one name or value byte by byte for a form query: "a b&c" becomes "a+b%26c". The cast to
// unsigned char keeps bytes above 0x7F at two hex digits.
std::string form_encoded(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || ch == '*' || ch == '-'
            || ch == '.' || ch == '_')
            out += ch;
        else if (ch == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}

// The names given here are the member names in the emitted JSON, so listeners depend on them. The
// codec is static because callers receive a reference to it.
json::RecordCodec<BrowseAuthState> const& json_codec(json::Tag<BrowseAuthState>)
{
    using R = BrowseAuthState;
    static json::RecordCodec<R> const codec {"BrowseAuthState", {
                                                                    json::field("loggedIn", &R::logged_in),
                                                                    json::field("url", &R::url),
                                                                }};
    return codec;
}

bool host_is_on_site(std::string_view host, std::string_view site)
{
    // Without this test an empty host would equal an empty site and pass.
    if (site.empty() || host.empty())
        return false;
    auto lowered = ascii_lower(host);
    auto domain = ascii_lower(site);
    if (lowered == domain)
        return true;
    return lowered.size() > domain.size() && lowered.ends_with(domain)
        && lowered[lowered.size() - domain.size() - 1] == '.';
}

// Each action captures its own copy of the app, so the actions do not depend on the lifetime of
// the argument.
BrowseViewActions browse_view_actions(BrowseApp const& app)
{
    BrowseViewActions actions;
    actions.card_request = [app](model::CardDownloadRequest request) { spawn_card_request(app, std::move(request)); };
    actions.workshop_download = [app](model::WorkshopDownloadRequest request) {
        // The callback is optional; a request that arrives while it is unset is dropped.
        if (app.start_workshop_download)
            app.start_workshop_download(request);
    };
    actions.nxm_link = [app](std::string const& link) { parse_nxm_link(app, link); };
    actions.page_report = [app](BrowseDownloadClicked report) { return on_page_metadata_report(app, std::move(report)); };
    return actions;
}

std::string new_browse_view_key()
{
    auto key = crypto::random_hex_token(24);
    if (!key) {
        // Without a key any frame could send the view's messages; no view then.
        logger()->critical("[browse] no random source for the view's key");
        std::abort();
    }
    return *key;
}

BrowseViewContext browse_view_context(BrowseApp const& app, std::string key)
{
    // With no endpoints callback, default endpoints are used without a warning; a failed read ends
    // up with the same defaults but is logged.
    auto endpoints = app.endpoints ? app.endpoints() : Result<net::Endpoints>(net::Endpoints {});
    if (!endpoints)
        logger()->warn("[browse] the endpoints record cannot be read, the public sites are used: {}", endpoints.error());
    auto sites = browse_sites(endpoints ? *endpoints : net::Endpoints {});
    // Has to come before the return, which moves both sites and key away. The scripts and the
    // context must hold the same key, or on_message would drop every message of the view.
    auto scripts = browse_page_scripts(sites, key);
    return {app, browse_view_actions(app), std::move(sites), std::move(key), std::move(scripts)};
}

// False means the address was dealt with or refused here and the page stays; only an address that
// passes every test below goes on.
bool on_browse_navigation(BrowseViewContext const& context, BrowseViewPort& view, PageRequest const& request)
{
    auto const& url = request.url;
    auto scheme = lower_scheme(url);
    if (scheme == "nxm") {
        take_nxm_link(context, view, request, "nxm link");
        return false;
    }
    if (scheme == "file") {
        logger()->warn("[browse] navigation refused: a page cannot open a local file: {}", log::outside(net::without_query(url)));
        return false;
    }
    for (auto const& scheme : kSchemes) {
        if (url.starts_with(scheme.prefix)) {
            on_message(context, view, scheme, url);
            return false;
        }
    }
    return true;
}

// Order matters: the fallback is settled first, because a page that is about to be left should get
// neither the navigated event nor the scripts.
void on_browse_page_load(BrowseViewContext const& context, BrowseViewPort& view, std::string const& url)
{
    FallbackStep step;
    // Only the decision is taken inside the update; the view and the events are used after it,
    // from the copied step.
    context.app.state->update_nxm_fallback([&](NxmFallbackState& state) { step = advance_fallback(state, url); });
    if (step.force_back) {
        force_back(view, *step.force_back);
        return;
    }
    if (step.give_up) {
        // Clears the page's own record of the pending download. The try block is there because
        // access to localStorage can throw. Handling then continues as for an ordinary load.
        view.evaluate_script("try{localStorage.removeItem('__mm_pending_nmm');localStorage.removeItem('__mm_nxm_fail_count');}catch(e){}");
        context.app.events->emit_json_text(kBrowseNeedNxmGiveupEvent, json::write_compact(url));
    }
    context.app.events->emit_json_text(kBrowseNavigatedEvent, json::write_compact(url));
    view.evaluate_script(context.scripts.rerun);
    // The flag is read now, but the script looks for __mmTranslate only when its 400 ms are over,
    // and does nothing if the page has none by then.
    if (browse_translate_flag().load())
        view.evaluate_script("setTimeout(function(){ window.__mmTranslate && window.__mmTranslate(true); }, 400);");
}

void on_browse_new_window(BrowseViewContext const& context, BrowseViewPort& view, PageRequest const& request)
{
    auto const& url = request.url;
    auto scheme = lower_scheme(url);
    if (scheme == "http" || scheme == "https") {
        // The address goes in as an escaped literal, so a quote in it cannot end the string and
        // run as script.
        view.evaluate_script(fmt::format("window.location.href = {};", script_literal(url)));
        return;
    }
    if (scheme == "nxm") {
        take_nxm_link(context, view, request, "new window with an nxm link");
        return;
    }
    logger()->warn("[browse] new window refused: {} is not a web address", log::outside(net::without_query(url)));
}

bool on_browse_download(BrowseViewContext const& context, BrowseViewPort& view, PageRequest const& request)
{
    return on_browse_download_requested(context.app, view, context.scripts.download_page, request);
}

// Looks at the scheme alone, ignoring case; the rest of the address is not parsed.
bool is_web_address(std::string_view url)
{
    auto scheme = lower_scheme(url);
    return scheme == "http" || scheme == "https";
}

std::optional<std::string> without_file_id(std::string_view url)
{
    if (!net::parse_web_url(url))
        return std::nullopt;
    // The fragment is split off first, so a "?" inside it is not taken for the start of the query.
    auto hash = url.find('#');
    auto fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    auto before_fragment = url.substr(0, hash);
    auto question = before_fragment.find('?');
    if (question == std::string_view::npos)
        return std::string(url);
    std::string query;
    // The remaining pairs keep their order but are encoded anew, so their spelling can change: a
    // space written as "%20" comes back as "+".
    for (auto const& pair : net::form_urlencoded_pairs(before_fragment.substr(question + 1))) {
        if (pair.name == "file_id")
            continue;
        query += query.empty() ? "" : "&";
        query += form_encoded(pair.name) + "=" + form_encoded(pair.value);
    }
    auto base = std::string(before_fragment.substr(0, question));
    // When file_id was the only parameter, the "?" is left out as well.
    return (query.empty() ? base : base + "?" + query) + std::string(fragment);
}

}
