#pragma once

// The fixed catalogue of tools the assistant's model may call, and how their
// arguments are read. Only the read tools are offered to the model; the write
// tools stay here so that a call to one is recognised and waits for the user.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/ai_records.h"

namespace korvel::ai {

// The eleven definitions in catalogue order. `open_log_dir_name` is the name
// of the tool that opens the logs folder, which is also a command's name and
// so is handed in by the command layer.
std::vector<model::AiToolDefinition> ai_tool_definitions(std::string_view open_log_dir_name);

// True for a write tool, false for a read tool, none for a name no tool has
// (matched exactly, letter case included).
std::optional<bool> ai_tool_write_flag(std::vector<model::AiToolDefinition> const& definitions, std::string_view name);

// The text at `key`, trimmed; empty when missing, not a text, or `arguments` is no object.
std::string ai_tool_arg_text(nlohmann::json const& arguments, std::string_view key);
// A JSON integer that fits 64 signed bits; anything else is absent.
std::optional<std::int64_t> ai_tool_arg_integer(nlohmann::json const& arguments, std::string_view key);
// Only JSON true and false count.
std::optional<bool> ai_tool_arg_bool(nlohmann::json const& arguments, std::string_view key);

// The summary shown to the user before a write tool runs: what it does, then
// one labelled line per field, the download's host first and whole. A name
// that is no write tool reads "执行 {tool}".
std::string ai_write_tool_preview(std::string_view tool, nlohmann::json const& arguments);

// How a value the model wrote appears on the card: control characters, format
// characters and line breaks removed, trimmed, at most 80 characters (then "…").
inline constexpr std::size_t kAiCardValueChars = 80;
std::string ai_card_value(std::string_view text);
// A host as the card shows it: in ASCII (punycode), with its Unicode form
// beside it when the two differ.
std::string ai_card_host(std::string_view host);

// The answer of any tool: `text` goes to the model, `ok` to the page.
struct AiToolOutcome {
    std::string text;
    bool ok = false;

    bool operator==(AiToolOutcome const&) const = default;
};

// Runs a read tool by name. The table is filled as the read tools land; a
// name without an entry is answered "未知工具：{tool}" with ok false.
class AiReadToolRunner {
public:
    using Tool = std::function<AiToolOutcome(nlohmann::json const& arguments)>;
    void add(std::string name, Tool tool);
    AiToolOutcome run(std::string const& name, nlohmann::json const& arguments) const;

private:
    std::map<std::string, Tool, std::less<>> m_tools;
};

}
