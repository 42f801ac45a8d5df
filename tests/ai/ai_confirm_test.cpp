// The user's answer to a write tool, against the chat stand-in in its strict
// mode: what runs, what the page and the model are told, and the trace file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "ai/ai_confirm.h"
#include "ai/ai_events.h"
#include "ai_tool_fixture.h"
#include "base/async_runtime.h"
#include "platform/process.h"
#include "platform/temp_files.h"
#include "support/deepseek_mock.h"
#include "support/eventually.h"
#include "support/held_game_lock.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::DeepseekMock;
using test_support::AiToolTest;
using namespace std::chrono_literals;

// Has to equal the key in the settings texts of this fixture, which spell it out again.
constexpr char kKey[] = "sk-confirm-test-key";
constexpr char kToggleArguments[] = R"({"game_id":"g1","file_name":"a","enabled":true})";
// The summary the page shows for kToggleArguments: file_name and game_id fill the second and third
// line, and enabled chooses the first.
constexpr char kToggleSummary[] = "启用 mod\n文件：a\n游戏：g1";

using test::eventually;

// A file that cannot be opened reads as an empty string, so a trace that does not exist yet simply
// has size 0.
std::string file_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Chat and confirmation share one registry and one set of turns. That is how an action left
// pending by a chat turn is found by the confirmation, and how the two queue behind each other
// within a session. The write runner is passed in for each confirmation, so a test decides whether
// a write is recorded, held back or really done.
class AiConfirm : public AiToolTest {
protected:
    AiConfirm()
    {
        settings_file_text(R"({"aiEnabled": true, "aiApiKey": "sk-confirm-test-key"})");
        m_endpoint.api_origin = m_mock.base_url();
        m_endpoint.console_host = "console.example";
        m_endpoint.ca_file = m_mock.ca_file();
        // On for all tests of the fixture, so a wrongly ordered history shows up in refusals().
        m_mock.strict_history();
    }
    // Stops the coroutines while the members here and in the base class still exist; they use
    // both.
    ~AiConfirm() override { m_runtime.stop(); }

    void settings_file_text(std::string const& text) { write(settings_file(), text); }

    AiChatContext chat_context()
    {
        return {m_registry, m_events, m_runtime.blocking(), storage::settings_places(m_context), m_endpoint,
            ai_tool_definitions("open_log_dir"), m_read_tools, [this]() -> Result<fs::path> { return m_tree.path("logs"); },
            system_clock()};
    }

    // The write runner: records every call, answers `m_answer`.
    AiWriteToolRunner recording()
    {
        // Called off the test thread, hence the lock, which ran() takes as well.
        return [this](std::string const& tool, json const& arguments) {
            std::lock_guard lock(m_mutex);
            m_ran.push_back({tool, arguments});
            return m_answer;
        };
    }

    // Runs any chat or confirmation body on the runtime. The body is a parameter of the coroutine
    // and the context a local in it, so both stay alive until the awaited work is done.
    std::future<Result<std::string>> start(std::function<asio::awaitable<Result<std::string>>(AiChatContext const&)> body)
    {
        auto done = std::make_shared<std::promise<Result<std::string>>>();
        auto answer = done->get_future();
        m_runtime.spawn([](AiConfirm* self, std::shared_ptr<std::promise<Result<std::string>>> done,
                            std::function<asio::awaitable<Result<std::string>>(AiChatContext const&)> body) -> asio::awaitable<void> {
            auto context = self->chat_context();
            done->set_value(co_await body(context));
        }(this, done, std::move(body)));
        return answer;
    }
    static Result<std::string> wait(std::future<Result<std::string>>& answer)
    {
        EXPECT_EQ(answer.wait_for(2min), std::future_status::ready);
        return answer.get();
    }

    Result<std::string> chat(std::string const& id, std::string message)
    {
        auto answer = start([this, id, message](AiChatContext const& context) {
            return run_ai_chat(context, m_turns, id, message, {});
        });
        return wait(answer);
    }
    // A turn whose model asks for `tool`; the action then waits for the user.
    void ask_for(std::string const& id, std::string const& tool, std::string const& arguments)
    {
        // The ids count up from call-1 in each test, which is why the expected answers can name
        // call-1.
        m_mock.queue(DeepseekMock::answer_tool("call-" + std::to_string(++m_calls), tool, arguments));
        auto ran = chat(id, "帮我处理一下");
        ASSERT_TRUE(ran) << ran.error();
    }
    // The notice time can be shortened by a test that wants to see the notice without the normal
    // wait.
    std::future<Result<std::string>> start_confirm(std::string const& id, bool approved, AiWriteToolRunner runner,
        std::chrono::milliseconds notice_after = kAiConfirmNoticeAfter)
    {
        return start([this, id, approved, runner = std::move(runner), notice_after](AiChatContext const& context) {
            // A coroutine of its own, with its values as parameters, so that the AiConfirmContext
            // built inside lives until ai_confirm has finished. Returning ai_confirm's awaitable
            // from the plain outer lambda would leave it with a context already gone.
            return [](AiChatContext const& context, AiSessionTurns& turns, AiWriteToolRunner runner,
                       std::chrono::milliseconds notice_after, std::string id, bool approved) -> asio::awaitable<Result<std::string>> {
                AiConfirmContext confirm {context, turns, std::move(runner), notice_after};
                co_return co_await ai_confirm(confirm, std::move(id), approved);
            }(context, m_turns, runner, notice_after, id, approved);
        });
    }
    Result<std::string> confirm(std::string const& id, bool approved)
    {
        auto answer = start_confirm(id, approved, recording());
        return wait(answer);
    }

    // The payloads of one kind of event, in the order they were recorded.
    std::vector<json> payloads(std::string const& name) const
    {
        std::vector<json> out;
        for (auto const& event : m_events.events())
            if (event.name == name)
                out.push_back(json::parse(event.payload_json));
        return out;
    }
    // The newest message of the newest request, which after a confirmation is the answer to the
    // waiting call. Null when nothing was sent.
    json last_message_sent() const
    {
        auto bodies = m_mock.bodies();
        return bodies.empty() ? json() : bodies.back()["messages"].back();
    }
    std::vector<std::pair<std::string, json>> ran() const
    {
        std::lock_guard lock(m_mutex);
        return m_ran;
    }

    DeepseekMock m_mock {kKey};
    AiChatEndpoint m_endpoint;
    AiSessionRegistry m_registry {"https://www.nexusmods.com"};
    AiSessionTurns m_turns;
    // Stays empty: the tools these tests have the model call are write tools.
    AiReadToolRunner m_read_tools;
    // The members declared after it are destroyed before it, so the stop in the destructor's body
    // is what keeps them valid for running work.
    AsyncRuntime m_runtime;
    int m_calls = 0;
    // What the recording runner answers; set it before the confirmation starts.
    AiToolOutcome m_answer {"模组已启用。", true};
    std::vector<std::pair<std::string, json>> m_ran;
};

// The whole way of an approved action: pending after the chat, run with the arguments kept since
// then, reported to the page, sent to the model as the call's answer, and followed by the model's
// closing text, which is what the confirmation returns.
TEST_F(AiConfirm, AnApprovedActionRunsOnceWithItsStoredArgumentsAndTheChatGoesOn)
{
    ask_for("s", "toggle_mod", kToggleArguments);
    EXPECT_TRUE(ran().empty()) << "nothing runs while the user has not answered";
    ASSERT_EQ(payloads(kAiConfirmRequiredEvent).size(), 1U);

    // Queued before confirming, because the confirmation itself sends the next request.
    m_mock.queue(DeepseekMock::answer_text("已经帮你启用了。"));
    auto answered = confirm("s", true);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, "已经帮你启用了。");
    ASSERT_EQ(ran().size(), 1U);
    EXPECT_EQ(ran()[0].first, "toggle_mod");
    EXPECT_EQ(ran()[0].second, json::parse(kToggleArguments));

    auto results = payloads(kAiToolResultEvent);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0], (json {{"sessionId", "s"}, {"toolName", "toggle_mod"}, {"summary", std::string("已执行：") + kToggleSummary}, {"ok", true}}));
    // The resumed request carries the outcome as the call's answer; the strict stand-in took it.
    EXPECT_EQ(last_message_sent(), (json {{"role", "tool"}, {"content", "模组已启用。"}, {"tool_call_id", "call-1"}}));
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
    auto log = m_tree.read("logs/ai.log");
    EXPECT_NE(log.find("] 确认开始执行 tool=toggle_mod\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] session=s 确认结果 approved=true tool=toggle_mod ok=true text=模组已启用。\n"), std::string::npos) << log;

    // No answer is queued for this one: a second confirmation is answered from the recorded end of
    // the action, without a request or another run.
    EXPECT_EQ(confirm("s", true), "该操作已经处理过了（已执行）：" + std::string(kToggleSummary));
    EXPECT_EQ(ran().size(), 1U);
}

// Declining is also an answer to the call: the model gets a tool message about it and the chat
// goes on, but the runner is not called.
TEST_F(AiConfirm, ADeclinedActionRunsNothingAndTheModelIsToldSo)
{
    auto trace_path = platform::private_temp_dir().value() / kAiConfirmTraceFileName;
    // The trace lies in the private temp folder and keeps text from earlier runs, so just what is
    // added after this size is examined.
    auto before = file_text(trace_path).size();
    ask_for("s", "toggle_mod", kToggleArguments);
    m_mock.queue(DeepseekMock::answer_text("好的，不动它。"));
    auto answered = confirm("s", false);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE(ran().empty());
    EXPECT_EQ(last_message_sent(), (json {{"role", "tool"}, {"content", "用户取消了这次操作。"}, {"tool_call_id", "call-1"}}));
    auto results = payloads(kAiToolResultEvent);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0]["summary"], std::string("已取消：") + kToggleSummary);
    EXPECT_EQ(results[0]["ok"], false);

    // Other test programs may write between these lines, never reorder them.
    auto trace = file_text(trace_path).substr(before);
    // Both lines are written for a declined action too, the second with ok=false, although no
    // write takes place.
    auto start = trace.find(" 写操作线程启动 tool=toggle_mod\n");
    auto end = trace.find(" 写操作线程结束 ok=false\n");
    ASSERT_NE(start, std::string::npos) << trace;
    ASSERT_NE(end, std::string::npos) << trace;
    EXPECT_LT(start, end);
    EXPECT_NE(trace.find(" pid=" + std::to_string(platform::current_process_id()) + "] ai_confirm 进入 session=s approved=false\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ai_confirm 取到 pending=Some\n"), std::string::npos) << trace;
}

// The first answer decides. The second confirmation is an approval in all three cases, and the
// reply still names how the action ended the first time.
TEST_F(AiConfirm, ASecondConfirmTellsHowTheActionEnded)
{
    struct Case {
        bool approved;
        AiToolOutcome outcome;
        char const* word;
    };
    // In the first row the outcome is never used, because a declined action does not reach the
    // runner.
    Case const cases[] = {
        {false, {"模组已启用。", true}, "已取消"},
        {true, {"模组已启用。", true}, "已执行"},
        {true, {"启停 mod 失败：跳过 a：源文件不存在", false}, "执行失败"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        auto id = std::string("s-") + c.word;
        m_answer = c.outcome;
        ask_for(id, "toggle_mod", kToggleArguments);
        m_mock.queue(DeepseekMock::answer_text("知道了。"));
        ASSERT_TRUE(confirm(id, c.approved));
        EXPECT_EQ(confirm(id, true), fmt::format("该操作已经处理过了（{}）：{}", c.word, kToggleSummary));
    }
    // One run each for the two approved cases; the declined one and the three repeated
    // confirmations add none.
    EXPECT_EQ(ran().size(), 2U);
}

// Having nothing to confirm is an ordinary answer with a text, while a missing key is an error.
// Neither produces a tool result.
TEST_F(AiConfirm, NothingPendingAnUnknownSessionAndNoKeyRunNothing)
{
    EXPECT_EQ(confirm("never-seen", true), "当前没有待确认的操作。");
    m_mock.queue(DeepseekMock::answer_text("你好。"));
    ASSERT_TRUE(chat("s", "你好"));
    EXPECT_EQ(confirm("s", true), "当前没有待确认的操作。");
    EXPECT_TRUE(payloads(kAiToolResultEvent).empty());

    ask_for("s", "toggle_mod", kToggleArguments);
    // Takes the key away after the action is already pending. The refusal has to come before the
    // action is taken, or it would be lost for the retry below.
    settings_file_text(R"({"aiEnabled": true})");
    auto refused = confirm("s", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "尚未配置 DeepSeek API Key。请在「设置 → AI 助手」里填入（console.example 创建）。");
    EXPECT_TRUE(ran().empty());

    // The action waited where it was: with a key it runs.
    settings_file_text(R"({"aiEnabled": true, "aiApiKey": "sk-confirm-test-key"})");
    m_mock.queue(DeepseekMock::answer_text("好了。"));
    EXPECT_EQ(confirm("s", true), "好了。");
    EXPECT_EQ(ran().size(), 1U);
}

// Two ways to lose a pending action: a new message in the same session, and a reset. A
// confirmation that comes afterwards finds nothing.
TEST_F(AiConfirm, ANewMessageOrAResetDropsTheActionUnrun)
{
    ask_for("s", "download_nexus_mod", R"({"url":"https://cdn.test/a.zip","game_id":"g1"})");
    m_mock.queue(DeepseekMock::answer_text("那就不下载了。"));
    ASSERT_TRUE(chat("s", "算了，不要了"));
    EXPECT_EQ(confirm("s", true), "当前没有待确认的操作。");

    ask_for("r", "toggle_mod", kToggleArguments);
    // No answer is queued for this part, since neither the reset nor the late confirmation asks
    // the model.
    m_registry.reset("r");
    EXPECT_EQ(confirm("r", true), "当前没有待确认的操作。");
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
}

// The message has to wait for its turn: sent at once, it would land between the tool call and its
// answer.
TEST_F(AiConfirm, AMessageSentWhileTheWriteRunsComesAfterItsAnswer)
{
    ask_for("s", "toggle_mod", kToggleArguments);
    // The first latch tells the test that the write has begun, the second keeps it from ending.
    // The runner refers to both, so the test waits for both futures before it returns.
    std::latch entered {1};
    std::latch release {1};
    AiWriteToolRunner slow = [&](std::string const&, json const&) {
        entered.count_down();
        release.wait();
        return AiToolOutcome {"模组已启用。", true};
    };
    // The queue order is the expected order: the confirmation's closing text first, then the
    // answer to the new message.
    m_mock.queue(DeepseekMock::answer_text("启用了。"));
    m_mock.queue(DeepseekMock::answer_text("收到新消息。"));
    auto confirmed = start_confirm("s", true, slow);
    entered.wait();
    auto chatted = start([this](AiChatContext const& context) {
        return run_ai_chat(context, m_turns, std::string("s"), std::string("再启用一个"), {});
    });
    release.count_down();
    EXPECT_EQ(wait(confirmed), "启用了。");
    EXPECT_EQ(wait(chatted), "s");
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
    auto history = m_registry.history_snapshot("s");
    ASSERT_GE(history.size(), 4U);
    auto tail = std::vector<json>();
    // The assertion above makes stepping back four messages valid.
    for (auto it = history.end() - 4; it != history.end(); ++it)
        tail.push_back(serialize_chat_message(*it));
    EXPECT_EQ(tail, (std::vector<json> {{{"role", "tool"}, {"content", "模组已启用。"}, {"tool_call_id", "call-1"}}, {{"role", "assistant"}, {"content", "启用了。"}}, {{"role", "user"}, {"content", "再启用一个"}}, {{"role", "assistant"}, {"content", "收到新消息。"}}}));
}

// A reset gives the session a fresh start at once, even though the old write cannot be
// interrupted. The write runs to its end, but its outcome is no longer told to the model.
TEST_F(AiConfirm, AResetDuringAConfirmedWriteEndsThatTurnAndTheNextMessageIsAnswered)
{
    ask_for("s", "toggle_mod", kToggleArguments);
    std::latch entered {1};
    std::latch release {1};
    AiWriteToolRunner slow = [&](std::string const&, json const&) {
        entered.count_down();
        release.wait();
        return AiToolOutcome {"模组已启用。", true};
    };
    // A single answer for the new message. Had the old turn gone on to ask the model, it would
    // have needed one too.
    m_mock.queue(DeepseekMock::answer_text("新会话的回答。"));
    auto confirmed = start_confirm("s", true, slow);
    entered.wait();
    m_registry.reset("s");
    auto chatted = start([this](AiChatContext const& context) {
        return run_ai_chat(context, m_turns, std::string("s"), std::string("你好"), {});
    });
    // The new session's message goes out while the old turn's write still runs.
    auto status = chatted.wait_for(1min);
    // Let go before the assertion: if that failed first, the runner would stay blocked on latches
    // whose scope has ended.
    release.count_down();
    ASSERT_EQ(status, std::future_status::ready) << "the message after the reset waited for the old turn";
    EXPECT_EQ(wait(chatted), "s");
    EXPECT_TRUE(wait(confirmed));
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
    // One request from ask_for and one for the new message.
    EXPECT_EQ(m_mock.chat_requests().size(), 2U) << "the old turn sent nothing after the reset";
    auto history = m_registry.history_snapshot("s");
    // System, the new question and its answer: neither the old messages nor the late outcome of
    // the write are left.
    ASSERT_EQ(history.size(), 3U);
    EXPECT_EQ(serialize_chat_message(history[1]), (json {{"role", "user"}, {"content", "你好"}}));
    EXPECT_EQ(serialize_chat_message(history[2]), (json {{"role", "assistant"}, {"content", "新会话的回答。"}}));

    // And the session goes on: the next message is answered too.
    m_mock.queue(DeepseekMock::answer_text("还在。"));
    EXPECT_TRUE(chat("s", "还在吗"));
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
}

// Differs from the reset in what remains: the conversation is kept, so the call whose write is
// still running needs an answer before the next user message can follow.
TEST_F(AiConfirm, StoppingTheWaitDuringAConfirmedWriteEndsThatTurnAndTheNextMessageIsAnswered)
{
    ask_for("s", "toggle_mod", kToggleArguments);
    std::latch entered {1};
    std::latch release {1};
    AiWriteToolRunner slow = [&](std::string const&, json const&) {
        entered.count_down();
        release.wait();
        return AiToolOutcome {"模组已启用。", true};
    };
    m_mock.queue(DeepseekMock::answer_text("收到新消息。"));
    auto confirmed = start_confirm("s", true, slow);
    entered.wait();
    // Sent while the runner is blocked, so the stop meets a write that has begun and not yet
    // reported.
    m_registry.stop_turn("s");
    auto chatted = start([this](AiChatContext const& context) {
        return run_ai_chat(context, m_turns, std::string("s"), std::string("先聊别的"), {});
    });
    auto status = chatted.wait_for(1min);
    release.count_down();
    ASSERT_EQ(status, std::future_status::ready) << "the message after stopping waited for the old turn";
    EXPECT_EQ(wait(chatted), "s");
    EXPECT_TRUE(wait(confirmed));
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
    EXPECT_EQ(m_mock.chat_requests().size(), 2U) << "the stopped turn sent nothing after the write";

    // The history is kept; the call the write answers is answered as stopped, and the write's late outcome is
    // not written after the new messages.
    auto history = m_registry.history_snapshot("s");
    std::vector<json> tail;
    for (auto it = history.end() - 3; it != history.end(); ++it)
        tail.push_back(serialize_chat_message(*it));
    EXPECT_EQ(tail, (std::vector<json> {{{"role", "tool"}, {"content", kStoppedCallText}, {"tool_call_id", "call-1"}}, {{"role", "user"}, {"content", "先聊别的"}}, {{"role", "assistant"}, {"content", "收到新消息。"}}}));
    EXPECT_EQ(serialize_chat_message(history.at(1)), (json {{"role", "user"}, {"content", "帮我处理一下"}}));
    // System, the request, the assistant's call, the answer saying it was stopped, the new message
    // and its reply.
    EXPECT_EQ(history.size(), 6U);

    m_mock.queue(DeepseekMock::answer_text("还在。"));
    EXPECT_TRUE(chat("s", "还在吗"));
    EXPECT_TRUE(m_mock.refusals().empty()) << m_mock.refusals().front();
}

// Uses the real write instead of the recorder. While another holder has the game's lock, the only
// sign is a line in the log; the page and the model hear of the action once it has really ended.
TEST_F(AiConfirm, ASwitchWaitingForItsGameIsReportedOnlyWhenItEnds)
{
    toggle_game();
    // Held through a pointer so that the test can let go of the lock in the middle.
    auto held = std::make_unique<test::HeldGameLock>("g1");
    ask_for("s", "toggle_mod", kToggleArguments);
    auto services = this->services();
    // Has its own copy of the services, since the runner is called on another thread after
    // start_confirm has returned.
    AiWriteToolRunner real = [services](std::string const& tool, json const& arguments) {
        return execute_ai_write_tool(services, tool, arguments);
    };
    m_mock.queue(DeepseekMock::answer_text("启用好了。"));
    auto answer = start_confirm("s", true, real, 200ms);

    // The wording of the notice is fixed: it speaks of 60 seconds although this test has it
    // written after 200 ms.
    ASSERT_TRUE(eventually([&] { return m_tree.read("logs/ai.log").find("确认执行超过 60 秒，仍在等待结果") != std::string::npos; }));
    // A wait of zero just asks whether the future is ready.
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(payloads(kAiToolResultEvent).empty());
    // The one request is the chat turn of ask_for; the confirmation has sent none yet.
    EXPECT_EQ(m_mock.chat_requests().size(), 1U);

    held.reset();
    auto answered = wait(answer);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, "启用好了。");
    auto results = payloads(kAiToolResultEvent);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(last_message_sent(), (json {{"role", "tool"}, {"content", "模组已启用。"}, {"tool_call_id", "call-1"}}));
    // The switch has really happened: the game folder holds the mod's text.
    EXPECT_EQ(read(m_tree.path("game") / "a.txt"), "mod");
}

// The trace is opened by name in a temp folder, so the test checks the mode of the file and that a
// link waiting under that name is neither written through nor replaced.
TEST(AiConfirmTrace, TheFileIsPrivateAndALinkAtItsNameIsNotFollowed)
{
    test::TempTree tree;
    fs::create_directories(tree.path("tmp"));
    auto folder = Result<fs::path>(tree.path("tmp"));
    auto path = tree.path("tmp") / kAiConfirmTraceFileName;

    append_ai_confirm_trace_in(folder, "第一行", system_clock());
    append_ai_confirm_trace_in(folder, "第二行", system_clock());
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits alone: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    auto text = file_text(path);
    EXPECT_TRUE(text.starts_with("[")) << text;
    EXPECT_NE(text.find(" pid=" + std::to_string(platform::current_process_id()) + "] 第一行\n"), std::string::npos) << text;
    // The first line is still found above and the second stands at the end, so the second call
    // added to the file and did not start it again.
    EXPECT_TRUE(text.ends_with("] 第二行\n")) << text;

    fs::remove(path);
    tree.write("victim.txt", "mine");
    // The link takes the place of the removed trace file and points at a file whose content must
    // stay as it is.
    fs::create_symlink(tree.path("victim.txt"), path);
    append_ai_confirm_trace_in(folder, "不该写进去", system_clock());
    EXPECT_EQ(tree.read("victim.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(path));

    // A folder that is not there is skipped without a word.
    append_ai_confirm_trace_in(Result<fs::path>(fail_text("no temp")), "x", system_clock());
}

}
}
