/*
 * Searches one game's mods and looks up games over a GraphQL endpoint, then turns the JSON into
 * catalogue cards, a game record or text lines. A request builds its query text, goes through
 * post_graphql for sending and error checks, and is walked down to its nodes, which are mapped one
 * by one so that a bad node costs only itself. Both kinds of request share that sending step and
 * supply only the wording of their failures. No state is kept between calls, and failures travel
 * back as Result values.
 */
#include "catalog/nexus_graphql.h"

#include "base/json/writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/markup.h"
#include "base/text/unicode.h"

namespace korvel::catalog {

namespace {

// Ties a sort name given by callers to a GraphQL field and direction. The views point at string
// literals, so a copied row never dangles.
struct SortRow {
    std::string_view name;
    NexusSort sort;
};

// Several names may lead to one field, as "new" and "published" both do to createdAt.
// nexus_mods_query pastes key and direction into the query unescaped, so a new row must hold plain
// GraphQL names.
constexpr std::array kSortRows {
    SortRow {"new", {"createdAt", "DESC"}},
    SortRow {"createdAt", {"createdAt", "DESC"}},
    SortRow {"published", {"createdAt", "DESC"}},
    SortRow {"datePublished", {"createdAt", "DESC"}},
    SortRow {"updated", {"updatedAt", "DESC"}},
    SortRow {"updatedAt", {"updatedAt", "DESC"}},
    SortRow {"lastUpdated", {"updatedAt", "DESC"}},
    SortRow {"name", {"name", "ASC"}},
    SortRow {"title", {"name", "ASC"}},
    SortRow {"size", {"size", "DESC"}},
    SortRow {"fileSize", {"size", "DESC"}},
    SortRow {"rating", {"endorsements", "DESC"}},
    SortRow {"endorsed", {"endorsements", "DESC"}},
    SortRow {"endorsements", {"endorsements", "DESC"}},
    SortRow {"unique", {"uniqueDownloads", "DESC"}},
    SortRow {"uniqueDownloads", {"uniqueDownloads", "DESC"}},
    SortRow {"comments", {"lastComment", "DESC"}},
    SortRow {"lastComment", {"lastComment", "DESC"}},
    SortRow {"random", {"random", "DESC"}},
    SortRow {"surprise", {"random", "DESC"}},
};

// The upper bound of both number readers: whole_number refuses what lies above it, saturated_count
// stops at it.
constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinSigned = std::numeric_limits<std::int64_t>::min();

// A missing, null or non-string member reads as empty text, so one odd field does not cost the
// whole card.
std::string member_text(nlohmann::json const& node, char const* name)
{
    auto found = node.find(name);
    if (found == node.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

// A whole number in the signed range, or none (fractions refused).
std::optional<std::int64_t> whole_number(nlohmann::json const& value)
{
    // Unsigned has to be tested first: is_number_integer is true for unsigned values too, and
    // reading 9223372036854775808 as signed would turn it negative.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMaxSigned))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

// A count: an integer as is, a fraction cut toward zero, saturated; 0 when not a number.
std::int64_t saturated_count(nlohmann::json const& node, char const* name)
{
    auto found = node.find(name);
    if (found == node.end() || !found->is_number())
        return 0;
    if (found->is_number_unsigned()) {
        auto v = found->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(kMaxSigned) ? kMaxSigned : static_cast<std::int64_t>(v);
    }
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    // Only floating-point values get this far; 12.9 becomes 12 and -12.9 becomes -12.
    double v = std::trunc(found->get<double>());
    if (std::isnan(v))
        return 0;
    // As a double this literal is 2^63, one past the largest signed value. The test must therefore
    // be >=, because casting 2^63 itself is undefined behaviour.
    if (v >= 9223372036854775807.0)
        return kMaxSigned;
    if (v <= -9223372036854775808.0)
        return kMinSigned;
    return static_cast<std::int64_t>(v);
}

// Maps one node of the answer to a card. Only modId is required, since it makes both the card's id
// and its page address; other members fall back to empty text or 0.
std::optional<model::CatalogMod> mod_card(nlohmann::json const& node, std::string const& web_url,
    std::string_view game_domain)
{
    if (!node.is_object())
        return std::nullopt;
    auto id_member = node.find("modId");
    if (id_member == node.end())
        return std::nullopt;
    // An id written as a string or a fraction gives none here, and the node is dropped just like
    // one whose id is 0 or negative.
    auto id = whole_number(*id_member);
    if (!id || *id < 1)
        return std::nullopt;
    model::CatalogMod mod;
    mod.id = std::to_string(*id);
    mod.source = "nexus";
    mod.name = member_text(node, "name");
    mod.owner = member_text(node, "author");
    mod.summary = member_text(node, "summary");
    mod.icon_url = member_text(node, "pictureUrl");
    mod.page_url = fmt::format("{}/{}/mods/{}", web_url, game_domain, *id);
    mod.downloads = saturated_count(node, "downloads");
    mod.rating = saturated_count(node, "endorsements");
    mod.version = member_text(node, "version");
    mod.updated_at = member_text(node, "updatedAt");
    return mod;
}

// Maps one node of a game lookup. The domain is required, and one made of blanks counts as
// missing.
std::optional<NexusGameNode> game_node(nlohmann::json const& node)
{
    if (!node.is_object())
        return std::nullopt;
    auto domain = member_text(node, "domainName");
    if (trim_text(domain).empty())
        return std::nullopt;
    NexusGameNode game;
    auto name = node.find("name");
    game.name = name != node.end() && name->is_string() ? name->get<std::string>() : domain;
    auto count = node.find("modCount");
    // A missing, fractional or out-of-range count leaves 0 instead of dropping the game, which
    // then loses to a game with a positive count.
    if (count != node.end())
        game.mod_count = whole_number(*count).value_or(0);
    // Moved only now, because the name above may have been copied from it.
    game.domain_name = std::move(domain);
    return game;
}

// The messages of an `errors` array joined by "; ", empty when there are none.
std::string error_messages(nlohmann::json const& answer)
{
    if (!answer.is_object())
        return {};
    auto errors = answer.find("errors");
    if (errors == answer.end() || !errors->is_array())
        return {};
    std::string joined;
    for (auto const& error : *errors) {
        // Entries without a text message are skipped. An errors array holding no such text
        // therefore gives an empty result, and post_graphql lets the answer through to its caller.
        if (!error.is_object())
            continue;
        auto message = error.find("message");
        if (message == error.end() || !message->is_string())
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += message->get<std::string>();
    }
    return joined;
}

// A member path of objects, or null when any step is missing or not an object.
nlohmann::json const* member_object(nlohmann::json const& value, char const* name)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(name);
    if (found == value.end() || !found->is_object())
        return nullptr;
    // Points into the given JSON, so that document must outlive every use of the pointer.
    return &*found;
}

// Failure prefixes chosen by the caller: one for a request that got no proper answer, one for an
// answer that could not be read.
struct GraphqlTexts {
    std::string_view transport;
    std::string_view unreadable;
};

// One POST to the GraphQL endpoint, judged by status and read as JSON; the
// body of an answer outside 2xx is not read.
Result<nlohmann::json> post_graphql(CatalogContext const& context, std::string const& body,
    GraphqlTexts const& texts)
{
    auto client = TRY(nexus_http_client(context));
    net::HttpRequest request;
    request.url = net::nexus_graphql_url(context.endpoints);
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.redirects = net::HttpRequest::Redirects::Answer;
    auto sent = client.post_bounded(
        request, body, {kCatalogAnswerLimit, fmt::format("the answer is larger than {} bytes", kCatalogAnswerLimit)});
    auto const status = sent.head.status;
    // Judged before the general failure below, so a refused status is reported by its HTTP code.
    if (sent.status_refused)
        return fail("N网 GraphQL 返回 HTTP {}", net::reason_text(status));
    if (sent.failure) {
        auto const& failure = *sent.failure;
        // Status 0 counts as a transport failure whatever the failure itself says. A failure that
        // comes with a real status is reported as an unreadable answer.
        if (net::is_transport_failure(failure) || status == 0)
            return fail("{}{}", texts.transport, net::transport_failure_text(net::kNexusService, failure));
        return fail("{}{}", texts.unreadable, failure.message);
    }
    auto const& answer = sent.body;
    // Tested before parsing, so that an HTML page gets its own message and not a JSON syntax
    // error.
    if (net::is_web_page_body(answer))
        return fail_text(net::web_page_answer_text(net::kNexusService));
    auto parsed = json::parse(answer);
    if (!parsed)
        return fail("{}{}", texts.unreadable, parsed.error());
    // GraphQL can report errors inside a successful HTTP answer, even beside partial data. One
    // message is enough to fail the whole request.
    auto messages = error_messages(*parsed);
    if (!messages.empty())
        return fail("N网 GraphQL 报错: {}", messages);
    return parsed;
}

}

// Scans the table for an exact, case-sensitive match, so "New" is not "new" and falls through to
// downloads.
NexusSort nexus_graphql_sort(std::string_view sort)
{
    for (auto const& row : kSortRows) {
        if (row.name == sort)
            return row.sort;
    }
    return {"downloads", "DESC"};
}

std::string escape_graphql_string(std::string_view text)
{
    // A GraphQL string literal takes the escapes of a JSON string; the callers put the quotes.
    std::string quoted;
    // append_escaped writes the surrounding quotes as well, and the substr drops them: a"b is
    // written as "a\"b" and returned as a\"b. Empty text is written as two quotes, so the length
    // never goes below 0.
    json::append_escaped(quoted, text);
    return quoted.substr(1, quoted.size() - 2);
}

// Domain and keyword are written into the query text and so must be escaped; count and offset
// travel as the variables $c and $o.
std::string nexus_mods_query(std::string_view game_domain, std::string_view sort, std::string_view keyword)
{
    auto order = nexus_graphql_sort(sort);
    auto trimmed = trim_text(keyword);
    std::string name_filter;
    // A blank keyword adds no filter at all. The keyword " sky " adds , name:[{value:"sky",
    // op:WILDCARD}] after the domain filter.
    if (!trimmed.empty())
        name_filter = ", name:[{value:\"" + escape_graphql_string(trimmed) + "\", op:WILDCARD}]";
    return "query($c:Int,$o:Int){ mods(filter:{gameDomainName:[{value:\"" + escape_graphql_string(game_domain)
        + "\"}]" + name_filter + "}, sort:[{" + std::string(order.key) + ":{direction:" + std::string(order.direction)
        + "}}], count:$c, offset:$o){ totalCount nodes{ modId name summary version downloads endorsements createdAt "
          "updatedAt pictureUrl author } } }";
}

// Expects a name already trimmed by the caller. It asks for at most five games, among which
// fetch_nexus_games picks.
std::string nexus_games_query(std::string_view trimmed_name)
{
    return "{ games(filter:{name:[{value:\"" + escape_graphql_string(trimmed_name)
        + "\"}]}, count:5){ nodes{ name domainName modCount } } }";
}

std::uint32_t nexus_graphql_count(std::uint32_t count)
{
    if (count == 0)
        return 1;
    return std::min(count, kNexusGraphqlMaxCount);
}

Result<NexusModsPage> nexus_graphql_mods(CatalogContext const& context, std::string_view game_domain,
    std::string_view sort, std::string_view keyword, std::uint32_t count, std::uint32_t offset)
{
    nlohmann::json body;
    body["query"] = nexus_mods_query(game_domain, sort, keyword);
    // The keys must match $c and $o in the query text. The nested braces of name and value pairs
    // become a JSON object.
    body["variables"] = {{"c", nexus_graphql_count(count)}, {"o", offset}};
    auto answer = TRY(post_graphql(context, body.dump(), {"请求 N网 GraphQL 失败: ", "解析 N网 GraphQL 响应失败: "}));
    // Both pointers borrow from answer, which stays alive until the page is built. A missing mods
    // object is a failure here, whereas missing nodes only give an empty page.
    auto const* data = member_object(answer, "data");
    auto const* mods = data ? member_object(*data, "mods") : nullptr;
    if (!mods)
        return fail_text("N网 GraphQL 没有返回 mods 数据");
    NexusModsPage page;
    // A missing, negative or fractional total leaves 0. The total is the service's own figure and
    // is not lowered when nodes are dropped below.
    if (auto total = mods->find("totalCount"); total != mods->end()) {
        if (total->is_number_unsigned())
            page.total_count = total->get<std::uint64_t>();
        else if (total->is_number_integer() && total->get<std::int64_t>() >= 0)
            page.total_count = static_cast<std::uint64_t>(total->get<std::int64_t>());
    }
    auto nodes = mods->find("nodes");
    if (nodes != mods->end() && nodes->is_array()) {
        auto web = net::nexus_web_url(context.endpoints);
        for (auto const& node : *nodes) {
            if (auto card = mod_card(node, web, game_domain))
                page.mods.push_back(std::move(*card));
        }
    }
    return page;
}

Result<std::optional<NexusGameNode>> fetch_nexus_games(CatalogContext const& context, std::string_view name)
{
    auto trimmed = trim_text(name);
    // A blank name is answered with none, without sending a request.
    if (trimmed.empty())
        return std::optional<NexusGameNode> {};
    nlohmann::json body;
    body["query"] = nexus_games_query(trimmed);
    auto answer = TRY(post_graphql(context, body.dump(), {"查询 N网游戏列表失败: ", "解析 N网游戏列表失败: "}));
    std::optional<NexusGameNode> best;
    auto const* data = member_object(answer, "data");
    auto const* games = data ? member_object(*data, "games") : nullptr;
    // An answer without games data counts as no match, unlike the mod search, which fails on
    // missing mods.
    if (!games)
        return best;
    auto nodes = games->find("nodes");
    if (nodes == games->end() || !nodes->is_array())
        return best;
    for (auto const& node : *nodes) {
        auto game = game_node(node);
        // With counts 10, 40 and 40 the third game wins, since >= lets a later equal one replace
        // the best so far.
        if (game && (!best || game->mod_count >= best->mod_count))
            best = std::move(game);
    }
    return best;
}

// Empty author, version, date and link get a placeholder, so each label keeps a visible value. The
// summary is cut at 80 to keep the line short.
std::string nexus_search_line(model::CatalogMod const& mod)
{
    auto page = trim_text(mod.page_url);
    return fmt::format("mod_id={} 名称={} 作者={} 下载量={} 点赞={} 版本={} 更新={} 链接={} 简介={}", mod.id, mod.name,
        mod.owner.empty() ? std::string("(未知)") : mod.owner, mod.downloads, mod.rating,
        mod.version.empty() ? std::string("-") : mod.version,
        mod.updated_at.empty() ? std::string("-") : mod.updated_at, page.empty() ? std::string("-") : page,
        truncate_with_ellipsis(mod.summary, 80));
}

Result<NexusSearchText> nexus_search_text(CatalogContext const& context, std::string_view game_domain,
    std::string_view sort, std::string_view keyword, std::uint32_t count)
{
    // Offset 0 means only the first page is rendered, while total_count may be far larger than the
    // number of lines.
    auto page = TRY(nexus_graphql_mods(context, game_domain, sort, keyword, count, 0));
    NexusSearchText text;
    text.total_count = page.total_count;
    for (auto const& mod : page.mods)
        text.lines.push_back(nexus_search_line(mod));
    return text;
}

}
