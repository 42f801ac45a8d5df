/*
 * Checks what the AI code reports outwards: the events it emits, the cost it computes for a
 * request, and the lines it appends to its log file. The event tests send through a recording sink
 * and compare name and JSON text exactly, so key order matters as well as values. The log tests
 * use a manual clock with a settable UTC offset and a temporary folder, which makes each expected
 * stamp a fixed string. Logging is best effort: a deleted folder is made again, and a folder that
 * could not be determined is passed over.
 */
#include <gtest/gtest.h>

#include "ai/ai_events.h"
#include "support/manual_clock.h"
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
    // The arguments go in as z, a and come out as a, z, because nlohmann::json sorts object keys.
    // The outer keys are not in sorted order in the expected text, so building the payload as a
    // plain nlohmann::json object would break the comparison.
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
    // The figures are prompt, completion and cached tokens. They fit rates of 1, 4 and 0.02 yuan
    // per million for uncached, completion and cached tokens: 200 + 2000 + 16 = 2216 millionths.
    // With 1200 cached out of 1000 the uncached part must stop at zero, not go to -200.
    EXPECT_DOUBLE_EQ(ai_cost_yuan({1000, 500, 800}), 0.002216);
    EXPECT_DOUBLE_EQ(ai_cost_yuan({1000, 500, 1200}), (2000.0 + 24.0) / 1'000'000.0) << "no uncached part when cached is larger";
    EXPECT_EQ(ai_cost_yuan({}), 0.0);
}

// The stamp is the machine's local time, whatever time zone the process has.
TEST(AiLog, TheStampIsTheClocksLocalTime)
{
    using namespace std::chrono;
    // The zero offset gives the manual clock's start in UTC. The others cover a half-hour zone and
    // both day changes: 22:13:20 plus 1:46:40 lands exactly on midnight, and minus 23 hours falls
    // on the day before.
    std::pair<seconds, std::string> const cases[] = {
        {seconds(0), "2023-11-14 22:13:20"},
        {hours(8), "2023-11-15 06:13:20"},
        {-(hours(3) + minutes(30)), "2023-11-14 18:43:20"},
        {hours(1) + minutes(46) + seconds(40), "2023-11-15 00:00:00"},
        {-hours(23), "2023-11-13 23:13:20"},
    };
    test::TempTree tree;
    test::ManualClock clock;
    for (auto const& [offset, stamp] : cases) {
        clock.set_utc_offset(offset);
        // The extra 999 ms must be cut off; rounding would move the stamp on by one second.
        EXPECT_EQ(local_timestamp_text(clock, clock.now() + milliseconds(999)), stamp) << offset.count();
        // Removing the folder leaves one entry per round, so the whole file can be compared.
        fs::remove_all(tree.path("logs"));
        append_ai_log(tree.path("logs"), "x", clock);
        EXPECT_EQ(tree.read("logs/ai.log"), "[" + stamp + "] x\n") << offset.count();
    }
}

TEST(AiLog, AppendsWholeEntriesAndRecreatesTheFolder)
{
    test::TempTree tree;
    auto logs = tree.path("root/logs");
    test::ManualClock time;
    time.set_utc_offset(std::chrono::hours(8));
    std::string const stamp = "2023-11-15 06:13:20";

    append_ai_log(logs, "session=s rounds=1", time);
    // A line break inside an entry is written as it is, and the second line gets no stamp of its
    // own.
    append_ai_log(logs, "two\nlines", time);
    EXPECT_EQ(tree.read("root/logs/ai.log"), "[" + stamp + "] session=s rounds=1\n[" + stamp + "] two\nlines\n");

    fs::remove_all(logs);
    append_ai_log(logs, "again", time);
    EXPECT_EQ(tree.read("root/logs/ai.log"), "[" + stamp + "] again\n");

    // The folder comes in as a failed Result. The call has to return quietly, since an exception
    // here would fail the test.
    append_ai_log(Result<fs::path>(fail_text("no root")), "nothing", time);

    // A link planted under the log's name is not followed.
    fs::remove(logs / "ai.log");
    tree.write("elsewhere.txt", "keep");
    // The real log is removed first because create_symlink throws when the name already exists.
    fs::create_symlink(tree.path("elsewhere.txt"), logs / "ai.log");
    append_ai_log(logs, "x", time);
    EXPECT_EQ(tree.read("elsewhere.txt"), "keep");
}

}
}
