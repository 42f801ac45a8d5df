/*
 * Turns a game name into a Nexus Mods domain in three stages, each run over the candidate names
 * before the next begins. The first matches the alias table and asks GraphQL for the domain's mod
 * count, the second asks the Nexus games list, and the third takes the official title from the
 * Steam store, asks the games list again and may end in a guess made from that title. The helpers
 * hand back a Result or an empty optional, and resolve_nexus_domain_for_game decides whether to
 * stop or go on. A domain returned without a count was not confirmed.
 */
#include "catalog/nexus_domain.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "catalog/nexus_graphql.h"

namespace korvel::catalog {

namespace {

auto logger()
{
    return log::get("korvel_lib::mod_catalog");
}

bool is_ascii(std::string_view text)
{
    // The cast matters where char is signed: a byte such as 0xE6 would be negative there and pass
    // the comparison.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The mod count of a domain, or the reason it could not be learned.
Result<std::int64_t> domain_mod_count(CatalogContext const& context, std::string_view domain)
{
    auto client = TRY(nexus_http_client(context));
    nlohmann::json body;
    // The domain is escaped for the GraphQL string literal here, and dump() then escapes the whole
    // query for JSON. A quote in the domain needs both layers to stay inside its literal.
    body["query"] = "{ mods(filter:{gameDomainName:[{value:\"" + escape_graphql_string(domain)
        + "\"}]}, count:1){ totalCount } }";
    auto sent = client.post_small(net::nexus_graphql_url(context.endpoints),
        {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, body.dump(), kCatalogAnswerLimit);
    if (!sent)
        return fail("查询分区 mod 数失败: {}", net::describe_failure(net::kNexusService, sent.error()));
    auto const& [head, text] = *sent;
    if (head.status < 200 || head.status > 299)
        return fail("N网 GraphQL 返回 HTTP {}", net::reason_text(head.status));
    if (net::is_web_page_body(text))
        return fail_text(net::web_page_answer_text(net::kNexusService));
    auto answer = json::parse(text);
    if (!answer)
        return fail("解析分区 mod 数失败: {}", answer.error());
    // GraphQL can report errors in a 2xx answer. One with a text message counts as 0 mods and not
    // as a failure, and the caller treats the two differently: 0 drops the alias, while a failure
    // keeps it unconfirmed.
    if (answer->is_object()) {
        auto errors = answer->find("errors");
        if (errors != answer->end() && errors->is_array()) {
            for (auto const& error : *errors) {
                if (error.is_object() && error.contains("message") && error["message"].is_string())
                    return 0;
            }
        }
    }
    auto total = answer->value(nlohmann::json::json_pointer("/data/mods/totalCount"), nlohmann::json());
    // A count above INT64_MAX is capped before the cast: 9223372036854775808 becomes
    // 9223372036854775807 rather than a negative number.
    if (total.is_number_integer())
        return total.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                   total.get<std::uint64_t>(), INT64_MAX))
                                          : total.get<std::int64_t>();
    return 0;
}

// Fetches one Steam store address as JSON, with a separate error text for each step. Its time-out
// is the smaller of the store's 12 s and the context's own: 12 s with the default of 30 s, 1 s
// when the context says 1 s.
Result<nlohmann::json> steam_get(CatalogContext const& context, std::string const& url)
{
    net::HttpClientOptions options;
    options.user_agent = kSteamStoreUserAgent;
    options.total_timeout = std::min(kSteamStoreTimeout, context.timeout);
    options.connect_timeout = options.total_timeout;
    if (context.endpoints.caFile)
        options.ca_file = *context.endpoints.caFile;
    auto client = net::HttpClient::create(options);
    if (!client)
        return fail("创建 Steam 客户端失败: {}", client.error());
    auto sent = client->get_small(url, kCatalogAnswerLimit);
    if (!sent)
        return fail("搜索 Steam 商店失败: {}", net::describe_failure(net::kSteamStoreService, sent.error()));
    auto const& [head, text] = *sent;
    if (head.status < 200 || head.status > 299)
        return fail("Steam 商店搜索返回 HTTP {}", net::reason_text(head.status));
    if (net::is_web_page_body(text))
        return fail_text(net::web_page_answer_text(net::kSteamStoreService));
    auto answer = json::parse(text);
    if (!answer)
        return fail("解析 Steam 商店搜索结果失败: {}", answer.error());
    return answer;
}

struct SteamHit {
    std::uint64_t id = 0;
    std::string name;
};

// Skips entries until the first of type "app", in any letter case. That entry decides alone: if
// its id is missing, not an integer or negative, the result is empty and later entries are not
// looked at.
std::optional<SteamHit> first_app(nlohmann::json const& answer)
{
    if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array())
        return std::nullopt;
    for (auto const& item : answer["items"]) {
        if (!item.is_object() || !item.contains("type") || !item["type"].is_string())
            continue;
        if (!ascii_iequals(item["type"].get<std::string>(), "app"))
            continue;
        auto id = item.find("id");
        // is_number_integer is true for signed and unsigned values alike, so the sign is checked
        // apart; -1 read as uint64_t would become 18446744073709551615.
        if (id == item.end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<std::int64_t>() < 0))
            return std::nullopt;
        SteamHit hit;
        hit.id = id->get<std::uint64_t>();
        if (item.contains("name") && item["name"].is_string())
            hit.name = item["name"].get<std::string>();
        return hit;
    }
    return std::nullopt;
}

// Asks with the country code cn, then us, and returns the first app found. A failed request is
// logged and then treated like an answer without an app, so the caller cannot tell the two apart.
// With two requests of up to 12 s, one candidate can block for about 24 s.
std::optional<SteamHit> steam_search(CatalogContext const& context, std::string const& candidate)
{
    auto store = net::steam_store_url(context.endpoints);
    for (auto const* country : {"cn", "us"}) {
        auto answer = steam_get(context,
            net::with_query(store + "/api/storesearch/", {{"term", candidate}, {"l", "english"}, {"cc", country}}));
        if (!answer) {
            logger()->warn("Steam 搜索「{}」(cc={}) 失败：{}", candidate, country, answer.error());
            continue;
        }
        if (auto hit = first_app(*answer))
            return hit;
    }
    return std::nullopt;
}

// The appdetails answer is keyed by the app id, so for id 620 the name is read from
// /620/data/name. If that gives no text, the name from the search is used, which can be empty.
std::string official_name(CatalogContext const& context, SteamHit const& hit)
{
    auto id = std::to_string(hit.id);
    auto answer = steam_get(context,
        net::with_query(net::steam_store_url(context.endpoints) + "/api/appdetails", {{"appids", id}, {"l", "english"}}));
    if (answer && answer->is_object()) {
        auto name = answer->value(nlohmann::json::json_pointer("/" + id + "/data/name"), nlohmann::json());
        if (name.is_string())
            return name.get<std::string>();
    }
    logger()->warn("Steam appdetails 取官方名失败，使用搜索显示名: {}", hit.name);
    return hit.name;
}

model::CatalogGame found_game(NexusGameNode const& game)
{
    return {game.domain_name, game.name, game.mod_count};
}

}

// Rows are tried in order as parts of the key, so a longer title must stand before one it
// contains: with 上古卷轴5天际 first, the key 上古卷轴5天际重制版 would give skyrim instead of
// skyrimspecialedition. A new name must be written as nexus_alias_key leaves it, lower-case and
// without blanks or colons, as in 战锤40k星际战士2, or it cannot match.
std::vector<NexusDomainAlias> const& nexus_domain_aliases()
{
    static std::vector<NexusDomainAlias> const rows {
        {"古墓丽影暗影", "shadowofthetombraider"},
        {"古墓丽影崛起", "riseofthetombraider"},
        {"古墓丽影9", "tombraider2013"},
        {"赛博朋克2077", "cyberpunk2077"},
        {"上古卷轴5天际重制版", "skyrimspecialedition"},
        {"上古卷轴5天际", "skyrim"},
        {"辐射4", "fallout4"},
        {"辐射新维加斯", "newvegas"},
        {"巫师3狂猎", "witcher3"},
        {"博德之门3", "baldursgate3"},
        {"霍格沃茨之遗", "hogwartslegacy"},
        {"艾尔登法环", "eldenring"},
        {"星空", "starfield"},
        {"生化危机4重制版", "residentevil4"},
        {"星露谷物语", "stardewvalley"},
        {"鬼谷八荒", "taleofimmortal"},
        {"黑神话悟空", "blackmythwukong"},
        {"怪物猎人世界", "monsterhunterworld"},
        {"荒野大镖客2", "reddeadredemption2"},
        {"侠盗猎车手5", "gta5"},
        {"城市天际线2", "citiesskylines2"},
        {"城市天际线", "citiesskylines"},
        {"骑马与砍杀2霸主", "mountandblade2bannerlord"},
        {"文明6", "civilisationvi"},
        {"全面战争战锤3", "totalwarwarhammer3"},
        {"剑星", "stellarblade"},
        {"匹诺曹的谎言", "liesofp"},
        {"堕落之主", "lordsofthefallen2023"},
        {"遗迹2", "remnant2"},
        {"死亡搁浅2", "deathstranding2onthebeach"},
        {"死亡搁浅", "deathstranding"},
        {"最后的生还者", "thelastofuspart1"},
        {"战神4", "godofwar"},
        {"战神诸神黄昏", "godofwarragnarok"},
        {"地平线零之曙光", "horizonzerodawn"},
        {"地平线西之绝境", "horizonforbiddenwest"},
        {"最终幻想7重制版", "finalfantasy7remake"},
        {"最终幻想16", "finalfantasy16"},
        {"对马岛之魂", "ghostoftsushima"},
        {"蜘蛛侠2", "marvelsspiderman2"},
        {"荒野大镖客", "reddeadredemption2"},
        {"黑暗之魂3", "darksouls3"},
        {"只狼", "sekiro"},
        {"仁王2", "nioh2"},
        {"卧龙苍天陨落", "wolongfallendynasty"},
        {"极限竞速地平线5", "forzahorizon5"},
        {"微软飞行模拟", "microsoftflightsimulator"},
        {"群星", "stellaris"},
        {"环世界", "rimworld"},
        {"缺氧", "oxygennotincluded"},
        {"饥荒联机版", "dontstarvetogether"},
        {"泰拉瑞亚", "terraria"},
        {"我的世界", "minecraft"},
        {"幻兽帕鲁", "palworld"},
        {"雾锁王国", "enshrouded"},
        {"遗迹灰烬重生", "remnantfromtheashes"},
        {"生化危机村庄", "residentevilvillage"},
        {"生化危机2重制版", "residentevil22019"},
        {"生化危机3重制版", "residentevil32020"},
        {"死亡空间重制版", "deadspace2023"},
        {"原子之心", "atomicheart"},
        {"潜行者2", "stalker2heartofchornobyl"},
        {"红霞岛", "redfall"},
        {"微软模拟飞行2024", "microsoftflightsimulator2024"},
        {"战锤40k星际战士2", "warhammer40000spacemarine2"},
        {"战锤40k行商浪人", "warhammer40kroguetrader"},
        {"生化危机9", "residentevilrequiem"},
        {"生化危机安魂曲", "residentevilrequiem"},
        {"渔力全开", "howtofish"},
    };
    return rows;
}

// Works on UTF-8 bytes and copies other characters byte by byte. No separator's encoding can begin
// inside another character, so none is torn apart. "巫师3：狂猎" becomes "巫师3狂猎", which the table
// holds.
std::string nexus_alias_key(std::string_view candidate)
{
    auto lowered = lower_case(candidate);
    std::string key;
    key.reserve(lowered.size());
    std::string_view rest = lowered;
    while (!rest.empty()) {
        if (rest.starts_with(" ") || rest.starts_with(":")) {
            rest.remove_prefix(1);
        } else if (rest.starts_with("\u00B7")) {
            // The middle dot takes 2 bytes in UTF-8 and the full-width colon below takes 3; the
            // lengths removed must match the characters.
            rest.remove_prefix(2);
        } else if (rest.starts_with("\uFF1A")) {
            rest.remove_prefix(3);
        } else {
            key += rest.front();
            rest.remove_prefix(1);
        }
    }
    return key;
}

std::optional<std::string_view> find_nexus_alias(std::string_view alias_key)
{
    for (auto const& row : nexus_domain_aliases()) {
        // The key may hold more than the title, so an edition suffix does not prevent a match. The
        // view returned points to a string literal of the table and stays valid.
        if (alias_key.find(row.name) != std::string_view::npos)
            return row.domain;
    }
    return std::nullopt;
}

std::vector<std::string> nexus_domain_candidates(std::string_view name, std::optional<std::string> const& fallback)
{
    std::vector<std::string> candidates;
    auto first = trim_text(name);
    if (!first.empty())
        candidates.push_back(first);
    if (fallback) {
        auto second = trim_text(*fallback);
        // With the name " Skyrim " and the fallback "SKYRIM" only "Skyrim" is left, so no service
        // is asked twice for the same title.
        if (!second.empty() && (first.empty() || !ascii_iequals(first, second)))
            candidates.push_back(second);
    }
    return candidates;
}

std::optional<model::CatalogGame> resolve_nexus_domain_for_game(CatalogContext const& context,
    std::string_view name, std::optional<std::string> const& fallback_name)
{
    auto candidates = nexus_domain_candidates(name, fallback_name);
    for (auto const& candidate : candidates) {
        auto alias = find_nexus_alias(nexus_alias_key(candidate));
        if (!alias)
            continue;
        std::string domain(*alias);
        auto count = domain_mod_count(context, domain);
        // A failed count says nothing about the domain, so the alias is kept without a count and
        // the later stages are skipped.
        if (!count) {
            logger()->warn("校验别名 {} 失败（{}），保守起见仍采用该别名", domain, count.error());
            return model::CatalogGame {domain, candidate, std::nullopt};
        }
        // Zero mods does not end the search: the next candidate's alias is tried, then the games
        // list with the candidates from the start, this one included.
        if (*count >= 1) {
            logger()->info("N网分区：内置别名命中 {} → {}（{} 个 mod）", candidate, domain, *count);
            return model::CatalogGame {domain, candidate, *count};
        }
        logger()->warn("内置别名 {} → {} 是死分区（0 个 mod），改走权威解析", candidate, domain);
    }
    for (auto const& candidate : candidates) {
        auto game = fetch_nexus_games(context, candidate);
        if (!game) {
            logger()->warn("N网 games 查询「{}」失败：{}", candidate, game.error());
            continue;
        }
        if (*game) {
            logger()->info("N网分区：{} 直接命中 → {}（{} 个 mod）", candidate, (*game)->domain_name, (*game)->mod_count);
            return found_game(**game);
        }
    }
    for (auto const& candidate : candidates) {
        if (!is_ascii(candidate)) {
            logger()->info("跳过 Steam 搜索（中文关键词命中率为 0）：{}", candidate);
            continue;
        }
        auto hit = steam_search(context, candidate);
        if (!hit) {
            logger()->info("Steam 未收录关键词「{}」，尝试下一个候选", candidate);
            continue;
        }
        auto title = trim_text(strip_trademark_signs(official_name(context, *hit)));
        // The title is empty when the search name used as a fallback was blank; there is nothing
        // to look up then.
        if (title.empty()) {
            logger()->info("Steam 未收录关键词「{}」，尝试下一个候选", candidate);
            continue;
        }
        auto game = fetch_nexus_games(context, title);
        if (!game) {
            logger()->warn("N网 games 查询失败：{}", game.error());
            continue;
        }
        if (*game) {
            logger()->info("N网分区：{} → {} → {}（{} 个 mod）", candidate, title, (*game)->domain_name,
                (*game)->mod_count);
            return found_game(**game);
        }
        // Reached only when Nexus answered and lists no such title. The guess is returned
        // unchecked and ends the search, so a later candidate gets its turn only if the guess
        // comes out empty.
        auto guess = keep_ascii_alnum(lower_case(title));
        if (!guess.empty()) {
            logger()->warn("N网 未收录「{}」，退回猜测域名: {}", title, guess);
            return model::CatalogGame {guess, title, std::nullopt};
        }
    }
    return std::nullopt;
}

}
