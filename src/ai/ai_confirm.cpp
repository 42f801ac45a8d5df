/*
 * Carries the user's yes or no on a write tool through to the resumed chat. ai_confirm reads the
 * API key, waits for its turn in the session, takes the pending action out and runs or declines it
 * on the blocking pool. The outcome goes to the page and, under the generation read at the start
 * of the turn, into the session; the chat loop then goes on only if that generation still holds. A
 * second pool job shares a WriteWatch with the write and logs one that runs long.
 */
#include "ai/ai_confirm.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "ai/ai_events.h"
#include "ai/ai_settings.h"
#include "base/text/markup.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/temp_files.h"
#include "workshop/workshop_log.h"

namespace korvel::ai {

namespace {

constexpr std::size_t kLoggedOutcomeChars = 300;

char const* flag(bool value)
{
    return value ? "true" : "false";
}

// Set once the confirmed write has ended; a watcher waiting on it notes a
// write that runs long.
struct WriteWatch {
    std::mutex lock;
    std::condition_variable ended;
    // Guarded by `lock` and never set back, so finish() may run more than once.
    bool done = false;

    void finish()
    {
        {
            std::lock_guard guard(lock);
            done = true;
        }
        // Notified after the lock is released, so a woken watcher can take it at once.
        ended.notify_all();
    }
};

Result<std::filesystem::path> logs_dir_of(AiChatContext const& chat)
{
    // Calling an empty std::function would throw; the failure given instead makes append_ai_log
    // skip the entry.
    return chat.logs_dir ? chat.logs_dir() : Result<std::filesystem::path>(fail_text(""));
}

asio::awaitable<void> log_line(AiChatContext const& chat, std::string text)
{
    // Borrows `chat` by reference, which holds because the coroutine waits for the job below
    // before it ends.
    auto job = [&chat, text = std::move(text)] {
        append_ai_log(logs_dir_of(chat), text, chat.clock);
        return true;
    };
    co_await run_blocking(chat.pool, std::move(job));
}

std::string handled_word(HandledAiAction const& handled)
{
    // Asked before `ok`: a declined action is recorded with ok false and would otherwise read as
    // failed.
    if (!handled.approved)
        return "已取消";
    return handled.ok ? "已执行" : "执行失败";
}

}

void append_ai_confirm_trace_in(Result<std::filesystem::path> const& folder, std::string_view text, Clock const& clock)
{
    if (!folder)
        return;
    auto line = fmt::format("[{} pid={}] {}\n", workshop::local_timestamp_string(clock), platform::current_process_id(), text);
    (void)platform::append_to_private_file(*folder / kAiConfirmTraceFileName, line);
}

void append_ai_confirm_trace(std::string_view text, Clock const& clock)
{
    append_ai_confirm_trace_in(platform::private_temp_dir(), text, clock);
}

AiToolOutcome run_confirmed_write_tool(AiWriteToolRunner const& run, std::string const& tool,
    nlohmann::json const& arguments, bool approved, Clock const& clock)
{
    append_ai_confirm_trace(fmt::format("写操作线程启动 tool={}", tool), clock);
    // A declined call never reaches `run`. Its outcome carries ok false together with the text the
    // model gets as the tool's answer.
    auto outcome = approved ? run(tool, arguments) : AiToolOutcome {kAiDeclinedText, false};
    append_ai_confirm_trace(fmt::format("写操作线程结束 ok={}", flag(outcome.ok)), clock);
    return outcome;
}

asio::awaitable<Result<std::string>> ai_confirm(AiConfirmContext const& context, std::string session_id, bool approved)
{
    auto const& chat = context.chat;
    auto& clock = chat.clock;
    append_ai_confirm_trace(fmt::format("ai_confirm 进入 session={} approved={}", session_id, flag(approved)), clock);
    // The key is read before the pending action is taken, so a missing key returns early and
    // leaves the action there to be confirmed later.
    auto read_key = [&chat] { return require_ai_api_key(chat.settings, chat.endpoint.console_host); };
    auto key_outcome = co_await run_blocking(chat.pool, std::move(read_key));
    if (!key_outcome.finished())
        co_return fail_text(key_outcome.failure_text());
    auto& key = key_outcome.value();
    if (!key)
        co_return Failure(std::move(key).error());
    append_ai_confirm_trace("ai_confirm 读完 API Key", clock);

    // The session's turns run one after another: a message sent meanwhile
    // comes after the tool's answer, never between the call and its answer.
    auto ticket = co_await context.turns.enter(ai_turn_key(session_id, chat.registry.generation(session_id)));
    // Read again after the wait, since a reset or stop during it gives the session a new
    // generation. Everything this turn writes is checked against this value.
    auto generation = chat.registry.generation(session_id);
    // Taking empties the slot, so a second confirmation of the same action finds nothing here and
    // cannot run the write twice.
    auto pending = chat.registry.take_pending(session_id);
    append_ai_confirm_trace(fmt::format("ai_confirm 取到 pending={}", pending ? "Some" : "None"), clock);
    if (!pending) {
        // Typically a repeated click: it is told how the earlier action ended instead of that
        // nothing was pending.
        if (auto handled = chat.registry.last_handled(session_id))
            co_return fmt::format("该操作已经处理过了（{}）：{}", handled_word(*handled), handled->summary);
        co_return std::string(kAiNothingPendingText);
    }

    append_ai_confirm_trace(fmt::format("ai_confirm 即将 spawn_blocking tool={}", pending->toolName), clock);
    co_await log_line(chat, fmt::format("确认开始执行 tool={}", pending->toolName));

    auto watch = std::make_shared<WriteWatch>();
    // The watcher may outlast this coroutine for a moment, so it shares ownership of the watch and
    // copies the limit and the folder function; only the clock is borrowed.
    chat.pool.submit([watch, limit = context.notice_after, logs = chat.logs_dir, &clock](bool cancelled) {
        if (cancelled)
            return;
        std::unique_lock guard(watch->lock);
        // The predicate is tested before the first wait, so a write that ended before the watcher
        // started returns at once.
        if (watch->ended.wait_for(guard, limit, [&] { return watch->done; }))
            return;
        // Released before the file work, so finish() is not held up by the log.
        guard.unlock();
        append_ai_log(logs ? logs() : Result<std::filesystem::path>(fail_text("")), "确认执行超过 60 秒，仍在等待结果", clock);
    });
    auto task = [&context, &clock, watch, tool = pending->toolName, arguments = pending->arguments, approved] {
        // The destructor ends the watch when the job is left, also by an exception from the tool.
        struct Finish {
            WriteWatch& watch;
            ~Finish() { watch.finish(); }
        } finish {*watch};
        return run_confirmed_write_tool(context.write_tools, tool, arguments, approved, clock);
    };
    auto ran = co_await run_blocking(chat.pool, std::move(task));
    // Covers a job that never ran, whose Finish was never built; without it the watcher would wait
    // out its limit.
    watch->finish();
    // A job that did not finish becomes a failed outcome rather than an early return, so the
    // model's call still gets an answer.
    auto outcome = ran.finished() ? std::move(ran.value())
                                  : AiToolOutcome {fmt::format("执行确认操作失败: {}", ran.failure_text()), false};

    co_await log_line(chat,
        fmt::format("session={} 确认结果 approved={} tool={} ok={} text={}", session_id, flag(approved), pending->toolName,
            flag(outcome.ok), truncate_with_ellipsis(outcome.text, kLoggedOutcomeChars)));
    auto summary = fmt::format("{}：{}", approved ? "已执行" : "已取消", pending->summary);
    emit_ai_tool_result(chat.events, session_id, pending->toolName, summary, outcome.ok);
    // Adds nothing if the generation has passed.
    chat.registry.record_handled(session_id, pending->toolCallId, outcome.text, pending->summary, outcome.ok, approved,
        generation);
    // A reset, or the user's stopping to wait, ended this turn while the write ran: the session goes on without it.
    if (!chat.registry.is_current(session_id, generation)) {
        co_await log_line(chat, fmt::format("session={} 本轮已结束（清空或停止等待），确认结果不再写入会话", session_id));
        co_return std::string(outcome.text);
    }

    auto resumed = co_await run_ai_chat_loop(chat, session_id, std::move(*key), generation);
    co_return resumed;
}

}
