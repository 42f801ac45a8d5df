#pragma once

// The single-mod switches that run apart from the page's own commands: the
// background task that answers at once and reports by an event, and the
// assistant's switch of a mod, which waits for the game's lock.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "library/mod_batch.h"
#include "model/command_inputs.h"
#include "model/mod_answers.h"

namespace korvel::library {

// "mod-op-<nanoseconds since 1970>-<pid>". The time part is bumped past the
// last one this process issued, so that two ids never meet, even when the
// clock reads before 1970 (read as 0) or stands still.
std::string next_mod_operation_task_id(std::chrono::system_clock::time_point now, int process_id);

// The event's payload from the task and the switch's outcome.
model::ModOperationProgress mod_operation_progress(model::ModOperationTask const& task, Result<void> const& outcome);

// The switch of a task under the game's lock, taken under the name of the
// command that started it; conflicts are not recomputed.
Result<void> start_mod_operation_task_locked(
    ModBatchContext const& context, std::string_view operation, model::ModOperationTask const& task);

// The whole work of the page's toggle (lock under `operation`, the toggle
// command's name; switch; conflicts) on the calling thread, answering its
// message. Never from a thread that drives asynchronous work: it waits for
// the game's lock.
Result<std::string> toggle_mod_enabled_blocking(ModBatchContext const& context, std::string_view operation,
    std::string const& game_id, std::string const& file_name, bool enabled);
// The same, waiting at most `lock_wait` for the game's lock ("<operation>:
// game write lock busy" after it).
Result<std::string> toggle_mod_enabled_blocking(ModBatchContext const& context, std::string_view operation,
    std::string const& game_id, std::string const& file_name, bool enabled, std::chrono::milliseconds lock_wait);

}
