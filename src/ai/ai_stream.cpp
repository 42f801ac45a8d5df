/*
 * Rebuilds one chat answer from a byte stream in two stages that do not call each other: the
 * caller passes each line from AiLineAssembler to AiDeltaAccumulator, in order. Text is stored and
 * also handed to the sink at once, while tool calls grow piece by piece in a list addressed by
 * stream index. Input of an unexpected shape is skipped, not reported. Read the finished calls
 * only after the last line, since arguments may be incomplete until then.
 */
#include "ai/ai_stream.h"

#include "base/json/json.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::ai {

namespace {

std::uint64_t count_or_zero(nlohmann::json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    // Unsigned values are taken first because is_number_integer is true for them too, and the
    // signed read could not hold the largest ones. So 12 gives 12, while -1, 1.5 and "12" give 0.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::string const* non_empty_text(nlohmann::json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
        return nullptr;
    // Points into the caller's object, so it is valid only while that JSON lives unchanged.
    return &it->get_ref<std::string const&>();
}

constexpr std::uint64_t kMaxToolCallIndex = 256;

nlohmann::json empty_tool_call()
{
    // The arguments start as an empty string because take_tool_piece appends through a string
    // reference, and get_ref throws on another type.
    return {{"id", ""}, {"type", "function"}, {"function", {{"name", ""}, {"arguments", ""}}}};
}

}

std::vector<std::string> AiLineAssembler::feed(std::string_view chunk)
{
    m_buffer.append(chunk);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = m_buffer.find('\n'); end != std::string::npos; end = m_buffer.find('\n', start)) {
        // Decoding waits until the line is whole. Example: "da" gives no line, then "ta: 1\nda"
        // gives "data: 1" and leaves "da" in the buffer.
        lines.push_back(utf8_lossy(std::string_view(m_buffer).substr(start, end - start)));
        start = end + 1;
    }
    m_buffer.erase(0, start);
    return lines;
}

AiDeltaAccumulator::AiDeltaAccumulator(PieceSink sink)
    : m_sink(std::move(sink))
{
}

void AiDeltaAccumulator::handle_line(std::string_view raw_line)
{
    auto line = trim_text(raw_line);
    if (line.size() < 5 || !line.starts_with("data:"))
        return;
    auto payload = trim_text(std::string_view(line).substr(5));
    if (payload.empty() || payload == "[DONE]")
        return;
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_object())
        return;
    auto const& value = *parsed;
    // Read before the choices, because a line may carry usage beside an empty choices array, where
    // the check below returns. Each usage object replaces all three counts.
    if (auto usage = value.find("usage"); usage != value.end() && usage->is_object())
        m_usage = {count_or_zero(*usage, "prompt_tokens"), count_or_zero(*usage, "completion_tokens"),
            count_or_zero(*usage, "prompt_cache_hit_tokens")};
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return;
    auto const& first = choices->front();
    if (auto delta = first.find("delta"); delta != first.end() && delta->is_object())
        take_delta(*delta);
}

void AiDeltaAccumulator::take_delta(nlohmann::json const& delta)
{
    // Reasoning goes to the sink alone and is not kept, so without a sink it is lost.
    if (auto const* reasoning = non_empty_text(delta, "reasoning_content"); reasoning && m_sink)
        m_sink(AiDeltaKind::Reasoning, *reasoning);
    if (auto const* content = non_empty_text(delta, "content")) {
        m_content += *content;
        if (m_sink)
            m_sink(AiDeltaKind::Text, *content);
    }
    if (auto calls = delta.find("tool_calls"); calls != delta.end() && calls->is_array())
        for (auto const& piece : *calls)
            if (piece.is_object())
                take_tool_piece(piece);
}

void AiDeltaAccumulator::take_tool_piece(nlohmann::json const& piece)
{
    auto index = count_or_zero(piece, "index");
    // A call list never comes near this; an index far beyond it would only
    // make the list grow without bound.
    if (index >= kMaxToolCallIndex)
        return;
    auto position = static_cast<std::size_t>(index);
    // Fills gaps: if index 2 comes first, entries 0 and 1 are made empty and wait for their own
    // pieces. The reference below is taken after this loop because push_back can move the entries.
    while (m_tool_calls.size() <= position)
        m_tool_calls.push_back(empty_tool_call());
    auto& entry = m_tool_calls[position];
    if (auto const* id = non_empty_text(piece, "id"))
        entry["id"] = *id;
    auto function = piece.find("function");
    if (function == piece.end() || !function->is_object())
        return;
    if (auto const* name = non_empty_text(*function, "name"))
        entry["function"]["name"] = *name;
    // The id and name are replaced, but arguments are joined: "{\"a\"" then ":1}" gives
    // "{\"a\":1}".
    if (auto arguments = function->find("arguments"); arguments != function->end() && arguments->is_string())
        entry["function"]["arguments"].get_ref<std::string&>() += arguments->get_ref<std::string const&>();
}

std::vector<nlohmann::json> AiDeltaAccumulator::finished_tool_calls() const
{
    std::vector<nlohmann::json> calls;
    for (auto const& call : m_tool_calls) {
        auto const& name = call["function"]["name"];
        // Dropping an entry shifts the later ones, so a position in this result need not equal the
        // stream index.
        if (name.is_string() && !name.get_ref<std::string const&>().empty())
            calls.push_back(call);
    }
    return calls;
}

}
