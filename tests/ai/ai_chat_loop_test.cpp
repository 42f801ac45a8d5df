// The chat loop against a stand-in for the chat service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "ai/ai_chat_loop.h"
#include "ai/ai_events.h"
#include "base/async_runtime.h"
#include "support/deepseek_mock.h"
#include "support/eventually.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::DeepseekMock;

// Must equal the aiApiKey in the settings the fixture writes: the first test looks for this text
// in the Authorization header, then checks that the log, the other headers and the body lack it.
constexpr char kKey[] = "sk-loop-test-key";

class AiChatLoop : public ::testing::Test {
protected:
    AiChatLoop()
    {
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        fs::create_directories(m_tree.path("root"));
        settings(R"({"aiEnabled": true, "aiApiKey": "sk-loop-test-key", "aiModel": "deepseek-pro"})");
        // Appends without a lock, so a test may look at m_tool_arguments only once the turn's
        // future is ready.
        m_tools.add("search_nexus_mods", [this](json const& arguments) {
            m_tool_arguments.push_back(arguments);
            return AiToolOutcome {"找到 2 个 mod", true};
        });
        m_endpoint.api_origin = m_mock.base_url();
        // This host turns up in the text for an HTTP 402 answer, so the expected text there has to
        // name the same one.
        m_endpoint.console_host = "console.example";
        m_endpoint.ca_file = m_mock.ca_file();
    }
    // Running coroutines hold a pointer to the fixture, so the runtime has to stop here in the
    // body, before the members they use are destroyed.
    ~AiChatLoop() override { m_runtime.stop(); }

    // The path has to match the appdata folder that context() hands out, or the turn would not
    // find these settings.
    void settings(std::string const& text) { m_tree.write("appdata/desktop-shell.json", text); }

    // Built anew inside each turn's coroutine, so a test can change m_endpoint between two turns,
    // such as its timeout, and the next turn works with the new value.
    AiChatContext context()
    {
        // The values go by position, so their order has to follow the members of AiChatContext.
        // The folder lambdas capture the fixture, one more reason to stop the runtime before it
        // goes.
        return {m_registry, m_events, m_runtime.blocking(),
            {[this]() -> Result<fs::path> { return m_tree.path("appdata"); },
                [this]() -> Result<fs::path> { return m_tree.path("root"); }, m_machine.machine().folders},
            m_endpoint, ai_tool_definitions("open_log_dir"), m_tools,
            [this]() -> Result<fs::path> { return m_tree.path("root/logs"); }, *m_machine.machine().clock};
    }

    // Starts one user turn as the command does; the future answers its outcome.
    std::future<Result<std::string>> start_chat(std::optional<std::string> id, std::string message,
        std::vector<std::string> images = {})
    {
        // Shared because this function returns before the turn ends: the coroutine keeps its own
        // reference to the promise and fulfils it later.
        auto done = std::make_shared<std::promise<Result<std::string>>>();
        auto answer = done->get_future();
        // The lambda captures nothing on purpose. Captures would live in the lambda object, which
        // is gone at the end of this statement, while parameters are copied into the coroutine's
        // frame and last until the turn ends.
        m_runtime.spawn([](AiChatLoop* self, std::shared_ptr<std::promise<Result<std::string>>> done,
                            std::optional<std::string> id, std::string message,
                            std::vector<std::string> images) -> asio::awaitable<void> {
            // A local of the coroutine, so the context outlives the whole awaited run.
            auto context = self->context();
            auto ran = co_await run_ai_chat(context, self->m_turns, std::move(id), std::move(message), std::move(images));
            done->set_value(std::move(ran));
        }(this, done, std::move(id), std::move(message), std::move(images)));
        return answer;
    }

    // Starts a turn and blocks until its outcome is there, so the caller can go straight on to
    // check events, log and history.
    Result<std::string> chat(std::string const& id, std::string message, std::vector<std::string> images = {})
    {
        auto answer = start_chat(id, std::move(message), std::move(images));
        EXPECT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        return answer.get();
    }

    // Names in the order they were recorded, counted from the start of the test or from the last
    // m_events.clear().
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (auto const& event : m_events.events())
            names.push_back(event.name);
        return names;
    }

    // Searches from the newest event back. With no event of that name the answer is a JSON null,
    // which a test can use to show that an event was not sent.
    json last_event(std::string const& name) const
    {
        // Kept in one local because rbegin and rend have to come from the same container.
        auto events = m_events.events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == name)
                return json::parse(it->payload_json);
        return nullptr;
    }

    // Holds the session's turns of `generation` until the ticket goes.
    AiSessionTurns::Ticket hold_turns(std::string const& id, std::uint64_t generation)
    {
        // The ticket can only be had by co_await, so a small coroutine enters the queue and passes
        // the ticket back to the test thread through a promise.
        auto held = std::make_shared<std::promise<AiSessionTurns::Ticket>>();
        auto ticket = held->get_future();
        // The turns object goes in by reference; it belongs to the fixture and so outlives the
        // coroutine.
        m_runtime.spawn([](AiSessionTurns& turns, std::string key,
                            std::shared_ptr<std::promise<AiSessionTurns::Ticket>> held) -> asio::awaitable<void> {
            auto entered = co_await turns.enter(std::move(key));
            held->set_value(std::move(entered));
        }(m_turns, ai_turn_key(id, generation), held));
        // Blocks until the ticket is held, so a turn the caller starts afterwards with the same
        // key has to wait behind it.
        return ticket.get();
    }

    // The stored messages in the JSON form that requests carry, so tests can compare them with
    // literals. Empty while the registry has no history for the id.
    std::vector<json> history(std::string const& id) const
    {
        std::vector<json> out;
        for (auto const& message : m_registry.history_snapshot(id))
            out.push_back(serialize_chat_message(message));
        return out;
    }

    // Declared before m_machine, whose initializer already asks it for a path; members are
    // initialized in the order of declaration.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    DeepseekMock m_mock {kKey};
    AiChatEndpoint m_endpoint;
    AiSessionRegistry m_registry {"https://www.nexusmods.com"};
    AiSessionTurns m_turns;
    AiReadToolRunner m_tools;
    // Arguments of the search_nexus_mods calls that really ran, in order; its size tells how many
    // did.
    std::vector<json> m_tool_arguments;
    test::RecordingEventSink m_events;
    // Declared last, so it is destroyed first, ahead of the registry, turns and events its
    // coroutines use.
    AsyncRuntime m_runtime;
};

// One streamed answer followed from the wire to the page, the log and the history, and then the
// request that asked for it, checked down to its exact text.
TEST_F(AiChatLoop, APlainAnswerIsOneRoundAndTheRequestIsTheServicesForm)
{
    // Six pieces give four events: the reasoning one ai-reasoning, the two texts one ai-text each,
    // and usage with the end of the stream one ai-done. The keep-alive comment gives none.
    m_mock.queue(DeepseekMock::stream({DeepseekMock::reasoning("想一想"), DeepseekMock::comment("keep-alive"),
        DeepseekMock::text("你好"), DeepseekMock::text("，世界"), DeepseekMock::usage(1000, 500, 800),
        DeepseekMock::done()}));
    auto image = std::string("data:image/png;base64,iVBORw0KGgo=");
    auto ran = chat("s1", " 看看这张图 ", {image});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, "s1");

    EXPECT_EQ(event_names(), (std::vector<std::string> {"ai-reasoning", "ai-text", "ai-text", "ai-done"}));
    // Compared as text, not as parsed JSON, so the order of the fields and the form of the numbers
    // are fixed too.
    EXPECT_EQ(m_events.events().at(0).payload_json, R"({"sessionId":"s1","delta":"想一想"})");
    EXPECT_EQ(m_events.events().at(3).payload_json,
        R"({"sessionId":"s1","promptTokens":1000,"completionTokens":500,"cachedTokens":800,"costYuan":0.002216})");
    auto log = m_tree.read("root/logs/ai.log");
    EXPECT_NE(log.find("] session=s1 rounds=1 model=deepseek-pro prompt=1000 completion=500 cached=800\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find(kKey), std::string::npos);
    EXPECT_EQ(log.find("想一想"), std::string::npos) << "reasoning is never logged";
    // The two text pieces are stored as one message, and the reasoning is left out of it.
    EXPECT_EQ(history("s1").back(), (json {{"role", "assistant"}, {"content", "你好，世界"}}));

    auto requests = m_mock.chat_requests();
    ASSERT_EQ(requests.size(), 1U);
    auto const& sent = requests[0];
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The failure text is built only when the check fails, that is when the header is there to be
    // shown.
    EXPECT_FALSE(sent.headers.contains("User-Agent")) << sent.header("User-Agent");
    for (auto const& [name, value] : sent.headers) {
        if (name != "Authorization") {
            EXPECT_EQ(value.find(kKey), std::string::npos) << name;
        }
    }
    EXPECT_EQ(sent.body.find(kKey), std::string::npos) << "the key goes only in Authorization";

    auto body = json::parse(sent.body);
    // A parsed object lists its keys sorted however they were sent, so this list shows just which
    // keys there are. The order in the text is proved by the dump comparison below, which would
    // also show stray whitespace.
    std::vector<std::string> keys;
    for (auto const& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"messages", "model", "stream", "stream_options", "tools"}));
    EXPECT_EQ(body.dump(), sent.body) << "keys sorted at every level, nothing else in the text";
    EXPECT_EQ(body["model"], "deepseek-pro");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], (json {{"include_usage", true}}));
    std::vector<std::string> tools;
    for (auto const& tool : body["tools"])
        tools.push_back(tool["function"]["name"]);
    // The order counts here as well: tools is an array, so the request carries the definitions in
    // the order they were given.
    EXPECT_EQ(tools, (std::vector<std::string> {"search_steam_app", "get_workshop_item", "get_nexus_mod_info", "search_nexus_mods", "list_games", "search_local_mods", "open_log_dir"}));
    ASSERT_EQ(body["messages"].size(), 2U);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The spaces around the message are trimmed, and an image turns the content from a plain
    // string into an array with the text first and the image after it.
    EXPECT_EQ(body["messages"][1],
        (json {{"role", "user"},
            {"content", json::array({{{"type", "text"}, {"text", "看看这张图"}}, {{"type", "image_url"}, {"image_url", {{"url", image}}}}})}}));
}

// Three calls in one round take three paths: search_nexus_mods has a handler, list_games is
// offered to the model but has no handler here, and no_such_tool is not among the offered tools.
// All three need an answer in the next request.
TEST_F(AiChatLoop, ReadToolsRunAndTheirAnswersGoInTheNextRequest)
{
    m_mock.strict_history();
    // Pieces are joined by their index. Call 0 comes in two halves, the second with empty id and
    // name, and only together do its arguments parse: {"game":"赛博朋克","keyword":"hud"}.
    m_mock.queue(DeepseekMock::stream({DeepseekMock::text("我来搜一下。"),
        DeepseekMock::tool_piece(0, "call_1", "search_nexus_mods", R"({"game":"赛博朋克",)"),
        DeepseekMock::tool_piece(0, "", "", R"("keyword":"hud"})"),
        DeepseekMock::tool_piece(1, "call_2", "list_games", "{}"),
        DeepseekMock::tool_piece(2, "call_3", "no_such_tool", "not json"), DeepseekMock::usage(100, 10, 0),
        DeepseekMock::done()}));
    m_mock.queue(DeepseekMock::answer_text("找到了。", 200, 20));
    auto ran = chat("s2", "找个 HUD mod");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(m_mock.refusals(), std::vector<std::string> {});

    ASSERT_EQ(m_tool_arguments.size(), 1U);
    EXPECT_EQ(m_tool_arguments[0], (json {{"game", "赛博朋克"}, {"keyword", "hud"}}));
    // Two ai-tool-result events for three calls: the unknown name is answered to the model but not
    // reported to the page.
    EXPECT_EQ(event_names(), (std::vector<std::string> {"ai-text", "ai-tool-result", "ai-tool-result", "ai-text", "ai-done"}));
    EXPECT_EQ(m_events.events().at(1).payload_json,
        R"({"sessionId":"s2","toolName":"search_nexus_mods","summary":"读取 search_nexus_mods 完成","ok":true})");
    EXPECT_EQ(m_events.events().at(2).payload_json,
        R"({"sessionId":"s2","toolName":"list_games","summary":"读取 list_games 失败","ok":false})");
    // Usage is summed over the rounds: 100 from the first and 200 from the second.
    EXPECT_EQ(last_event("ai-done")["promptTokens"], 300);

    auto second = m_mock.bodies().at(1)["messages"];
    // System, user, the assistant message with its three calls, and one answer for each call in
    // the order of the calls.
    ASSERT_EQ(second.size(), 6U);
    EXPECT_EQ(second[2]["content"], "我来搜一下。");
    EXPECT_EQ(second[2]["tool_calls"][0],
        (json {{"id", "call_1"}, {"type", "function"},
            {"function", {{"name", "search_nexus_mods"}, {"arguments", R"({"game":"赛博朋克","keyword":"hud"})"}}}}));
    EXPECT_EQ(second[3], (json {{"role", "tool"}, {"content", "找到 2 个 mod"}, {"tool_call_id", "call_1"}}));
    EXPECT_EQ(second[4], (json {{"role", "tool"}, {"content", "未知工具：list_games"}, {"tool_call_id", "call_2"}}));
    // The arguments "not json" do not matter, as the name is refused. The wording differs from the
    // answer above, which is for an offered tool without a handler.
    EXPECT_EQ(second[5], (json {{"role", "tool"}, {"content", "未知工具 no_such_tool"}, {"tool_call_id", "call_3"}}));
    EXPECT_NE(m_tree.read("root/logs/ai.log").find("session=s2 rounds=2 "), std::string::npos);
}

TEST_F(AiChatLoop, TheSixthRoundsToolRunsThenTheLimitEndsTheRun)
{
    // Seven answers are queued though six will be fetched, so a loop that ran one round too many
    // would get a proper answer and show up in the request count.
    for (int round = 1; round <= 7; ++round)
        m_mock.queue(DeepseekMock::answer_tool("call_" + std::to_string(round), "search_nexus_mods", "{}"));
    auto ran = chat("s3", "一直搜");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), kAiRoundLimitText);
    EXPECT_EQ(m_mock.chat_requests().size(), 6U);
    EXPECT_EQ(m_tool_arguments.size(), 6U);
    // The sixth call has its answer stored before the limit ends the run, so the history does not
    // close on an unanswered call.
    EXPECT_EQ(history("s3").back(), (json {{"role", "tool"}, {"content", "找到 2 个 mod"}, {"tool_call_id", "call_6"}}));
    EXPECT_EQ(event_names().back(), "ai-error");
    EXPECT_EQ(last_event("ai-error"), (json {{"sessionId", "s3"}, {"message", kAiRoundLimitText}}));
    EXPECT_TRUE(last_event("ai-done").is_null());
}

// A round with a read, a write and another read stops at the write. The turn then counts as a
// success without ai-done, and the action stays pending in the registry until the user answers or
// writes something else.
TEST_F(AiChatLoop, AWriteToolWaitsForTheUserAndTheHistoryStaysAccepted)
{
    m_mock.strict_history();
    // call_r runs, call_w waits, and call_x is answered as skipped. The broken arguments of call_w
    // become an empty object, which is why the summary below has blanks where its values would be.
    m_mock.queue(DeepseekMock::stream({DeepseekMock::tool_piece(0, "call_r", "search_nexus_mods", "{}"),
        DeepseekMock::tool_piece(1, "call_w", "download_nexus_mod_by_id", "{not json"),
        DeepseekMock::tool_piece(2, "call_x", "search_nexus_mods", "{}"), DeepseekMock::usage(10, 5, 0),
        DeepseekMock::done()}));
    auto ran = chat("s4", "下载它");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(m_tool_arguments.size(), 1U) << "the call after the write tool does not run";
    EXPECT_EQ(event_names(), (std::vector<std::string> {"ai-tool-result", "ai-confirm-required"}));
    EXPECT_EQ(m_events.events().at(1).payload_json,
        R"({"sessionId":"s4","toolCallId":"call_w","toolName":"download_nexus_mod_by_id",)"
        R"("summary":"从 N网下载并入库\n来源：N网（分区  / mod ）\n名称：mod \n游戏：","arguments":{}})");
    EXPECT_EQ(history("s4").back(), (json {{"role", "tool"}, {"content", kAiSkippedCallText}, {"tool_call_id", "call_x"}}));
    // The log keeps the summary on one line: the line break after its first part, seen in the
    // event above, is a space here.
    EXPECT_NE(m_tree.read("root/logs/ai.log").find("session=s4 待确认: 从 N网下载并入库 来源：N网"), std::string::npos);

    // The user writes again instead of answering: the waiting call gets its answer first.
    m_mock.queue(DeepseekMock::answer_text("好的。"));
    ran = chat("s4", "算了");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(m_mock.refusals(), std::vector<std::string> {});
    EXPECT_FALSE(m_registry.take_pending("s4"));
    auto messages = m_mock.bodies().at(1)["messages"];
    // The last message is the user's new one, so the answer for call_w stands just before it.
    // Without that answer the assistant's call would go out unanswered.
    EXPECT_EQ(messages[messages.size() - 2],
        (json {{"role", "tool"}, {"content", kDiscardedActionText}, {"tool_call_id", "call_w"}}));
}

// The error is the text for the status followed by "HTTP", the code and the service's body. The
// same text goes to the caller and to the ai-error event.
TEST_F(AiChatLoop, StatusAnswersFailWithTheirTextsAndAddNothing)
{
    std::string long_body(400, 'x');
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // The body is cut after 300 characters: 400 times x become 300 and an ellipsis. 500 and 599
    // share the general text, and an empty body still leaves the colon and space at the end.
    Case const cases[] = {
        {401, long_body, "API Key 无效，请到「设置 → AI 助手」重新填写。 HTTP 401: " + std::string(300, 'x') + "…"},
        {402, "余额", "账户余额不足，请先到 console.example 充值。 HTTP 402: 余额"},
        {429, "slow", "请求过于频繁（限速），请稍后再试。 HTTP 429: slow"},
        {500, "", "DeepSeek 返回了错误。 HTTP 500: "},
        {599, "odd", "DeepSeek 返回了错误。 HTTP 599: odd"},
    };
    for (auto const& c : cases) {
        m_events.clear();
        m_mock.queue(DeepseekMock::answer(c.status, c.body, "text/plain"));
        // A session of its own for each status: the failed turns keep their user message, so in
        // one shared session they would pile up.
        auto id = "status-" + std::to_string(c.status);
        auto ran = chat(id, "hi");
        ASSERT_FALSE(ran) << c.status;
        EXPECT_EQ(ran.error(), c.text);
        EXPECT_EQ(event_names(), std::vector<std::string> {"ai-error"}) << c.status;
        EXPECT_EQ(last_event("ai-error")["message"], c.text);
        EXPECT_EQ(history(id).size(), 2U) << "system and user message only";
    }
}

// Text already shown cannot be taken back, so the page keeps its ai-text event, but half an answer
// must not enter the history as if the model had finished it.
TEST_F(AiChatLoop, AStallOrABrokenStreamKeepsThePiecesShownButNotTheRound)
{
    // Short enough for the stalled stream to run into it quickly. The second half of the test sets
    // the normal value again, so that the early close is what ends that turn.
    m_endpoint.timeout = std::chrono::milliseconds(1500);
    auto stalled = DeepseekMock::stream({DeepseekMock::text("一半")});
    stalled.stall = true;
    m_mock.queue(stalled);
    auto ran = chat("s5", "hi");
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("读取流式响应失败: ")) << ran.error();
    EXPECT_EQ(event_names(), (std::vector<std::string> {"ai-text", "ai-error"}));
    // System and user message; the half answer is not stored.
    EXPECT_EQ(history("s5").size(), 2U);
    // Lets go of the stalled answer before the next one is queued.
    m_mock.release();

    m_events.clear();
    m_endpoint.timeout = kAiChatRequestTimeout;
    auto broken = DeepseekMock::stream({DeepseekMock::text("半句")});
    broken.close_early = true;
    m_mock.queue(broken);
    ran = chat("s6", "hi");
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("读取流式响应失败: ")) << ran.error();
    EXPECT_EQ(history("s6").size(), 2U);
}

// Two turns in a row leave a user message with no assistant message after it. The third request
// has to join the three texts, or several user messages would follow each other.
TEST_F(AiChatLoop, AnEmptyRoundAndAFailedOneLeaveAHistoryTheServiceTakes)
{
    m_mock.strict_history();
    // Usage and the end of the stream without any text: the turn succeeds and reports ai-done.
    m_mock.queue(DeepseekMock::stream({DeepseekMock::usage(5, 0, 0), DeepseekMock::done()}));
    auto ran = chat("s7", "第一句");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(event_names(), std::vector<std::string> {"ai-done"});
    EXPECT_EQ(history("s7").back()["role"], "user") << "no assistant message with the role alone";

    m_mock.queue(DeepseekMock::answer(500, ""));
    // The turn fails, yet its message stays in the history; the joined text below contains it.
    ASSERT_FALSE(chat("s7", "第二句"));
    m_mock.queue(DeepseekMock::answer_text("终于。"));
    ran = chat("s7", "第三句");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(m_mock.refusals(), std::vector<std::string> {});
    // Index 2 is the third request, after the empty round and the 500 answer.
    auto messages = m_mock.bodies().at(2)["messages"];
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1], (json {{"role", "user"}, {"content", "第一句\n\n第二句\n\n第三句"}}));
}

// The second request shows the order: it can only hold the first answer if the second turn waited
// until that answer was stored.
TEST_F(AiChatLoop, TwoTurnsOfOneSessionRunOneAfterTheOther)
{
    m_mock.strict_history();
    auto slow = DeepseekMock::stream({DeepseekMock::text("先答第一句。")});
    // Holds the first answer open until release(), so the second turn is started while the first
    // is still running.
    slow.stall = true;
    m_mock.queue(slow);
    m_mock.queue(DeepseekMock::answer_text("再答第二句。"));
    auto first = start_chat(std::string("s8"), "第一句");
    // Makes sure the first turn has reached the service; otherwise the second could enter the
    // queue ahead of it.
    ASSERT_TRUE(m_mock.wait_for_requests(1));
    auto second = start_chat(std::string("s8"), "第二句");
    m_mock.release();
    ASSERT_EQ(first.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(m_mock.refusals(), std::vector<std::string> {});
    auto messages = m_mock.bodies().at(1)["messages"];
    // System, first question, first answer, second question.
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages[2], (json {{"role", "assistant"}, {"content", "先答第一句。"}}));
    EXPECT_EQ(messages[3], (json {{"role", "user"}, {"content", "第二句"}}));
}

// Unlike the test before, the first turn is given up while its answer is still held. The second
// then must not queue behind it, and whatever the old turn receives later must reach neither the
// page nor the history.
TEST_F(AiChatLoop, AfterTheUserStopsWaitingTheNextMessageGoesOutAtOnceAndTheOldTurnSaysNothingMore)
{
    m_mock.strict_history();
    auto slow = DeepseekMock::stream({DeepseekMock::text("一半")});
    slow.stall = true;
    m_mock.queue(slow);
    m_mock.queue(DeepseekMock::answer_text("答第二句。"));
    auto first = start_chat(std::string("s9"), "第一句");
    ASSERT_TRUE(m_mock.wait_for_requests(1));
    // Comes after the request has arrived, so the stop hits a turn that is already waiting for the
    // service.
    m_registry.stop_turn("s9");
    auto second = start_chat(std::string("s9"), "第二句");
    // The first turn's answer is still held by the service.
    auto status = second.wait_for(std::chrono::minutes(1));
    // Released before the assertion, which leaves the test when it fails, so the held answer is
    // let go in both cases.
    m_mock.release();
    ASSERT_EQ(status, std::future_status::ready) << "the message after stopping waited for the old turn";
    ASSERT_EQ(first.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    auto answered = second.get();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, "s9");
    auto stopped = first.get();
    EXPECT_TRUE(stopped) << "a stopped turn is no failure: " << stopped.error();
    EXPECT_EQ(m_mock.refusals(), std::vector<std::string> {});

    // The unanswered first message joins the second; the old turn's late answer never enters the history.
    EXPECT_EQ(history("s9"), (std::vector<json> {history("s9").front(), {{"role", "user"}, {"content", "第一句\n\n第二句"}}, {{"role", "assistant"}, {"content", "答第二句。"}}}));
    // The order of the two turns' events is not fixed here, just how many endings there are.
    auto names = event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ai-done"), 1) << "only the new turn ends with ai-done";
    EXPECT_EQ(std::count(names.begin(), names.end(), "ai-error"), 0);
}

// The page names its first session itself, so its stop or reset can come
// before the back end knows the session, or while the turn waits to begin.
TEST_F(AiChatLoop, AStopOrResetBeforeTheTurnBeginsEndsItAtOnceAndTheNextMessageIsAnswered)
{
    struct Case {
        char const* name;
        bool reset;
        // Whether the turn is under way (waiting for its session) when the stop comes, or not yet asked for.
        bool under_way;
    };
    // Stop and reset, each before the turn is asked for and while it waits: four cases with the
    // same expected end.
    Case const cases[] = {
        {"a stop before the turn's command", false, false},
        {"a reset before the turn's command", true, false},
        {"a stop while the turn waits to begin", false, true},
        {"a reset while the turn waits to begin", true, true},
    };
    m_mock.strict_history();
    int number = 0;
    for (auto const& [name, reset, under_way] : cases) {
        SCOPED_TRACE(name);
        // A new id for each case, so no state carries over: the first is "page-", 23 zeros and a
        // 1.
        auto id = fmt::format("page-{:024x}", ++number);
        auto stop = [&] { reset ? m_registry.reset(id) : m_registry.stop_turn(id); };
        auto requests = m_mock.bodies().size();
        auto events = m_events.events().size();
        std::future<Result<std::string>> first;
        if (under_way) {
            // The turn is asked for and its session made, but it cannot begin while the test holds the session.
            auto held = hold_turns(id, 0);
            first = start_chat(id, "第一句");
            // A history that is no longer empty shows that the turn has registered its session;
            // stopping earlier would repeat the cases without under_way.
            ASSERT_TRUE(test::eventually([&] { return !m_registry.history_snapshot(id).empty(); }));
            stop();
        } else {
            // No turn has used this id yet, so the registry has to remember the stop until the
            // turn arrives.
            stop();
            first = start_chat(id, "第一句");
        }
        ASSERT_EQ(first.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        auto stopped = first.get();
        ASSERT_TRUE(stopped) << "a stopped turn is no failure: " << stopped.error();
        EXPECT_EQ(*stopped, id);
        EXPECT_EQ(m_mock.bodies().size(), requests) << "the stopped turn sent nothing";
        EXPECT_EQ(m_events.events().size(), events) << "the stopped turn said nothing";

        // Queued only now, because the stopped turn must not ask for an answer.
        m_mock.queue(DeepseekMock::answer_text("答下一句。"));
        auto answered = chat(id, "下一句");
        ASSERT_TRUE(answered) << answered.error();
        ASSERT_EQ(m_mock.bodies().size(), requests + 1);
        auto messages = m_mock.bodies().back()["messages"];
        // System and the new message. A message whose turn had already sent its request when it
        // was stopped is kept and joined to the next one; here the turn never began, so its
        // message is dropped.
        ASSERT_EQ(messages.size(), 2U) << messages.dump();
        EXPECT_EQ(messages[1], (json {{"role", "user"}, {"content", "下一句"}})) << "the stopped message is not sent again";
        EXPECT_EQ(last_event("ai-done")["sessionId"], id);
    }
    EXPECT_EQ(m_mock.refusals(), std::vector<std::string> {});
}

}
}
