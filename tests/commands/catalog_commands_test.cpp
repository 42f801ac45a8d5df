/*
 * Checks the catalogue commands from their JSON arguments to their JSON answers: paging, search,
 * file lookup, download addresses and the key check. The fixture writes an endpoints file that
 * points the program at local mock servers, and only then makes the dispatcher. Each test sets the
 * body a mock will send, calls a command by name and compares the answer. Requests recorded by the
 * mocks show what was really sent and how often the network was used.
 */
#include <gtest/gtest.h>

#include "call_helper.h"
#include "support/mock_http_server.h"
#include "support/nexus_mock.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

// The catalogue commands through the real dispatcher, with the Nexus
// services on a local mock.
class CatalogCommands : public ::testing::Test {
protected:
    CatalogCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        m_store.on("GET", "/c/[^/]+/api/v1/package/", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content(m_packages, "application/json");
        });
        // The service addresses lead to the mocks, and the CA file comes from the Nexus mock.
        // `nexusWeb` is never fetched here; it only has to turn up in the page addresses of the
        // answers.
        nlohmann::json endpoints {{"nexusApi", m_nexus.base_url()}, {"nexusGraphql", m_nexus.base_url()},
            {"thunderstore", m_store.base_url()},
            {"nexusWeb", "https://www.nexus.test"}, {"caFile", m_nexus.ca_file().string()}};
        m_tree.write("endpoints.json", endpoints.dump());
        m_machine.environment().set("KORVEL_ENDPOINTS", m_tree.path("endpoints.json").string());
        m_nexus.server().on("POST", "/graphql", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content(m_graphql, "application/json");
        });
        // Made last, when the environment already names the folders and the endpoints file.
        m_port = make_dispatcher(m_events, m_machine);
    }

    test::Answered call(std::string const& name, std::string const& body)
    {
        return test::call(*m_port, name, body);
    }

    // Gives the `variables` object of one recorded GraphQL request, counted from 0 since the
    // records were last cleared.
    nlohmann::json sent_variables(std::size_t index)
    {
        return nlohmann::json::parse(m_nexus.requests().at(index).body)["variables"];
    }

    test::TempTree m_tree;
    test::NexusMock m_nexus;
    test::MockHttpServer m_store;
    std::string m_packages = "[]";
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
    std::string m_graphql = R"({"data":{"mods":{"totalCount":60,"nodes":[{"modId":5,"name":"A"}]}}})";
};

TEST_F(CatalogCommands, NexusPageHoldsTheCountAndNeedsNoKey)
{
    struct Row {
        // Starts with a comma because it is appended to a JSON object that is still open.
        char const* args;
        int sent_count;
        int sent_offset;
        bool has_more;
    };
    // A missing or null count becomes 24, and others are kept within 1 to 50. There is more when
    // offset plus sent count stays below the total of 60: 9 + 50 = 59 says yes, 10 + 50 = 60 says
    // no. The mock returns a single mod every time, so the sum uses the count asked for, not the
    // number of mods received.
    for (auto const& row : {
             Row {"", 24, 0, true},
             Row {R"(,"count":null)", 24, 0, true},
             Row {R"(,"count":0,"offset":58)", 1, 58, true},
             Row {R"(,"count":500,"offset":10)", 50, 10, false},
             Row {R"(,"count":500,"offset":9)", 50, 9, true},
             Row {R"(,"offset":60)", 24, 60, false},
         }) {
        // Without this, index 0 would still be the first row's request.
        m_nexus.clear_requests();
        auto answer = call("fetch_catalog_page", std::string(R"({"source":"nexus","gameDomain":"skyrim")") + row.args + "}");
        ASSERT_FALSE(answer.is_error()) << row.args << ": " << answer.body;
        auto page = nlohmann::json::parse(answer.body);
        EXPECT_EQ(page["total"], 60) << row.args;
        EXPECT_EQ(page["offset"], row.sent_offset) << row.args;
        EXPECT_EQ(page["hasMore"], row.has_more) << row.args;
        EXPECT_EQ(page["engine"], "graphql");
        EXPECT_EQ(page["mods"].at(0)["pageUrl"], "https://www.nexus.test/skyrim/mods/5");
        ASSERT_EQ(m_nexus.requests().size(), 1u);
        EXPECT_EQ(sent_variables(0), (nlohmann::json {{"c", row.sent_count}, {"o", row.sent_offset}})) << row.args;
    }
    // Errors in a GraphQL body fail the command, with their messages joined by a semicolon.
    m_graphql = R"({"errors":[{"message":"x"},{"message":"y"}]})";
    auto failed = call("fetch_catalog_page", R"({"source":"nexus","gameDomain":"skyrim"})");
    EXPECT_TRUE(failed.is_error());
    EXPECT_EQ(failed.body, "N网 GraphQL 报错: x; y");
}

TEST_F(CatalogCommands, KeyCheckTestsTheGivenKeyAndReadsUserIdZeroAsInvalid)
{
    // User id 0 makes the key invalid without making the command fail, and the name and premium
    // flag are passed on as received. The blanks around the typed key are gone from the header
    // that is sent.
    m_nexus.answer(R"(/v1/users/validate\.json)", 200, R"({"user_id":0,"name":"ann","is_premium":true})");
    auto answer = call("validate_nexus_api_key", R"({"apiKey":"  typed-key "})");
    ASSERT_FALSE(answer.is_error()) << answer.body;
    EXPECT_EQ(answer.body, R"({"valid":false,"userId":0,"userName":"ann","isPremium":true})");
    EXPECT_EQ(m_nexus.requests().at(0).header("apikey"), "typed-key");

    // A refusal by status is an error, unlike the answer with user id 0 above.
    m_nexus.answer(R"(/v1/users/validate\.json)", 401, "");
    auto refused = call("validate_nexus_api_key", R"({"apiKey":"k"})");
    EXPECT_TRUE(refused.is_error());
    EXPECT_EQ(refused.body, "Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。");
}

// Builds one package as JSON text with two active versions, newest first. Summary and downloads
// are on version 2.0 only. Date and rating are the same for all packages, so they cannot decide an
// order between them.
std::string package(std::string const& name, std::string const& owner, std::string const& summary, int downloads)
{
    nlohmann::json p {{"name", name}, {"owner", owner}, {"date_updated", "2024-01-01T00:00:00Z"}, {"rating_score", 0},
        {"versions",
            {{{"version_number", "2.0"}, {"description", summary}, {"downloads", downloads},
                 {"download_url", "https://dl/" + name + "/2.0"}, {"is_active", true}},
                {{"version_number", "1.0"}, {"download_url", "https://dl/" + name + "/1.0"}, {"is_active", true}}}}};
    return p.dump();
}

TEST_F(CatalogCommands, ThunderstorePageFiltersAndCutsTheCachedCards)
{
    m_packages = "[" + package("ÄBC Tools", "zed", "first", 30) + "," + package("Other", "äbc", "second", 20) + ","
        + package("Speed", "kim", "Boost for runs", 10) + "]";
    // Uses EXPECT because a lambda that returns a value cannot contain an ASSERT, which returns
    // without one.
    auto page = [&](std::string const& args) {
        auto answer = call("fetch_catalog_page", R"({"source":"thunderstore","gameDomain":"filtering")" + args + "}");
        EXPECT_FALSE(answer.is_error()) << args << ": " << answer.body;
        return nlohmann::json::parse(answer.body);
    };
    auto names = [](nlohmann::json const& got) {
        std::vector<std::string> out;
        for (auto const& mod : got["mods"])
            out.push_back(mod["name"]);
        return out;
    };
    auto all = page("");
    EXPECT_EQ(names(all), (std::vector<std::string> {"ÄBC Tools", "Other", "Speed"}));
    EXPECT_EQ(all["total"], 3);
    EXPECT_EQ(all["engine"], "thunderstore");
    EXPECT_EQ(all["hasMore"], false);
    // The raw string leaves the escape to the JSON parser, which turns it into an ideographic
    // space. A keyword made up of blanks alone filters nothing.
    EXPECT_EQ(page(R"(,"keyword":" \u3000 ")")["total"], 3);
    // Blanks at the ends are dropped and case is ignored beyond ASCII too, so this finds `ÄBC` in
    // a name and `äbc` in an owner.
    auto folded = page(R"(,"keyword":"  äBc ")");
    EXPECT_EQ(names(folded), (std::vector<std::string> {"ÄBC Tools", "Other"}));
    EXPECT_EQ(folded["total"], 2);
    // The keyword spans two fields: `Speed` is the name and `Boost` begins the summary.
    EXPECT_EQ(names(page(R"(,"keyword":"speed boost")")), (std::vector<std::string> {"Speed"}));
    // One card from offset 1 leaves the third: 1 + 1 = 2 is below 3.
    auto cut = page(R"(,"count":1,"offset":1)");
    EXPECT_EQ(names(cut), (std::vector<std::string> {"Other"}));
    EXPECT_EQ(cut["hasMore"], true);
    // An offset at the end or past it gives an empty page, not an error, and the total stays 3.
    for (auto const* offset : {"3", "7"}) {
        auto beyond = page(std::string(R"(,"offset":)") + offset);
        EXPECT_TRUE(beyond["mods"].empty());
        EXPECT_EQ(beyond["total"], 3);
        EXPECT_EQ(beyond["hasMore"], false);
    }
    EXPECT_EQ(m_store.request_count(), 1u);

    auto files = call("fetch_catalog_files", R"({"source":"thunderstore","gameDomain":"filtering","modId":"kim/Speed"})");
    ASSERT_FALSE(files.is_error()) << files.body;
    EXPECT_EQ(nlohmann::json::parse(files.body).size(), 2u);
    // Without a file id the primary file is taken, which is the first active version. The answer
    // is a JSON string, hence the quotes inside the expected text.
    auto primary = call("resolve_catalog_download", R"({"source":"thunderstore","gameDomain":"filtering","modId":"kim/Speed"})");
    EXPECT_EQ(primary.body, R"("https://dl/Speed/2.0")");
    auto older = call("resolve_catalog_download",
        R"({"source":"thunderstore","gameDomain":"filtering","modId":"kim/Speed","fileId":"1.0"})");
    EXPECT_EQ(older.body, R"("https://dl/Speed/1.0")");
    auto unknown = call("resolve_catalog_download",
        R"({"source":"thunderstore","gameDomain":"filtering","modId":"kim/Speed","fileId":"9.9"})");
    EXPECT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.body, "找不到对应版本的下载地址。");
    // Unlike the keyword search, the lookup by id respects case. The miss is answered from the
    // cached list, so the request count does not move.
    auto missing = call("fetch_catalog_files", R"({"source":"thunderstore","gameDomain":"filtering","modId":"kim/speed"})");
    EXPECT_EQ(missing.body, "在 Thunderstore 缓存中找不到该模组，请刷新列表。");
    EXPECT_EQ(m_store.request_count(), 1u);
    auto refreshed = call("fetch_catalog_mods", R"({"source":"thunderstore","gameDomain":"filtering","forceRefresh":true})");
    ASSERT_FALSE(refreshed.is_error()) << refreshed.body;
    EXPECT_EQ(nlohmann::json::parse(refreshed.body).size(), 3u);
    EXPECT_EQ(m_store.request_count(), 2u);
}

TEST_F(CatalogCommands, ALargeCommunityIsFetchedOnce)
{
    std::string list = "[";
    // Downloads equal the index, so the highest number comes first when sorted.
    for (int i = 0; i < 20000; ++i)
        list += (i ? "," : "") + package("pkg" + std::to_string(i), "team", "summary " + std::to_string(i), i);
    m_packages = list + "]";
    auto first = call("fetch_catalog_page", R"({"source":"thunderstore","gameDomain":"large","count":500})");
    ASSERT_FALSE(first.is_error()) << first.body.substr(0, 200);
    auto page = nlohmann::json::parse(first.body);
    // The 500 asked for are cut to 50.
    EXPECT_EQ(page["mods"].size(), 50u);
    EXPECT_EQ(page["mods"].at(0)["name"], "pkg19999");
    EXPECT_EQ(page["total"], 20000);
    EXPECT_EQ(page["hasMore"], true);
    // The last full page: 19950 + 50 reaches 20000 exactly, so nothing follows.
    auto last = nlohmann::json::parse(
        call("fetch_catalog_page", R"({"source":"thunderstore","gameDomain":"large","count":50,"offset":19950})").body);
    EXPECT_EQ(last["hasMore"], false);
    // Matches are 1234 and 12340 to 12349, which makes 11. `summary 11234` contains both words but
    // not the phrase, and is not counted.
    auto search = nlohmann::json::parse(
        call("fetch_catalog_page", R"({"source":"thunderstore","gameDomain":"large","keyword":"Summary 1234"})").body);
    EXPECT_EQ(search["total"], 11);
    auto files = call("fetch_catalog_files", R"({"source":"thunderstore","gameDomain":"large","modId":"team/pkg7"})");
    EXPECT_FALSE(files.is_error()) << files.body;
    EXPECT_EQ(m_store.request_count(), 1u);
}

}
}
