/*
 * Checks how a game's name is turned into a mod domain: first by the built-in aliases, then by the
 * GraphQL games lookup, then by the name the Steam store gives, and last by a guess. The fixture
 * scripts one local server for both services and answers from maps, so a test fills the maps
 * before it calls the resolver. Results are compared together with the log lines and, where the
 * route matters, the recorded requests. That makes the order of the steps part of what is checked,
 * not just the final domain.
 */
#include "catalog/nexus_domain.h"

#include <map>

#include "catalog/nexus_graphql.h"
#include "catalog_fixture.h"
#include "support/log_capture.h"

namespace korvel::catalog {
namespace {

TEST(NexusAlias, KeysMatchTheFirstRowTheyHold)
{
    struct Row {
        char const* name;
        char const* domain; // empty: no row
    };
    // A row may carry more or less than the alias itself: the expansion title of the fourth game
    // still gives `eldenring`. The two titles that share 上古卷轴5 must stay apart, so the remaster's
    // longer name may not end at the plain game's alias.
    for (auto const& row : {
             Row {"赛博朋克 2077", "cyberpunk2077"},
             Row {"赛博朋克\uFF1A2077", "cyberpunk2077"},
             Row {"上古卷轴5天际重制版", "skyrimspecialedition"},
             Row {"上古卷轴5·天际", "skyrim"},
             Row {"艾尔登法环 黄金树幽影", "eldenring"},
             Row {"城市天际线2", "citiesskylines2"},
             Row {"死亡搁浅2", "deathstranding2onthebeach"},
             Row {"战锤40K星际战士2", "warhammer40000spacemarine2"},
             Row {"原神", ""},
         }) {
        // The lookup takes a key, not the raw name; this is why a blank and a full-width colon
        // (U+FF1A) in the first two rows lead to the same domain.
        auto found = find_nexus_alias(nexus_alias_key(row.name));
        EXPECT_EQ(found.value_or(""), row.domain) << row.name;
    }
    // The table's size is pinned, so adding or removing an alias means changing this number as
    // well.
    EXPECT_EQ(nexus_domain_aliases().size(), 69u);
    // Candidates are trimmed and compared without regard to case, and the first spelling stays:
    // two forms of Skyrim leave one entry. A blank name leaves none.
    EXPECT_EQ(nexus_domain_candidates(" Skyrim ", " SKYRIM"), (std::vector<std::string> {"Skyrim"}));
    EXPECT_EQ(nexus_domain_candidates(" ", " b "), (std::vector<std::string> {"b"}));
}

// A scripted GraphQL host (mod counts by domain, games by name) and Steam store.
class NexusDomain : public CatalogTest {
protected:
    NexusDomain()
    {
        // Both services share one server, so its request list shows GraphQL and store calls in the
        // order in which they were made.
        m_context.endpoints.nexusGraphql = m_nexus.base_url();
        m_context.endpoints.steamStore = m_nexus.base_url();
        m_nexus.server().on("POST", "/graphql", [this](httplib::Request const& request, httplib::Response& response) {
            auto const& query = nlohmann::json::parse(request.body)["query"].get<std::string>();
            // The text `count:1)` tells the mod count query from the games lookup, which asks for
            // `count:5`. A count query whose domain is not in `m_counts` gets no body.
            if (query.find("count:1)") != std::string::npos) {
                response.status = m_count_status;
                for (auto const& [domain, count] : m_counts) {
                    // The quotes are part of the match, so a scripted `skyrim` does not answer a
                    // query for `skyrimspecialedition`.
                    if (query.find("\"" + domain + "\"") != std::string::npos)
                        response.set_content(
                            R"({"data":{"mods":{"totalCount":)" + std::to_string(count) + "}}}", "application/json");
                }
                return;
            }
            for (auto const& [name, node] : m_games) {
                // This match heeds case: a query for "hades" does not find the entry "Hades", and
                // the resolver has to go on to the store.
                if (query.find("\"" + name + "\"") != std::string::npos) {
                    response.set_content(R"({"data":{"games":{"nodes":[)" + node + "]}}}", "application/json");
                    return;
                }
            }
            response.set_content(R"({"data":{"games":{"nodes":[]}}})", "application/json");
        });
        m_nexus.server().on("GET", "/api/storesearch/", [this](httplib::Request const& request, httplib::Response& response) {
            // The key joins region and term, as in `us:hades`, so a test can let a game be found
            // in one region and not in the other.
            auto found = m_steam.find(request.get_param_value("cc") + ":" + request.get_param_value("term"));
            response.set_content(found == m_steam.end() ? R"({"items":[]})" : found->second, "application/json");
        });
        m_nexus.server().on("GET", "/api/appdetails", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content(m_details, "application/json");
        });
    }

    // GET entries keep their query string, which shows the term and region asked for; POST entries
    // are the bare path.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (auto const& request : m_nexus.requests())
            out.push_back(request.method == "GET" ? request.target : request.path);
        return out;
    }

    std::map<std::string, int> m_counts;
    int m_count_status = 200;
    // The value is the JSON text of one node, pasted into the `nodes` array as it stands.
    std::map<std::string, std::string> m_games;
    std::map<std::string, std::string> m_steam;
    // An empty object names no app, so unless a test sets this, the store gives no official name.
    std::string m_details = "{}";
    test::LogCapture m_logs;
};

TEST_F(NexusDomain, AliasHitsAreCheckedForMods)
{
    m_counts = {{"cyberpunk2077", 12}};
    auto game = resolve_nexus_domain_for_game(m_context, " 赛博朋克 2077 ", std::nullopt);
    EXPECT_EQ(game, (model::CatalogGame {"cyberpunk2077", "赛博朋克 2077", 12}));
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "N网分区：内置别名命中 赛博朋克 2077 → cyberpunk2077（12 个 mod）"))
        << m_logs.text();
    EXPECT_EQ(nlohmann::json::parse(m_nexus.requests().at(0).body)["query"],
        R"({ mods(filter:{gameDomainName:[{value:"cyberpunk2077"}]}, count:1){ totalCount } })");

    // A dead alias falls through to the games lookup with the same candidates.
    m_counts = {{"eldenring", 0}};
    m_games = {{"Elden Ring", R"({"name":"ELDEN RING","domainName":"eldenring","modCount":70})"}};
    // The alias of the first name has 0 mods and is dropped. The games lookup then finds the
    // second name, and the result carries the service's spelling "ELDEN RING" instead of the one
    // passed in.
    game = resolve_nexus_domain_for_game(m_context, "艾尔登法环", std::string("Elden Ring"));
    EXPECT_EQ(game, (model::CatalogGame {"eldenring", "ELDEN RING", 70}));
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "内置别名 艾尔登法环 → eldenring 是死分区（0 个 mod），改走权威解析"));
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "N网分区：Elden Ring 直接命中 → eldenring（70 个 mod）"));

    // A check that cannot be made keeps the alias, without a count.
    m_count_status = 503;
    // A failed check is not the same as a count of 0: the 503 leaves the domain in use with
    // `std::nullopt` as its count.
    game = resolve_nexus_domain_for_game(m_context, "星露谷物语", std::nullopt);
    EXPECT_EQ(game, (model::CatalogGame {"stardewvalley", "星露谷物语", std::nullopt}));
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog",
        "校验别名 stardewvalley 失败（N网 GraphQL 返回 HTTP 503 Service Unavailable），保守起见仍采用该别名"))
        << m_logs.text();
}

TEST_F(NexusDomain, SteamGivesTheOfficialNameOrAGuess)
{
    // The region `cn` has no entry, so the search is repeated for `us`. The DLC listed first is
    // passed over, and the type "App" is accepted despite its capital letter.
    m_steam = {{"us:hades", R"({"items":[{"type":"DLC","id":1},{"type":"App","id":1145360,"name":"Hades!"}]})"}};
    m_details = R"({"1145360":{"data":{"name":"Hades™ "}}})";
    m_games = {{"Hades", R"({"name":"Hades","domainName":"hades","modCount":300})"}};
    auto game = resolve_nexus_domain_for_game(m_context, "hades", std::nullopt);
    EXPECT_EQ(game, (model::CatalogGame {"hades", "Hades", 300}));
    // Five requests in this order: the lookup of "hades" that misses, the two store searches, the
    // details, and the lookup of "Hades", which is "Hades™ " without its sign and blank.
    EXPECT_EQ(paths(),
        (std::vector<std::string> {"/graphql", "/api/storesearch/?term=hades&l=english&cc=cn",
            "/api/storesearch/?term=hades&l=english&cc=us", "/api/appdetails?appids=1145360&l=english", "/graphql"}));
    EXPECT_EQ(m_nexus.requests().at(1).header("User-Agent"), "QuorinModManager/2.6 (desktop mod manager)");
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "N网分区：hades → Hades → hades（300 个 mod）"));

    m_nexus.clear_requests();
    m_games.clear();
    // The two names differ in case alone and count as one candidate, which gives four requests:
    // lookup, `cn` search, details, lookup. With no usable details the search's own name serves.
    // It loses its ® and becomes `somegame2` once lowercased and stripped of colon and blanks.
    m_steam = {{"cn:Some Game", R"({"items":[{"type":"app","id":7,"name":"Some: Game® 2"}]})"}};
    m_details = "[]";
    game = resolve_nexus_domain_for_game(m_context, "Some Game", std::string("some game"));
    EXPECT_EQ(game, (model::CatalogGame {"somegame2", "Some: Game 2", std::nullopt}));
    EXPECT_EQ(m_nexus.requests().size(), 4u);
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "Steam appdetails 取官方名失败，使用搜索显示名: Some: Game® 2"));
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "N网 未收录「Some: Game 2」，退回猜测域名: somegame2"));
}

TEST_F(NexusDomain, NamesNoWayKnowsFindNothing)
{
    EXPECT_EQ(resolve_nexus_domain_for_game(m_context, "原神", std::nullopt), std::nullopt);
    // The single request is the games lookup; a Chinese name is not sent to the store.
    EXPECT_EQ(paths(), (std::vector<std::string> {"/graphql"}));
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "跳过 Steam 搜索（中文关键词命中率为 0）：原神"));
    m_nexus.clear_requests();
    // U+3000, the ideographic space, counts as blank too, so no candidate is left and nothing is
    // sent.
    EXPECT_EQ(resolve_nexus_domain_for_game(m_context, " ", std::string("\u3000")), std::nullopt);
    EXPECT_TRUE(m_nexus.requests().empty());
    EXPECT_EQ(resolve_nexus_domain_for_game(m_context, "nothing", std::nullopt), std::nullopt);
    EXPECT_TRUE(m_logs.contains("korvel_lib::mod_catalog", "Steam 未收录关键词「nothing」，尝试下一个候选"));
}

TEST_F(NexusDomain, AnAliasOrTheStoresNameForAnExecutableAnswersTheDomain)
{
    m_counts = {{"cyberpunk2077", 3}};
    auto alias = resolve_nexus_domain_for_game(m_context, "赛博朋克2077", std::nullopt);
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->domain, "cyberpunk2077");
    m_counts.clear();
    // The games lookup has no entry for the executable's name, but the store search does.
    // `m_details` is still `{}`, so the name from the search leads to the second lookup.
    m_steam = {{"cn:Cyberpunk2077.exe", R"({"items":[{"type":"app","id":1091500,"name":"Cyberpunk 2077"}]})"}};
    m_games = {{"Cyberpunk 2077", R"({"name":"Cyberpunk 2077","domainName":"cyberpunk2077","modCount":9})"}};
    auto executable = resolve_nexus_domain_for_game(m_context, "Cyberpunk2077.exe", std::nullopt);
    ASSERT_TRUE(executable);
    EXPECT_EQ(executable->domain, "cyberpunk2077");
}

}
}
