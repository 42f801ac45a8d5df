/*
 * Keeps the chat sessions in memory: each one's message history, its pending write action, the
 * last handled one and a generation number. One mutex guards them all. A turn gets its generation
 * from ask_turn, adds its message with begin_user_turn and passes the same number to later writes;
 * reset and stop_turn raise it, so writes of an ended turn fall away. The methods also keep the
 * history in a form the service accepts, with every tool call answered and no two user messages in
 * a row.
 */
#include "ai/ai_sessions.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "net/endpoints.h"
#include "platform/process.h"

namespace korvel::ai {

namespace {

// Lines separated by one line feed, none after the last; "{nexus-site}" is filled in.
constexpr std::string_view kSystemPromptTemplate = R"(你是「Korvel」内置的助手。你的职责是**帮用户找到 mod 并给出链接**，
下载和安装由用户自己点链接完成——**你不要尝试替他下载、安装、启用或删除任何东西**。

最重要的规则：
1. **给 mod 时一定要带上它的 N网链接**（搜索结果里有 `链接=` 字段，原样给出来）。
   用户点这个链接会在管理器的内嵌浏览器里打开对应页面，然后点一次下载按钮就完成了。
   **绝对不要编造链接**——只用工具返回的 `链接=` 值。
2. 只回答，不执行。你没有下载/安装/启用/删除的能力，也不要去描述"我帮你装好了"。
   如果用户明确要你装，告诉他要点击你给的链接、在打开的页面里点下载。
3. 用简体中文，简洁直接，不要输出 JSON 或工具参数原文。

找 mod 的做法：
4. 用户说"XX 游戏的某某 mod"时，用 search_nexus_mods（game 传游戏名，keyword 传 mod 名字/用途关键词）。
   返回里带命中总数，说明是全库搜索结果而不是榜单。
5. **搜不到就换更短的关键词再搜一次**，别只搜一次就放弃。
   例如把 "Drug Dealer Build Your Empire" 缩短成 "Drug Dealer"。
   真的搜不到才如实说，并让用户换个说法或直接给 mod 页面链接。
6. 用户问"哪个 mod 下载最多/最热门/最新"时，用 search_nexus_mods 并按对应排序（downloads/rating/new），
   同样要给出每个结果的链接。
7. 用户提到 Steam 游戏时可用 search_steam_app 把游戏名换成 app_id；用 get_workshop_item 查工坊物品详情。
8. 想确认本地装过什么，用 list_games / search_local_mods。

回答格式：
9. 推荐 mod 时按这个格式，一行一个，链接单独一行方便点击：
   - **mod 名称** — 作者 · 下载量
     简介一句话
     {nexus-site}/<分区>/mods/<id>
10. 用户发图片（截图）时：先判断是什么游戏/mod，再用工具去搜，给出链接。认不出来就直说，别编。
11. 用户的要求超出你能力时（例如让你操作别的东西），直说做不了，并告诉他管理器里对应的功能在哪。)";

constexpr std::string_view kSitePlaceholder = "{nexus-site}";

// Atomic because ids are made without the registry's lock.
std::atomic<unsigned long long> g_next_session_number {1};

// Stops of sessions not known yet, each waiting for the first turn of its id.
constexpr std::size_t kRememberedEarlyStops = 16;

}

std::string ai_system_prompt(std::string_view nexus_site)
{
    std::string prompt(kSystemPromptTemplate);
    // The search goes on behind the inserted text, so a site that itself held the placeholder
    // could not loop forever.
    for (auto at = prompt.find(kSitePlaceholder); at != std::string::npos; at = prompt.find(kSitePlaceholder, at + nexus_site.size()))
        prompt.replace(at, kSitePlaceholder.size(), nexus_site);
    return prompt;
}

// Unset members are left out rather than sent as null: an assistant message that only calls tools
// has no "content" key.
nlohmann::json serialize_chat_message(ChatMessage const& message)
{
    nlohmann::json out = nlohmann::json::object();
    out["role"] = message.role;
    if (message.content)
        out["content"] = *message.content;
    if (message.tool_calls)
        out["tool_calls"] = *message.tool_calls;
    if (message.tool_call_id)
        out["tool_call_id"] = *message.tool_call_id;
    return out;
}

ChatMessage build_ai_user_message(std::string const& text, std::vector<std::string> const& images)
{
    auto trimmed = trim_text(text);
    // Without images the content is a plain string; with them it is an array of parts, the text
    // first. join_user_message has to cope with both shapes.
    if (images.empty())
        return {"user", nlohmann::json(trimmed), std::nullopt, std::nullopt};
    auto parts = nlohmann::json::array();
    // The text part is never empty: images sent alone get a fixed note in its place.
    parts.push_back({{"type", "text"}, {"text", trimmed.empty() ? std::string("（用户只发了图片，没有文字）") : trimmed}});
    for (auto const& url : images)
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    return {"user", std::move(parts), std::nullopt, std::nullopt};
}

std::string new_ai_session_id()
{
    // The process id keeps ids of processes running side by side apart, the counter those within
    // one: process 4321 starts with "ai-4321-1".
    return fmt::format("ai-{}-{}", platform::current_process_id(), g_next_session_number.fetch_add(1));
}

AiSession new_ai_session(std::string_view nexus_site)
{
    AiSession session;
    // The system message comes first, so a history is never empty; begin_user_turn relies on that
    // when it looks at the last message.
    session.history.push_back({"system", nlohmann::json(ai_system_prompt(nexus_site)), std::nullopt, std::nullopt});
    return session;
}

namespace {

nlohmann::json content_parts(nlohmann::json const& content)
{
    if (content.is_array())
        return content;
    // Wraps a string as a single text part; content that is neither array nor string becomes an
    // empty text.
    return nlohmann::json::array({{{"type", "text"}, {"text", content.is_string() ? content : nlohmann::json("")}}});
}

// A turn whose request failed or brought nothing leaves its user message
// unanswered; the service refuses two user messages in a row, so the next one
// joins it and both are sent again as one.
void join_user_message(ChatMessage& earlier, ChatMessage later)
{
    // value_or returns a copy, so `before` stays valid while earlier.content is overwritten below.
    auto const& before = earlier.content.value_or(nlohmann::json(""));
    auto const& after = later.content.value_or(nlohmann::json(""));
    if (before.is_string() && after.is_string()) {
        // "a" followed by "b" becomes "a", a blank line, then "b".
        earlier.content = before.get<std::string>() + "\n\n" + after.get<std::string>();
        return;
    }
    // Once either side has parts, both are put in that form: a string followed by text and image
    // gives text, text, image.
    auto parts = content_parts(before);
    for (auto const& part : content_parts(after))
        parts.push_back(part);
    earlier.content = std::move(parts);
}

}

struct AiSessionRegistry::State {
    // Every step below is plain memory work that cannot leave the map half
    // changed, so an exception thrown under the lock (out of memory) leaves
    // the registry usable; std::mutex is never poisoned.
    mutable std::mutex lock;
    std::map<std::string, AiSession, std::less<>> sessions;

    // Counts resets and stops over all sessions. It is raised before use, so no two of them hand
    // out the same generation and none hands out 0.
    std::uint64_t resets = 0;
    // Oldest first and without duplicates; ask_turn uses an entry up.
    std::deque<std::string> early_stops;

    void remember_early_stop(std::string const& id)
    {
        if (std::ranges::find(early_stops, id) != early_stops.end())
            return;
        early_stops.push_back(id);
        // The 17th id pushes out the oldest, so stops for ids that never turn up cannot pile up.
        if (early_stops.size() > kRememberedEarlyStops)
            early_stops.pop_front();
    }

    AiSession* find(std::string const& id)
    {
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : &it->second;
    }
    // The session, unless a reset has begun a generation after `generation`.
    AiSession* find(std::string const& id, std::optional<std::uint64_t> generation)
    {
        auto* session = find(id);
        // Without a generation any existing session matches.
        return session && (!generation || session->generation == *generation) ? session : nullptr;
    }
};

AiSessionRegistry::AiSessionRegistry(std::string nexus_site)
    : m_nexus_site(std::move(nexus_site))
    , m_state(std::make_shared<State>())
{
}

bool AiSessionRegistry::begin_user_turn(std::string const& id, std::string const& text,
    std::vector<std::string> const& images, std::optional<std::uint64_t> generation)
{
    auto message = build_ai_user_message(text, images);
    std::lock_guard guard(m_state->lock);
    auto it = m_state->sessions.find(id);
    // A caller that names a generation needs the session to exist in it. A turn that was reset or
    // stopped gets false here, before anything has changed.
    if (generation && (it == m_state->sessions.end() || it->second.generation != *generation))
        return false;
    if (it == m_state->sessions.end())
        it = m_state->sessions.emplace(id, new_ai_session(m_nexus_site)).first;
    auto& session = it->second;
    // The new message overrides an unanswered confirmation. The open call gets its answer first,
    // because the service needs each tool call answered before a user message follows.
    if (session.pending) {
        session.history.push_back({"tool", nlohmann::json(kDiscardedActionText), std::nullopt, session.pending->toolCallId});
        session.pending.reset();
    }
    if (session.history.back().role == "user")
        join_user_message(session.history.back(), std::move(message));
    else
        session.history.push_back(std::move(message));
    return true;
}

std::optional<std::uint64_t> AiSessionRegistry::ask_turn(std::string const& id)
{
    // Built before the lock to keep the locked part short; try_emplace ignores it when the session
    // already exists.
    auto fresh = new_ai_session(m_nexus_site);
    std::lock_guard guard(m_state->lock);
    auto it = m_state->sessions.try_emplace(id, std::move(fresh)).first;
    auto& stops = m_state->early_stops;
    // A stop that came before the session was known ends this turn and is used up. The session has
    // been created all the same, so the next call gets its generation.
    if (auto stop = std::ranges::find(stops, id); stop != stops.end()) {
        stops.erase(stop);
        return std::nullopt;
    }
    return it->second.generation;
}

std::vector<ChatMessage> AiSessionRegistry::history_snapshot(std::string const& id) const
{
    std::lock_guard guard(m_state->lock);
    auto* session = m_state->find(id);
    // A copy, so the caller can build a request from it without holding the lock.
    return session ? session->history : std::vector<ChatMessage> {};
}

void AiSessionRegistry::append_assistant_message(std::string const& id, std::string const& content,
    std::vector<nlohmann::json> const& tool_calls, std::optional<std::uint64_t> generation)
{
    ChatMessage message {"assistant", std::nullopt, std::nullopt, std::nullopt};
    // Empty content and an empty call list stay unset, so serialize_chat_message leaves their keys
    // out.
    if (!content.empty())
        message.content = content;
    if (!tool_calls.empty())
        message.tool_calls = tool_calls;
    std::lock_guard guard(m_state->lock);
    if (auto* session = m_state->find(id, generation))
        session->history.push_back(std::move(message));
}

void AiSessionRegistry::append_tool_message(std::string const& id, std::string const& tool_call_id, std::string const& text,
    std::optional<std::uint64_t> generation)
{
    std::lock_guard guard(m_state->lock);
    if (auto* session = m_state->find(id, generation))
        session->history.push_back({"tool", nlohmann::json(text), std::nullopt, tool_call_id});
}

bool AiSessionRegistry::set_pending(std::string const& id, PendingAiAction action, std::optional<std::uint64_t> generation)
{
    std::lock_guard guard(m_state->lock);
    auto* session = m_state->find(id, generation);
    // False tells the caller that the turn has ended and the action was not stored.
    if (!session)
        return false;
    session->pending = std::move(action);
    return true;
}

std::optional<PendingAiAction> AiSessionRegistry::take_pending(std::string const& id)
{
    std::lock_guard guard(m_state->lock);
    auto* session = m_state->find(id);
    if (!session)
        return std::nullopt;
    // Read and cleared under one lock, so of two confirmations at the same time only one gets the
    // action.
    return std::exchange(session->pending, std::nullopt);
}

std::optional<HandledAiAction> AiSessionRegistry::last_handled(std::string const& id) const
{
    std::lock_guard guard(m_state->lock);
    auto* session = m_state->find(id);
    return session ? session->handled : std::nullopt;
}

void AiSessionRegistry::record_handled(std::string const& id, std::string const& tool_call_id, std::string const& text,
    std::string const& summary, bool ok, bool approved, std::optional<std::uint64_t> generation)
{
    std::lock_guard guard(m_state->lock);
    // The tool's answer and the handled note are stored together or not at all. After a stop the
    // call already has the stopped text, and a second answer would break the history.
    if (auto* session = m_state->find(id, generation)) {
        session->history.push_back({"tool", nlohmann::json(text), std::nullopt, tool_call_id});
        session->handled = HandledAiAction {summary, ok, approved};
    }
}

void AiSessionRegistry::reset(std::string const& id)
{
    auto fresh = new_ai_session(m_nexus_site);
    std::lock_guard guard(m_state->lock);
    fresh.generation = ++m_state->resets;
    // Looked up before the insert below, which would make every id known. An unknown id is
    // remembered so that the turn on its way for it is ended by ask_turn.
    if (!m_state->find(id))
        m_state->remember_early_stop(id);
    // Replaces the whole session: history, pending action and handled note are gone.
    m_state->sessions.insert_or_assign(id, std::move(fresh));
}

void AiSessionRegistry::stop_turn(std::string const& id)
{
    std::lock_guard guard(m_state->lock);
    auto* session = m_state->find(id);
    if (!session) {
        m_state->remember_early_stop(id);
        return;
    }
    // Unlike reset, the history stays. The new number alone makes the running turn's later writes
    // miss, so open calls have to be answered here.
    session->generation = ++m_state->resets;
    auto& history = session->history;
    // Only the latest calls can be open: every request needs all earlier ones answered.
    auto calls = std::find_if(history.rbegin(), history.rend(), [](ChatMessage const& message) {
        return message.role == "assistant" && message.tool_calls && !message.tool_calls->empty();
    });
    if (calls == history.rend())
        return;
    // Ids are copied out because the push_back at the end may move the messages. With calls a, b
    // and c, a answered and b pending, only c is left and gets the stopped text.
    std::vector<std::string> open;
    for (auto const& call : *calls->tool_calls) {
        auto it = call.find("id");
        open.push_back(it != call.end() && it->is_string() ? it->get<std::string>() : std::string());
    }
    // base() of a reverse iterator points one past its element, so the scan starts right behind
    // the assistant message.
    for (auto it = calls.base(); it != history.end(); ++it)
        if (it->role == "tool" && it->tool_call_id)
            std::erase(open, *it->tool_call_id);
    // A pending call stays open: confirming it or the next user message will answer it, and an
    // answer here would make two.
    if (session->pending)
        std::erase(open, session->pending->toolCallId);
    for (auto& call_id : open)
        history.push_back({"tool", nlohmann::json(kStoppedCallText), std::nullopt, std::move(call_id)});
}

std::uint64_t AiSessionRegistry::generation(std::string const& id) const
{
    std::lock_guard guard(m_state->lock);
    auto it = m_state->sessions.find(id);
    // An unknown session counts as generation 0, so is_current with 0 holds for it.
    return it == m_state->sessions.end() ? 0 : it->second.generation;
}

bool AiSessionRegistry::is_current(std::string const& id, std::uint64_t generation) const
{
    return this->generation(id) == generation;
}

AiSessionRegistry& ai_session_registry(platform::Machine const& machine)
{
    // Runs once, on the first call; the `machine` of later calls is ignored. If the endpoints
    // cannot be loaded, default ones give the site.
    static AiSessionRegistry registry = [&machine] {
        auto endpoints = net::load_endpoints(machine);
        return AiSessionRegistry(net::nexus_web_url(endpoints ? *endpoints : net::Endpoints {}));
    }();
    return registry;
}

}
