/*
 * Sends workshop commands through a dispatcher whose Steam store and API addresses lead to a local
 * mock server, so the tests can check answers, request counts and request bodies. The constructor
 * writes the endpoints file, names it in the environment and then makes the dispatcher. The first
 * test shows which inputs lead to a request; the second holds a search open while another command
 * runs.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>

#include "call_helper.h"
#include "support/mock_http_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

// The Steam lookups through the real dispatcher, Steam on a local mock.
class WorkshopCommands : public ::testing::Test {
protected:
    WorkshopCommands()
    {
        nlohmann::json endpoints {{"steamStore", m_steam.base_url()}, {"steamApi", m_steam.base_url()},
            {"steamCommunity", "https://community.test"}};
        m_tree.write("endpoints.json", endpoints.dump());
        m_machine.environment().set("KORVEL_ENDPOINTS", m_tree.path("endpoints.json").string());
        m_port = make_dispatcher(m_events, m_machine);
    }

    // Declared first because m_machine is initialised from its path; the port comes last, so it is
    // destroyed before the sink and the machine it was made with.
    test::TempTree m_tree;
    test::MockHttpServer m_steam;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(WorkshopCommands, AnItemIsLookedUpOnlyWhenTheInputNamesOne)
{
    m_steam.on("POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", [](auto const&, httplib::Response& response) {
        response.set_content(R"({"response":{"publishedfiledetails":[{"result":1,"title":"T","consumer_app_id":9}]}})",
            "application/json");
    });
    // Digits after a word, a zero id, a number above the 64-bit maximum of 18446744073709551615,
    // and blanks are refused alike.
    for (auto const* input : {"mod 12345", "0", "99999999999999999999", "  "}) {
        auto refused = test::call(*m_port, "workshop_item_detail", nlohmann::json {{"input", input}}.dump());
        EXPECT_EQ(refused.body, "没能从输入中识别出工坊物品 ID，请粘贴物品链接或直接填数字 ID。") << input;
    }
    EXPECT_EQ(m_steam.request_count(), 0u);

    auto found = test::call(*m_port, "workshop_item_detail",
        R"({"input":" https://steamcommunity.com/sharedfiles/filedetails/?id=123456&searchtext= "})");
    ASSERT_FALSE(found.is_error()) << found.body;
    auto detail = nlohmann::json::parse(found.body);
    EXPECT_EQ(detail["itemId"], 123456);
    EXPECT_EQ(detail["appId"], 9);
    EXPECT_TRUE(detail["downloadable"].get<bool>());
    EXPECT_EQ(m_steam.requests().at(0).body, "itemcount=1&publishedfileids%5B0%5D=123456");
}

TEST_F(WorkshopCommands, AStalledStoreSearchHoldsUpNoOtherCommand)
{
    std::latch asked {1};
    std::latch answer {1};
    m_steam.on("GET", "/api/storesearch/", [&](auto const&, httplib::Response& response) {
        asked.count_down();
        answer.wait();
        response.set_content(R"({"items":[{"type":"app","id":413150,"name":"Stardew Valley"}]})", "application/json");
    });
    auto search = test::start(*m_port, "resolve_workshop_app_id", R"({"name":"Stardew"})");
    // Waits until the mock is inside its handler, so the next call surely runs while the search is
    // unanswered.
    asked.wait();
    // An EXPECT, not an ASSERT: returning here would leave the handler waiting on a latch that is
    // never counted down.
    EXPECT_EQ(test::call(*m_port, "pause_download", R"({"taskId":"none"})").body, "下载任务不存在");
    answer.count_down();
    EXPECT_EQ(search.get().body, R"([{"appId":413150,"name":"Stardew Valley"}])");
}

}
}
