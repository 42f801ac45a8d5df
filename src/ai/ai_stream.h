#pragma once

// Reading the streamed chat answer: bytes arrive in chunks of any size, are
// cut into lines, and each "data:" line's JSON adds to the round's answer,
// reasoning, tool calls and usage.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::ai {

// Bytes in, whole lines out: the tail after the last line feed waits for the
// next chunk, so a line (or a character) split between chunks arrives whole.
class AiLineAssembler {
public:
    // The lines completed by `chunk`, without their line feeds, as UTF-8
    // (bytes that are not valid UTF-8 become U+FFFD).
    std::vector<std::string> feed(std::string_view chunk);
    // What waits after the last line feed; dropped when the body ends.
    std::string_view tail() const { return m_buffer; }

private:
    std::string m_buffer;
};

struct AiUsage {
    std::uint64_t promptTokens = 0;
    std::uint64_t completionTokens = 0;
    std::uint64_t cachedTokens = 0;

    bool operator==(AiUsage const&) const = default;
};

enum class AiDeltaKind { Reasoning,
    Text };

// One round's answer, built from the stream's lines in order.
class AiDeltaAccumulator {
public:
    // Sees every non-empty reasoning and answer piece as it is read.
    using PieceSink = std::function<void(AiDeltaKind, std::string const&)>;
    explicit AiDeltaAccumulator(PieceSink sink);

    // Lines of other shapes (no "data:", an empty or "[DONE]" payload, no
    // JSON) are skipped; reading goes on after "[DONE]".
    void handle_line(std::string_view line);

    std::string const& content() const { return m_content; }
    // The last usage object of the round counts; null leaves it as it was.
    AiUsage const& usage() const { return m_usage; }
    // The calls by stream index, nameless entries included.
    std::vector<nlohmann::json> const& raw_tool_calls() const { return m_tool_calls; }
    // The calls at the end of the stream: entries without a name are left out.
    std::vector<nlohmann::json> finished_tool_calls() const;

private:
    void take_delta(nlohmann::json const& delta);
    void take_tool_piece(nlohmann::json const& piece);

    PieceSink m_sink;
    std::string m_content;
    std::vector<nlohmann::json> m_tool_calls;
    AiUsage m_usage;
};

}
