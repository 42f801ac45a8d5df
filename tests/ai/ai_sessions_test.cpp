/*
 * Checks the state behind a chat: the system prompt, session ids, the JSON form of messages, and
 * the registry that keeps each session's history, its one waiting action and its last handled
 * action. A turn is asked for first, which yields a generation, and later writes carry that
 * generation so that work finishing after a stop is dropped. Through all of this the history must
 * stay one the service accepts, so tool calls left open by a stop or a new message receive an
 * answer, while an action waiting for the user survives a stop.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/ai_sessions.h"

namespace korvel::ai {
namespace {

constexpr char kSite[] = "https://www.nexusmods.com";

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// that. Binary mode keeps the line ends as stored.
std::string read_session_fixture(char const* relative)
{
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/data/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Turns the history into the JSON that would be sent, so tests can compare whole messages,
// including which keys are absent.
nlohmann::json session_wire(std::vector<ChatMessage> const& history)
{
    auto out = nlohmann::json::array();
    for (auto const& message : history)
        out.push_back(serialize_chat_message(message));
    return out;
}

TEST(AiSystemPrompt, MatchesTheFixtureWithTheSiteFilledIn)
{
    auto fixture = read_session_fixture("ai/system_prompt.txt");
    ASSERT_FALSE(fixture.empty());
    auto expected = fixture;
    // 12 is the length of the placeholder with its braces. Just the first occurrence is replaced,
    // and if the fixture lacks it, replace throws because find returned npos.
    expected.replace(expected.find("{nexus-site}"), 12, kSite);
    auto prompt = ai_system_prompt(kSite);
    EXPECT_EQ(prompt, expected);
    // 28 line breaks with none at the end make 29 lines.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 28);
    EXPECT_NE(prompt.back(), '\n');
    EXPECT_NE(prompt.find("     https://www.nexusmods.com/<分区>/mods/<id>\n"), std::string::npos);
}

TEST(AiSessionIds, CountUpInThisProcess)
{
    // Other tests of this program may have taken ids before, so the first
    // one seen here is read, not assumed (ctest runs each test alone, where
    // it is "-1").
    auto prefix = fmt::format("ai-{}-", ::getpid());
    auto first = new_ai_session_id();
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    auto number = std::stoull(first.substr(prefix.size()));
    EXPECT_GE(number, 1U);
    // The counter moves by exactly one per call, so this holds as long as nothing else in the
    // process takes an id in between.
    EXPECT_EQ(new_ai_session_id(), prefix + std::to_string(number + 1));
}

TEST(AiMessages, WireForms)
{
    // With images the content becomes a list: the trimmed text first, then one entry per image in
    // the order given.
    auto with_images = build_ai_user_message(" hi ", {"data:image/png;base64,AA", "data:image/jpeg;base64,BB"});
    EXPECT_EQ(serialize_chat_message(with_images), nlohmann::json::parse(R"({"role":"user","content":[
        {"type":"text","text":"hi"},
        {"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}},
        {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,BB"}}]})"));
    auto only_images = build_ai_user_message(" \u3000", {"data:image/png;base64,AA"});
    EXPECT_EQ(only_images.content->at(0).at("text"), "（用户只发了图片，没有文字）");
    EXPECT_EQ(serialize_chat_message(build_ai_user_message("  hello\n", {})), nlohmann::json::parse(R"({"role":"user","content":"hello"})"));

    AiSessionRegistry registry(kSite);
    registry.reset("s");
    nlohmann::json call = {{"id", "c1"}, {"type", "function"}, {"function", {{"name", "list_games"}, {"arguments", "{}"}}}};
    // An empty text leaves the content key out, and an empty call list leaves tool_calls out, as
    // the second and third history entries below show.
    registry.append_assistant_message("s", "", {call});
    registry.append_assistant_message("s", "answer", {});
    registry.append_tool_message("s", "c1", "result");
    auto history = session_wire(registry.history_snapshot("s"));
    ASSERT_EQ(history.size(), 4U);
    EXPECT_EQ(history[0], (nlohmann::json {{"role", "system"}, {"content", ai_system_prompt(kSite)}}));
    EXPECT_EQ(history[1], (nlohmann::json {{"role", "assistant"}, {"tool_calls", {call}}}));
    EXPECT_EQ(history[2], (nlohmann::json {{"role", "assistant"}, {"content", "answer"}}));
    EXPECT_EQ(history[3], (nlohmann::json {{"role", "tool"}, {"content", "result"}, {"tool_call_id", "c1"}}));
}

TEST(AiSessionRegistry, UnknownIdsCreateNothingButTurnsAndResets)
{
    AiSessionRegistry registry(kSite);
    // A late write for an id that was never started must not bring a session into being. These
    // four calls are dropped, and the reads after them find nothing.
    registry.append_tool_message("ghost", "c1", "x");
    registry.append_assistant_message("ghost", "x", {});
    registry.set_pending("ghost", {"c1", "toggle_mod", "s", nlohmann::json::object()});
    registry.record_handled("ghost", "c1", "x", "s", true, true);
    EXPECT_TRUE(registry.history_snapshot("ghost").empty());
    EXPECT_FALSE(registry.take_pending("ghost"));
    EXPECT_FALSE(registry.last_handled("ghost"));

    // Starting a turn does create the session, and it puts the system prompt in front of the
    // user's message.
    registry.begin_user_turn("new", "hello", {});
    auto history = registry.history_snapshot("new");
    ASSERT_EQ(history.size(), 2U);
    EXPECT_EQ(history[0].role, "system");
    EXPECT_EQ(history[1].content, nlohmann::json("hello"));

    registry.reset("fresh");
    EXPECT_EQ(registry.history_snapshot("fresh").size(), 1U);
}

TEST(AiSessionRegistry, PendingAndHandledActions)
{
    AiSessionRegistry registry(kSite);
    registry.begin_user_turn("s", "download it", {});
    registry.set_pending("s", {"c1", "start_download", "下载 A", nlohmann::json::object()});
    registry.set_pending("s", {"c2", "start_download", "下载 B", nlohmann::json::object()});
    auto taken = registry.take_pending("s");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->toolCallId, "c2") << "a later action replaces the earlier";
    EXPECT_FALSE(registry.take_pending("s")) << "taking empties the slot";

    // One call does two things: it stores the action for last_handled and appends the tool message
    // that answers call c2 in the history.
    registry.record_handled("s", "c2", "已开始下载", "下载 B", true, true);
    auto handled = registry.last_handled("s");
    ASSERT_TRUE(handled);
    EXPECT_EQ(handled->summary, "下载 B");
    EXPECT_TRUE(handled->ok);
    EXPECT_EQ(serialize_chat_message(registry.history_snapshot("s").back()),
        (nlohmann::json {{"role", "tool"}, {"content", "已开始下载"}, {"tool_call_id", "c2"}}));

    // A new user message while an action waits: the waiting call is answered
    // before the message, so the history stays one the service accepts.
    registry.append_assistant_message("s", "", {nlohmann::json {{"id", "c3"}}});
    registry.set_pending("s", {"c3", "toggle_mod", "启用 C", nlohmann::json::object()});
    // The new turn empties the slot and writes the discarded text as the answer to c3, then adds
    // the user's message. Without that answer the assistant's call would stand open in front of a
    // user message.
    registry.begin_user_turn("s", "never mind", {});
    EXPECT_FALSE(registry.take_pending("s"));
    EXPECT_TRUE(registry.last_handled("s")) << "the handled action stays";
    auto history = registry.history_snapshot("s");
    // Guards the index below: size() is unsigned, so subtracting 2 from a shorter history would
    // wrap round.
    ASSERT_GE(history.size(), 2U);
    EXPECT_EQ(serialize_chat_message(history[history.size() - 2]),
        (nlohmann::json {{"role", "tool"}, {"content", kDiscardedActionText}, {"tool_call_id", "c3"}}));
    EXPECT_EQ(history.back().content, nlohmann::json("never mind"));

    registry.set_pending("s", {"c4", "toggle_mod", "启用 D", nlohmann::json::object()});
    // Unlike a new user turn, a reset also forgets the last handled action and leaves nothing but
    // the system prompt.
    registry.reset("s");
    EXPECT_FALSE(registry.take_pending("s")) << "a reset drops the waiting action";
    EXPECT_FALSE(registry.last_handled("s"));
    EXPECT_EQ(registry.history_snapshot("s").size(), 1U);
}

TEST(AiSessionRegistry, SnapshotIsACopy)
{
    AiSessionRegistry registry(kSite);
    registry.begin_user_turn("s", "a", {});
    // System prompt and user message make two. The later answer must show up in a new snapshot but
    // not in this one.
    auto snapshot = registry.history_snapshot("s");
    registry.append_assistant_message("s", "b", {});
    EXPECT_EQ(snapshot.size(), 2U);
    EXPECT_EQ(registry.history_snapshot("s").size(), 3U);
}

TEST(AiSessionStop, OpenCallsAreAnsweredAsStoppedButThePendingActionWaitsForTheUser)
{
    AiSessionRegistry registry {"https://www.nexusmods.com"};
    registry.begin_user_turn("s", "找两个", {});
    auto const call = [](std::string id) {
        return nlohmann::json {{"id", std::move(id)}, {"type", "function"}, {"function", {{"name", "t"}, {"arguments", "{}"}}}};
    };
    // Read after the turn has begun and before the stop. It stands for the turn's own work, which
    // keeps using this value without knowing that the turn has ended.
    auto const generation = registry.generation("s");
    // Each of the three calls ends differently: a is answered, c waits for the user, and b is
    // still open when the stop comes.
    registry.append_assistant_message("s", "", {call("a"), call("b"), call("c")}, generation);
    registry.append_tool_message("s", "a", "找到了", generation);
    ASSERT_TRUE(registry.set_pending("s", {"c", "toggle_mod", "启用", nlohmann::json::object()}, generation));
    registry.stop_turn("s");
    EXPECT_FALSE(registry.is_current("s", generation));
    // Stopping has already answered b, so this late result must be ignored or the call would be
    // answered twice. A late attempt to set an action is refused too, which keeps c in the slot.
    registry.append_tool_message("s", "b", "迟到的回答", generation);
    EXPECT_FALSE(registry.set_pending("s", {"b", "toggle_mod", "启用", nlohmann::json::object()}, generation));
    auto history = registry.history_snapshot("s");
    // System prompt, user message, assistant calls, the answer to a and the stopped text for b.
    // Nothing is written for c, since the user can still decide on it.
    ASSERT_EQ(history.size(), 5U);
    EXPECT_EQ(serialize_chat_message(history[4]), (nlohmann::json {{"role", "tool"}, {"content", kStoppedCallText}, {"tool_call_id", "b"}}));
    EXPECT_EQ(registry.take_pending("s")->toolCallId, "c");

    // An unknown session is not made by stopping.
    registry.stop_turn("other");
    EXPECT_EQ(registry.generation("other"), 0U);
    EXPECT_TRUE(registry.history_snapshot("other").empty());
}

TEST(AiSessionStop, AStopOrResetOfAnUnknownIdEndsThatIdsNextTurnOnly)
{
    struct Case {
        char const* name;
        // A pointer to a member function lets the same steps run once with stop_turn and once with
        // reset, which must behave alike here.
        void (AiSessionRegistry::*end)(std::string const&);
    };
    for (auto const& [name, end] : {Case {"stop", &AiSessionRegistry::stop_turn}, Case {"reset", &AiSessionRegistry::reset}}) {
        AiSessionRegistry registry(kSite);
        (registry.*end)("page-early");
        EXPECT_TRUE(registry.ask_turn("page-other")) << name << ": another id's turn goes on";
        // The end arrived before the session was known, so it was remembered. This ask uses it up,
        // which is why the next ask for the same id succeeds.
        EXPECT_FALSE(registry.ask_turn("page-early")) << name << ": the turn it came before ends at once";
        auto next = registry.ask_turn("page-early");
        ASSERT_TRUE(next) << name << ": the id's next turn goes on";
        EXPECT_TRUE(registry.begin_user_turn("page-early", "again", {}, *next)) << name;

        // Once the id is known, its stop or reset ends the turn asked before it, and no later one.
        auto asked = registry.ask_turn("page-known");
        ASSERT_TRUE(asked) << name;
        (registry.*end)("page-known");
        // The stop fell between asking and beginning, so the generation in asked is out of date.
        // The begin has to report false and leave the history at the system prompt.
        EXPECT_FALSE(registry.begin_user_turn("page-known", "late", {}, *asked)) << name;
        EXPECT_EQ(registry.history_snapshot("page-known").size(), 1U) << name << ": the stopped turn wrote nothing";
        auto later = registry.ask_turn("page-known");
        ASSERT_TRUE(later) << name;
        EXPECT_TRUE(registry.begin_user_turn("page-known", "later", {}, *later)) << name;
    }

    // A few ids are remembered, the oldest forgotten first.
    AiSessionRegistry registry(kSite);
    // The loop runs 17 times, page-0 to page-16. The first id is forgotten and the second is still
    // held, so 16 early ends are remembered at once.
    for (int i = 0; i <= 16; ++i)
        registry.stop_turn(fmt::format("page-{}", i));
    EXPECT_TRUE(registry.ask_turn("page-0"));
    EXPECT_FALSE(registry.ask_turn("page-1"));
    EXPECT_FALSE(registry.ask_turn("page-16"));
}

}
}
