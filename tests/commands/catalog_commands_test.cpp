#include <gtest/gtest.h>

#include "call_helper.h"
#include "support/nexus_mock.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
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
        nlohmann::json endpoints {{"nexusApi", m_nexus.base_url()}, {"nexusGraphql", m_nexus.base_url()},
            {"nexusWeb", "https://www.nexus.test"}, {"caFile", m_nexus.ca_file().string()}};
        m_tree.write("endpoints.json", endpoints.dump());
        m_env.set("KORVEL_ENDPOINTS", m_tree.path("endpoints.json").string());
        m_nexus.server().on("POST", "/graphql", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content(m_graphql, "application/json");
        });
        m_port = make_dispatcher(m_events, m_machine);
    }

    test::Answered call(std::string const& name, std::string const& body)
    {
        return test::call(*m_port, name, body);
    }

    nlohmann::json sent_variables(std::size_t index)
    {
        return nlohmann::json::parse(m_nexus.requests().at(index).body)["variables"];
    }

    test::TempTree m_tree;
    test::ScopedEnv m_env;
    test::NexusMock m_nexus;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
    std::string m_graphql = R"({"data":{"mods":{"totalCount":60,"nodes":[{"modId":5,"name":"A"}]}}})";
};

TEST_F(CatalogCommands, NexusPageHoldsTheCountAndNeedsNoKey)
{
    struct Row {
        char const* args;
        int sent_count;
        int sent_offset;
        bool has_more;
    };
    for (auto const& row : {
             Row {"", 24, 0, true},
             Row {R"(,"count":null)", 24, 0, true},
             Row {R"(,"count":0,"offset":58)", 1, 58, true},
             Row {R"(,"count":500,"offset":10)", 50, 10, false},
             Row {R"(,"count":500,"offset":9)", 50, 9, true},
             Row {R"(,"offset":60)", 24, 60, false},
         }) {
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
    m_graphql = R"({"errors":[{"message":"x"},{"message":"y"}]})";
    auto failed = call("fetch_catalog_page", R"({"source":"nexus","gameDomain":"skyrim"})");
    EXPECT_TRUE(failed.is_error());
    EXPECT_EQ(failed.body, "N网 GraphQL 报错: x; y");
}

TEST_F(CatalogCommands, KeyCheckTestsTheGivenKeyAndReadsUserIdZeroAsInvalid)
{
    m_nexus.answer(R"(/v1/users/validate\.json)", 200, R"({"user_id":0,"name":"ann","is_premium":true})");
    auto answer = call("validate_nexus_api_key", R"({"apiKey":"  typed-key "})");
    ASSERT_FALSE(answer.is_error()) << answer.body;
    EXPECT_EQ(answer.body, R"({"valid":false,"userId":0,"userName":"ann","isPremium":true})");
    EXPECT_EQ(m_nexus.requests().at(0).header("apikey"), "typed-key");

    m_nexus.answer(R"(/v1/users/validate\.json)", 401, "");
    auto refused = call("validate_nexus_api_key", R"({"apiKey":"k"})");
    EXPECT_TRUE(refused.is_error());
    EXPECT_EQ(refused.body, "Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。");
}

}
}
