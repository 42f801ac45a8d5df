/*
 * Issues ids for mod switching tasks, builds the payload that reports one, and runs single-mod
 * switches under the game's write lock. The background task goes through a batch of one name,
 * while both toggles call the switch with a conflict recompute and answer its message. The toggles
 * differ in the wait: one blocks until the lock is free, the other tries it repeatedly until a
 * deadline.
 */
#include "library/mod_operations.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "storage/write_locks.h"

namespace korvel::library {

namespace {

constexpr std::chrono::milliseconds kLockRetryInterval {100};

}

std::string next_mod_operation_task_id(std::chrono::system_clock::time_point now, int process_id)
{
    static std::mutex mutex;
    static std::optional<std::uint64_t> last;
    auto const since = now.time_since_epoch();
    std::uint64_t nanos = since.count() < 0
        ? 0
        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    {
        std::lock_guard lock(mutex);
        // A call with the same or an earlier time moves one past the last id: after 500, a reading
        // of 500 or 300 gives 501. The lock covers both the comparison and the store, so two
        // threads cannot take the same number.
        if (last && nanos <= *last)
            nanos = *last + 1;
        last = nanos;
    }
    return fmt::format("mod-op-{}-{}", nanos, process_id);
}

model::ModOperationProgress mod_operation_progress(model::ModOperationTask const& task, Result<void> const& outcome)
{
    return {task.task_id, task.game_id, task.file_name, task.enabled, outcome.has_value(),
        outcome ? toggle_mod_enabled_message(task.enabled) : outcome.error()};
}

Result<void> start_mod_operation_task_locked(
    ModBatchContext const& context, std::string_view operation, model::ModOperationTask const& task)
{
    return storage::with_game_write_lock(task.game_id, operation, [&] {
        return run_mod_batch_action(context, task.game_id, {task.file_name},
            task.enabled ? ModBatchAction::Enable : ModBatchAction::Disable);
    });
}

Result<std::string> toggle_mod_enabled_blocking(ModBatchContext const& context, std::string_view operation,
    std::string const& game_id, std::string const& file_name, bool enabled)
{
    auto answer = storage::with_game_write_lock(game_id, operation, [&] {
        return toggle_mod_enabled(
            game_id, file_name, enabled, mod_batch_run(context, game_id), conflict_recompute(context.storage));
    });
    if (!answer)
        return fail_text(answer.error());
    return answer->message;
}

Result<std::string> toggle_mod_enabled_blocking(ModBatchContext const& context, std::string_view operation,
    std::string const& game_id, std::string const& file_name, bool enabled, std::chrono::milliseconds lock_wait)
{
    auto body = [&] {
        return toggle_mod_enabled(
            game_id, file_name, enabled, mod_batch_run(context, game_id), conflict_recompute(context.storage));
    };
    // The game's lock cannot be waited for with a bound, so it is tried again
    // at short intervals until the bound has passed.
    auto const deadline = std::chrono::steady_clock::now() + lock_wait;
    for (;;) {
        bool busy = false;
        auto answer = storage::detail::run_under_game_lock(
            game_id, operation, storage::detail::LockWait::OnlyIfFree, body, &busy);
        // An answer given without the lock being busy is final, failure included; only a busy lock
        // leads to another try. With a wait of zero there is a single try.
        if (!busy || std::chrono::steady_clock::now() >= deadline) {
            if (!answer)
                return fail_text(answer.error());
            return answer->message;
        }
        // The sleep is cut to the time left: a wait of 250 ms is tried at about 0, 100, 200 and
        // 250 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kLockRetryInterval, deadline - std::chrono::steady_clock::now()));
    }
}

}
