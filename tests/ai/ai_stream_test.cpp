/*
 * Drives the two stages that turn a streamed chat reply into an answer. The line assembler cuts
 * chunks of any size into whole lines, and the accumulator reads the data lines, passes text and
 * reasoning to a callback and gathers usage and tool calls. Round joins the stages and records the
 * callback's pieces in order, so a test can compare what was passed on live with the totals at the
 * end. Both stages keep state between chunks, so each test starts with fresh ones.
 */
#include <gtest/gtest.h>

#include "ai/ai_stream.h"

namespace korvel::ai {
namespace {

struct Piece {
    AiDeltaKind kind;
    std::string text;
    bool operator==(Piece const&) const = default;
};

// Feeds the chunks through both stages, as one round reads its body.
struct Round {
    std::vector<Piece> pieces;
    AiLineAssembler lines;
    // The callback holds this Round's address, so a Round has to stay where it was built.
    AiDeltaAccumulator answer {[this](AiDeltaKind kind, std::string const& text) { pieces.push_back({kind, text}); }};

    // A last part without a line feed stays in the assembler and never reaches the accumulator.
    void read(std::vector<std::string> const& chunks)
    {
        for (auto const& chunk : chunks)
            for (auto const& line : lines.feed(chunk))
                answer.handle_line(line);
    }
};

std::string text_chunk(std::string const& text)
{
    // The braces build {"choices":[{"delta":{"content":text}}]}. dump() leaves non-ASCII text as
    // raw UTF-8, which lets a test cut the result inside a character.
    return "data: " + nlohmann::json {{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

TEST(AiLineAssembler, ChunkTable)
{
    struct Case {
        char const* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string tail;
    };
    // Bytes may be checked only once a line is complete: E4 BD ends one chunk and A0 opens the
    // next, and together they are "你". A byte that is still wrong then, such as FF, becomes
    // U+FFFD. That literal is split because "b" would otherwise count as a hex digit of the
    // escape.
    Case const cases[] = {
        {"split inside a character", {"data: \xE4\xBD", "\xA0\xE5\xA5\xBD\n"}, {"data: 你好"}, ""},
        {"split inside data:", {"da", "ta: x\nda", "ta: y\n"}, {"data: x", "data: y"}, ""},
        {"CRLF kept for the line rules", {"data: x\r\n\r\n"}, {"data: x\r", "\r"}, ""},
        {"no final line feed", {"data: x\ndata: {\"cho"}, {"data: x"}, "data: {\"cho"},
        {"bad bytes", {"a\xFF"
                       "b\n"},
            {"a\xEF\xBF\xBD"
             "b"},
            ""},
        {"empty chunks", {"", "\n", ""}, {""}, ""},
    };
    for (auto const& c : cases) {
        AiLineAssembler assembler;
        std::vector<std::string> lines;
        for (auto const& chunk : c.chunks)
            for (auto& line : assembler.feed(chunk))
                lines.push_back(std::move(line));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(assembler.tail(), c.tail) << c.name;
    }
}

TEST(AiDeltaAccumulator, LineTable)
{
    Round round;
    auto chunk = text_chunk("你好");
    // Finds the first byte of "好" (E5 A5 BD); cutting at split + 1 leaves E5 in one chunk and A5
    // BD in the next.
    auto split = chunk.find("\xE5\xA5");
    round.read({
        ": keep-alive comment\n",
        "event: message\nid: 7\n",
        chunk.substr(0, split + 1),
        chunk.substr(split + 1), // inside the second character
        "data: [DONE]\n",
        "data:\n",
        "data: not json\n",
        "data: {\"choices\": []}\n",
        "data: {\"choices\": [{\"index\": 0}]}\n",
        "data: {\"choices\": [{\"delta\": {\"reasoning_content\": \"think\", \"content\": \"\"}}]}\r\n",
        "data: {\"choices\": [{\"delta\": {\"content\": 5}}, {\"delta\": {\"content\": \"second choice\"}}]}\n",
        text_chunk("!"),
        "DATA: {\"choices\": [{\"delta\": {\"content\": \"upper\"}}]}\n",
        "data: {\"choices\": [{\"delta\": {\"content\": \"unfinished\"}}]}",
    });
    // Empty or non-string content gives no piece, the second choice is ignored, "DATA:" doesn't
    // match, and the last line lacks its line feed.
    EXPECT_EQ(round.pieces, (std::vector<Piece> {{AiDeltaKind::Text, "你好"}, {AiDeltaKind::Reasoning, "think"}, {AiDeltaKind::Text, "!"}}));
    EXPECT_EQ(round.answer.content(), "你好!") << "lines after [DONE] still count";
    EXPECT_TRUE(round.answer.finished_tool_calls().empty());
}

TEST(AiDeltaAccumulator, UsageLastWinsAndNullChangesNothing)
{
    Round round;
    round.read({
        "data: {\"usage\": {\"prompt_tokens\": 10, \"completion_tokens\": 2, \"prompt_cache_hit_tokens\": 4}}\n",
        "data: {\"choices\": [], \"usage\": null}\n",
    });
    EXPECT_EQ(round.answer.usage(), (AiUsage {10, 2, 4}));
    // A later usage object replaces the earlier one as a whole: the negative count and the string
    // "8" become 0 instead of keeping 2 and 4.
    round.read({"data: {\"usage\": {\"prompt_tokens\": 1000, \"completion_tokens\": -1, \"prompt_cache_hit_tokens\": \"8\"}}\n"});
    EXPECT_EQ(round.answer.usage(), (AiUsage {1000, 0, 0}));
}

TEST(AiDeltaAccumulator, ToolCallPieces)
{
    Round round;
    round.read({
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"search_nexus_mods","arguments":"{\"game\":"}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"Skyrim\"}"}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":3,"id":"call_2","function":{"name":"list_games","arguments":""}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-1,"function":{"arguments":"x"}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":99999999999,"function":{"name":"far"}}]}}]})"
        "\n",
    });
    // The huge index 99999999999 is dropped, so it can't make the list grow.
    ASSERT_EQ(round.answer.raw_tool_calls().size(), 4U) << "index 3 alone adds empty entries 1 and 2";
    EXPECT_EQ(round.answer.raw_tool_calls()[1], nlohmann::json::parse(R"({"id":"","type":"function","function":{"name":"","arguments":""}})"));
    auto calls = round.answer.finished_tool_calls();
    ASSERT_EQ(calls.size(), 2U) << "nameless entries are dropped";
    EXPECT_EQ(calls[0], nlohmann::json::parse(R"({"id":"call_1","type":"function","function":{"name":"search_nexus_mods","arguments":"{\"game\":\"Skyrim\"}x"}})"))
        << "pieces of one call join; a negative index counts as 0";
    // This call was streamed as index 3; closing the gaps moves it to position 1.
    EXPECT_EQ(calls[1]["id"], "call_2");
    EXPECT_TRUE(round.pieces.empty());
}

}
}
