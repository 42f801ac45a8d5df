#include <gtest/gtest.h>

#include "ai/ai_events.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;

TEST(AiEvents, PayloadsInTheirOrder)
{
    test::RecordingEventSink sink;
    emit_ai_delta(sink, AiDeltaKind::Text, "s", "你好");
    emit_ai_delta(sink, AiDeltaKind::Reasoning, "s", "think");
    emit_ai_tool_result(sink, "s", "list_games", "读取 list_games 完成", true);
    emit_ai_confirm_required(sink, "s", "c1", "toggle_mod", "启用 A", nlohmann::json::parse(R"({"z":1,"a":2})"));
    emit_ai_done(sink, "s", {1000, 500, 800});
    emit_ai_error(sink, "s", "bad");
    auto events = sink.events();
    ASSERT_EQ(events.size(), 6U);
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"ai-text", R"({"sessionId":"s","delta":"你好"})"},
        {"ai-reasoning", R"({"sessionId":"s","delta":"think"})"},
        {"ai-tool-result", R"({"sessionId":"s","toolName":"list_games","summary":"读取 list_games 完成","ok":true})"},
        {"ai-confirm-required", R"({"sessionId":"s","toolCallId":"c1","toolName":"toggle_mod","summary":"启用 A","arguments":{"a":2,"z":1}})"},
        {"ai-done", R"({"sessionId":"s","promptTokens":1000,"completionTokens":500,"cachedTokens":800,"costYuan":0.002216})"},
        {"ai-error", R"({"sessionId":"s","message":"bad"})"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].name, expected[i].first);
        EXPECT_EQ(events[i].payload_json, expected[i].second);
    }
}

TEST(AiEvents, Cost)
{
    EXPECT_DOUBLE_EQ(ai_cost_yuan({1000, 500, 800}), 0.002216);
    EXPECT_DOUBLE_EQ(ai_cost_yuan({1000, 500, 1200}), (2000.0 + 24.0) / 1'000'000.0) << "no uncached part when cached is larger";
    EXPECT_EQ(ai_cost_yuan({}), 0.0);
}

TEST(AiLog, AppendsWholeEntriesAndRecreatesTheFolder)
{
    test::TempTree tree;
    auto logs = tree.path("root/logs");
    auto time = std::chrono::system_clock::from_time_t(1'700'000'000);
    auto stamp = local_timestamp_text(time);
    ASSERT_EQ(stamp.size(), 19U);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], ' ');

    append_ai_log(logs, "session=s rounds=1", time);
    append_ai_log(logs, "two\nlines", time);
    EXPECT_EQ(tree.read("root/logs/ai.log"), "[" + stamp + "] session=s rounds=1\n[" + stamp + "] two\nlines\n");

    fs::remove_all(logs);
    append_ai_log(logs, "again", time);
    EXPECT_EQ(tree.read("root/logs/ai.log"), "[" + stamp + "] again\n");

    append_ai_log(Result<fs::path>(fail_text("no root")), "nothing", time);

    // A link planted under the log's name is not followed.
    fs::remove(logs / "ai.log");
    tree.write("elsewhere.txt", "keep");
    fs::create_symlink(tree.path("elsewhere.txt"), logs / "ai.log");
    append_ai_log(logs, "x", time);
    EXPECT_EQ(tree.read("elsewhere.txt"), "keep");
}

}
}
