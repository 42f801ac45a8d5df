#pragma once

// The assistant's chat sessions: one history per session id, held for the
// life of the process. Every operation is one short step under the registry's
// lock, and none waits for the network, a tool or the user while holding it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine.h"

namespace korvel::ai {

// `nexus_site` is the HTTPS origin of the Nexus Mods web site.
std::string ai_system_prompt(std::string_view nexus_site);

struct ChatMessage {
    std::string role;
    std::optional<nlohmann::json> content;
    std::optional<std::vector<nlohmann::json>> tool_calls;
    std::optional<std::string> tool_call_id;

    bool operator==(ChatMessage const&) const = default;
};

struct PendingAiAction {
    std::string toolCallId;
    std::string toolName;
    std::string summary;
    nlohmann::json arguments;
};

struct HandledAiAction {
    std::string summary;
    // The outcome's flag, and whether the user approved: a declined action is not ok either.
    bool ok = false;
    bool approved = false;
};

struct AiSession {
    // Which life of the id this is: a reset starts a new one.
    std::uint64_t generation = 0;
    std::vector<ChatMessage> history;
    std::optional<PendingAiAction> pending;
    std::optional<HandledAiAction> handled;
};

// The wire form: "role" always, the other members only when the message has them.
nlohmann::json serialize_chat_message(ChatMessage const& message);

// The user message; with images, a text part then one image part per data URL.
ChatMessage build_ai_user_message(std::string const& text, std::vector<std::string> const& images);

// "ai-{process id}-{n}", n counting from 1 in this process.
std::string new_ai_session_id();

// A session holding only the system message.
AiSession new_ai_session(std::string_view nexus_site);

inline constexpr char kDiscardedActionText[] = "用户没有确认这次操作，已放弃。";
inline constexpr char kStoppedCallText[] = "用户停止了等待，没有等到这次调用的结果。";

// The process-wide registry. Operations on an unknown id change nothing and
// create no session, except `ask_turn`, `begin_user_turn` and `reset`, and a
// stop or reset of an unknown id, which is remembered for the id's next turn.
class AiSessionRegistry {
public:
    explicit AiSessionRegistry(std::string nexus_site);

    // Creates the session when the id is unknown, drops its pending action
    // (the handled one stays) and appends the user message. A pending action
    // that is dropped has its tool call answered first with
    // kDiscardedActionText: the service refuses every later request of a
    // history that holds a call without its answer. A message after an
    // unanswered one joins it, for the same reason.
    // With `generation`, nothing changes and the answer is false when the
    // session is no longer in it: the turn was stopped before it began.
    bool begin_user_turn(std::string const& id, std::string const& text, std::vector<std::string> const& images,
        std::optional<std::uint64_t> generation = std::nullopt);
    // A turn of the id is asked for, before it waits for anything: the
    // generation it runs in, or none when a stop or reset of the id came
    // before the session was known (the page names its first session itself,
    // so its stop can come before the turn's own command is under way); that
    // turn then ends at once, and the id's next turn is answered. Makes the
    // session when the id is unknown, so a later stop or reset of it is one of
    // a known session: its turn asked before then no longer speaks for it.
    std::optional<std::uint64_t> ask_turn(std::string const& id);
    std::vector<ChatMessage> history_snapshot(std::string const& id) const;
    // The writers below take the generation their turn began in: after a
    // reset, what a turn of the old session still has to say is dropped, so
    // it never reaches the new session's history.
    void append_assistant_message(std::string const& id, std::string const& content, std::vector<nlohmann::json> const& tool_calls,
        std::optional<std::uint64_t> generation = std::nullopt);
    void append_tool_message(std::string const& id, std::string const& tool_call_id, std::string const& text,
        std::optional<std::uint64_t> generation = std::nullopt);
    // False when the action was dropped: the turn no longer speaks for the session.
    bool set_pending(std::string const& id, PendingAiAction action, std::optional<std::uint64_t> generation = std::nullopt);
    std::optional<PendingAiAction> take_pending(std::string const& id);
    std::optional<HandledAiAction> last_handled(std::string const& id) const;
    // Appends the tool's answer to the history and keeps the action as the last handled one.
    void record_handled(std::string const& id, std::string const& tool_call_id, std::string const& text,
        std::string const& summary, bool ok, bool approved, std::optional<std::uint64_t> generation = std::nullopt);
    // Starts the id's session anew, in a generation no earlier turn holds.
    // An unknown id is remembered as stopped, as `stop_turn` does.
    void reset(std::string const& id);
    // Ends the turn running in the id's session and keeps its history: a new
    // generation begins, so the old turn's late replies are dropped, and each
    // tool call it left without an answer is answered with kStoppedCallText,
    // so the next request carries every call with its answer. The pending
    // action's call stays open for the user's answer. A stop of an unknown id
    // is remembered (for a few ids, the oldest forgotten first) until a turn
    // of that id is asked for, which then ends at once.
    void stop_turn(std::string const& id);
    // The id's generation now (0 for an unknown id), and whether a turn of
    // `generation` still speaks for the session.
    std::uint64_t generation(std::string const& id) const;
    bool is_current(std::string const& id, std::uint64_t generation) const;

private:
    struct State;
    std::string m_nexus_site;
    std::shared_ptr<State> m_state;
};

// The registry of this process, made on first use with the Nexus site of the
// machine's endpoints record.
AiSessionRegistry& ai_session_registry(platform::Machine const& machine);

}
