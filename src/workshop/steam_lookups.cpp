/*
 * Looks up applications and Workshop items on Steam and picks item ids out of pasted text. Both
 * lookups take one path: a client is built from the SteamContext, one request goes out, and the
 * answer is tested for transport errors, HTTP status, a web page body and JSON syntax, in that
 * order, before a field is read. Small readers then turn a missing or oddly typed field into none
 * or zero, so that one bad field does not fail the whole lookup. The codecs describe the resulting
 * records as JSON.
 */
#include "workshop/steam_lookups.h"

#include <charconv>
#include <limits>

#include "base/clock.h"
#include "base/text/ascii.h"
#include "base/text/markup.h"
#include "base/text/unicode.h"
#include "downloads/engine_transfer.h"
#include "net/endpoints.h"
#include "platform/system_proxy.h"

namespace korvel::workshop {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSteamAnswerLimit = 16 * 1024 * 1024;
// Counts accepted applications, not the entries looked at.
constexpr std::size_t kMatchLimit = 3;
// Applied after the BBCode is turned into text, so markup does not use up the allowance.
constexpr std::size_t kDescriptionLimit = 4000;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A positive signed 64-bit number from the whole run of digits.
std::optional<std::int64_t> positive_number(std::string_view digits)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end test refuses a number followed by other text, and the error test one that does not
    // fit: 9223372036854775808 gives none instead of a clipped value. from_chars takes a minus
    // sign, so the sign is tested on the value.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value <= 0)
        return std::nullopt;
    return value;
}

// The result is a view into the caller's text. It is empty when the text does not start with a
// digit, which positive_number turns into none.
std::string_view leading_digits(std::string_view text)
{
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n]))
        ++n;
    return text.substr(0, n);
}

// The first "key" that starts the text or follows "?" or "&": a longer key
// that merely ends in it ("appid=") names something else.
std::optional<std::int64_t> parameter_value(std::string_view text, std::string_view key)
{
    // In "?appid=440&id=123" the first "id=" follows a "p" and is passed over; the second follows
    // "&" and gives 123.
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (at != 0 && text[at - 1] != '?' && text[at - 1] != '&')
            continue;
        // The first matching parameter decides, even when its value is unusable: "id=abc&id=5"
        // gives none, not 5.
        return positive_number(leading_digits(text.substr(at + key.size())));
    }
    return std::nullopt;
}

// Absent, not a string and blank all come back as none, so a caller needs a single fallback for
// the three.
std::optional<std::string> trimmed_text(nlohmann::json const& record, char const* key)
{
    auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return std::nullopt;
    auto text = trim_text(found->get<std::string>());
    if (text.empty())
        return std::nullopt;
    return text;
}

// Takes a count written as a number or as a decimal string, and gives 0 for anything it cannot
// read whole: "12" and "+12" give 12, while "-3" and "12 MB" give 0.
std::uint64_t count_of(nlohmann::json const& record, char const* key)
{
    auto found = record.find(key);
    if (found == record.end())
        return 0;
    // Tested before the signed case because is_number_integer() also holds for unsigned values;
    // read as signed, a count above the signed maximum would turn negative and end as 0.
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    if (found->is_number_integer())
        return found->get<std::int64_t>() >= 0 ? static_cast<std::uint64_t>(found->get<std::int64_t>()) : 0;
    if (!found->is_string())
        return 0;
    std::string_view text = found->get_ref<std::string const&>();
    // from_chars does not accept a leading plus sign.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || !is_digit(text.front()) || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

// Seconds may come as a number or as a string that is a number to its last character. An empty
// text from the formatter counts as no time, so the field becomes none and not an empty string.
std::optional<std::string> time_of(nlohmann::json const& record, char const* key)
{
    auto found = record.find(key);
    if (found == record.end())
        return std::nullopt;
    double seconds = 0;
    if (found->is_number()) {
        seconds = found->get<double>();
    } else if (found->is_string()) {
        std::string_view text = found->get_ref<std::string const&>();
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    auto formatted = unix_seconds_to_iso8601(seconds);
    if (formatted.empty())
        return std::nullopt;
    return formatted;
}

// Unlike count_of, this takes no strings: an id sent as "440" gives none, and the item is then not
// marked downloadable.
std::optional<std::int64_t> app_id_of(nlohmann::json const& record)
{
    auto found = record.find("consumer_app_id");
    if (found == record.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        // Above the signed maximum the cast below would give a negative id.
        if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    auto value = found->get<std::int64_t>();
    return value > 0 ? std::optional(value) : std::nullopt;
}

// Refuses what does not fit a signed 64-bit number, but lets zero and negative ids through, which
// app_id_of turns down.
std::optional<std::int64_t> store_id_of(nlohmann::json const& entry)
{
    auto found = entry.find("id");
    if (found == entry.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return found->get<std::int64_t>();
}

}

// The codec is built on the first call, which the language makes thread-safe for a local static,
// and the returned reference stays valid until the program ends. The quoted keys are the JSON
// names, independent of the member names.
json::RecordCodec<SteamAppMatch> const& json_codec(json::Tag<SteamAppMatch>)
{
    using R = SteamAppMatch;
    static json::RecordCodec<R> const codec {"SteamAppMatch", {
                                                                  json::field("appId", &R::appId),
                                                                  json::field("name", &R::name),
                                                              }};
    return codec;
}

// A member added to the struct also has to be listed here, or the codec does not know of it.
json::RecordCodec<WorkshopItemDetail> const& json_codec(json::Tag<WorkshopItemDetail>)
{
    using R = WorkshopItemDetail;
    static json::RecordCodec<R> const codec {"WorkshopItemDetail", {
                                                                       json::field("itemId", &R::itemId),
                                                                       json::field("appId", &R::appId),
                                                                       json::field("title", &R::title),
                                                                       json::field("description", &R::description),
                                                                       json::field("previewUrl", &R::previewUrl),
                                                                       json::field("fileSize", &R::fileSize),
                                                                       json::field("subscriptions", &R::subscriptions),
                                                                       json::field("favorited", &R::favorited),
                                                                       json::field("views", &R::views),
                                                                       json::field("authorSteamId", &R::authorSteamId),
                                                                       json::field("timeCreated", &R::timeCreated),
                                                                       json::field("timeUpdated", &R::timeUpdated),
                                                                       json::field("unavailable", &R::unavailable),
                                                                       json::field("pageUrl", &R::pageUrl),
                                                                       json::field("downloadable", &R::downloadable),
                                                                   }};
    return codec;
}

// Fails only when the endpoints cannot be loaded. The lookups append paths that begin with "/" to
// these URLs. The environment is held by shared ownership, so the context can outlive the machine
// it was made from.
Result<SteamContext> steam_context(platform::Machine const& machine)
{
    auto endpoints = TRY(net::load_endpoints(machine));
    SteamContext context;
    context.store_url = net::steam_store_url(endpoints);
    context.api_url = net::steam_api_url(endpoints);
    context.community_url = net::steam_community_url(endpoints);
    if (endpoints.caFile)
        context.ca_file = *endpoints.caFile;
    context.environment = machine.environment;
    return context;
}

Result<net::HttpClient> steam_http_client(SteamContext const& context, std::chrono::seconds timeout)
{
    net::HttpClientOptions options;
    options.user_agent = kSteamUserAgent;
    // Connecting gets the same limit as the whole request, so a slow connection may use up all of
    // it: 10 seconds for the store search, 15 for an item.
    options.total_timeout = timeout;
    options.connect_timeout = timeout;
    options.ca_file = context.ca_file;
    // A context without an environment goes without a proxy.
    auto proxy = context.environment ? platform::read_system_proxy(*context.environment) : std::nullopt;
    if (proxy && downloads::check_proxy_address(*proxy)) {
        options.proxy = std::move(proxy);
        // The exceptions matter only beside a proxy, so they are read here. The lower-case name
        // wins; when it is unset or empty, the upper-case one is tried.
        for (auto name : {"no_proxy", "NO_PROXY"}) {
            if (auto hosts = context.environment->get(name); hosts && !hosts->empty()) {
                options.no_proxy = *hosts;
                break;
            }
        }
    }
    auto client = net::HttpClient::create(std::move(options));
    if (!client)
        return fail("创建 HTTP 客户端失败: {}", client.error());
    return client;
}

std::optional<std::int64_t> parse_workshop_item_id(std::string_view input)
{
    auto const text = trim_text(input);
    if (text.empty())
        return std::nullopt;
    // The whole text is searched for the lower-case key before the upper-case one is tried, so
    // "ID=5&id=7" gives 7. A key with an unusable value does not end the search; the digit rules
    // below still apply.
    for (auto key : {"id=", "ID="}) {
        if (auto id = parameter_value(text, key))
            return id;
    }
    // A text of nothing but digits needs no minimum length: "42" gives 42.
    if (std::ranges::all_of(text, is_digit))
        return positive_number(text);
    std::size_t start = text.size();
    while (start > 0 && is_digit(text[start - 1]))
        --start;
    // The minimum keeps short numbers at the end of a name from passing as ids: "mod 2024" gives
    // none, "filedetails/123456" gives 123456.
    if (text.size() - start >= 6)
        return positive_number(std::string_view(text).substr(start));
    return std::nullopt;
}

Result<std::vector<SteamAppMatch>> search_steam_store(SteamContext const& context, std::string const& term)
{
    auto const wanted = trim_text(term);
    if (wanted.empty())
        return std::vector<SteamAppMatch> {};
    auto client = TRY(steam_http_client(context, 10s));
    auto url = net::with_query(context.store_url + "/api/storesearch/", {{"term", wanted}, {"l", "schinese"}, {"cc", "cn"}});
    auto sent = client.get_small(url, kSteamAnswerLimit);
    if (!sent) {
        // Only transport failures are worded for the service; other errors of the request are
        // reported as an unreadable answer.
        if (net::is_transport_failure(sent.error()))
            return fail("搜索 Steam 商店失败: {}", net::transport_failure_text(net::kSteamStoreService, sent.error()));
        return fail("解析 Steam 商店搜索结果失败: {}", sent.error().message);
    }
    auto const& [head, body] = *sent;
    if (head.status < 200 || head.status > 299)
        return fail("Steam 商店搜索返回 HTTP {}", net::reason_text(head.status));
    // Tested before parsing, since a web page sent with a success status would otherwise be
    // reported as broken JSON.
    if (net::is_web_page_body(body))
        return fail_text(net::web_page_answer_text(net::kSteamStoreService));
    auto answer = json::parse(body);
    if (!answer)
        return fail("解析 Steam 商店搜索结果失败: {}", answer.error());

    std::vector<SteamAppMatch> matches;
    // An answer without a list of items is an empty result, not an error.
    auto items = answer->is_object() ? answer->find("items") : answer->end();
    if (!answer->is_object() || items == answer->end() || !items->is_array())
        return matches;
    for (auto const& entry : *items) {
        if (!entry.is_object())
            continue;
        auto type = entry.find("type");
        if (type == entry.end() || !type->is_string() || !ascii_iequals(type->get<std::string>(), "app"))
            continue;
        auto id = store_id_of(entry);
        if (!id)
            continue;
        auto name = entry.find("name");
        // An application without a usable name is kept with an empty one and still counts toward
        // the limit.
        matches.push_back({*id, name != entry.end() && name->is_string() ? name->get<std::string>() : std::string()});
        if (matches.size() == kMatchLimit)
            break;
    }
    return matches;
}

Result<WorkshopItemDetail> fetch_workshop_item_details(SteamContext const& context, std::int64_t item_id)
{
    auto client = TRY(steam_http_client(context, 15s));
    auto const id_text = std::to_string(item_id);
    auto form = net::query_string({{"itemcount", "1"}, {"publishedfileids[0]", id_text}});
    auto sent = client.post_small(context.api_url + "/ISteamRemoteStorage/GetPublishedFileDetails/v1/",
        {{"Content-Type", "application/x-www-form-urlencoded"}}, form, kSteamAnswerLimit);
    if (!sent) {
        if (net::is_transport_failure(sent.error()))
            return fail("请求 Steam 工坊接口失败: {}", net::transport_failure_text(net::kSteamWorkshopService, sent.error()));
        return fail("解析 Steam 返回数据失败: {}", sent.error().message);
    }
    auto const& [head, body] = *sent;
    if (head.status < 200 || head.status > 299)
        return fail("Steam 工坊接口返回 HTTP {}（若持续失败请检查网络；该接口通常无需代理）", net::reason_text(head.status));
    if (net::is_web_page_body(body))
        return fail_text(net::web_page_answer_text(net::kSteamWorkshopService));
    auto answer = json::parse(body);
    if (!answer)
        return fail("解析 Steam 返回数据失败: {}", answer.error());

    // value() throws on anything but an object, hence the test before it. A missing path gives
    // null, which the array test below refuses.
    auto const details = answer->is_object() ? answer->value(nlohmann::json::json_pointer("/response/publishedfiledetails"), nlohmann::json())
                                             : nlohmann::json();
    if (!details.is_array() || details.empty())
        return fail_text("Steam 没有返回该物品的信息（可能 ID 不存在）。");
    // An entry that is not an object is read as an empty one: the item comes out unavailable with
    // its fallback title. The conditional makes a temporary, which the reference keeps alive to
    // the end of the function.
    auto const& item = details.front().is_object() ? details.front() : nlohmann::json::object();

    auto const result = item.find("result");
    // Only the number 1 counts as available; a missing result or the string "1" does not.
    bool const available = result != item.end() && result->is_number_integer() && result->get<std::int64_t>() == 1;

    WorkshopItemDetail detail;
    detail.itemId = item_id;
    detail.appId = app_id_of(item);
    // For item 123456 without a title this gives "工坊物品 #123456". Title, description and app id are
    // filled even for an unavailable item.
    detail.title = trimmed_text(item, "title").value_or("工坊物品 #" + id_text);
    if (auto text = trimmed_text(item, "description"))
        detail.description = truncate_with_ellipsis(bbcode_to_text(*text), kDescriptionLimit);
    detail.unavailable = !available;
    detail.pageUrl = context.community_url + "/sharedfiles/filedetails/?id=" + id_text;
    // For an unavailable item the fields below keep their defaults: zero counts, no times, not
    // downloadable.
    if (available) {
        detail.previewUrl = trimmed_text(item, "preview_url");
        // trimmed_text gives none for a blank string too. This keeps such a string as it was sent,
        // so null is left for an address that is absent or not a string.
        if (auto preview = item.find("preview_url"); !detail.previewUrl && preview != item.end() && preview->is_string())
            detail.previewUrl = preview->get<std::string>();
        detail.fileSize = count_of(item, "file_size");
        detail.subscriptions = count_of(item, "subscriptions");
        detail.favorited = count_of(item, "favorited");
        detail.views = count_of(item, "views");
        detail.authorSteamId = trimmed_text(item, "creator");
        detail.timeCreated = time_of(item, "time_created");
        detail.timeUpdated = time_of(item, "time_updated");
        // The download command needs the app id beside the item id, so an item without one cannot
        // be offered.
        detail.downloadable = detail.appId.has_value();
    }
    return detail;
}

}
