/*
 * Registers the mod library's commands, most of them thin lambdas that turn the captured machine
 * into a storage or batch context and hand the arguments to the library code. Listing, detail and
 * analysis commands share one setup, which carries the command's name and a callback that turns
 * indexing progress into events. Toggles, deletes and batch updates are given a batch run and a
 * conflict recompute. Starting a mod operation differs: it answers with a task record, and the
 * result of the work arrives in a separate finished event carrying that task.
 */
#include "commands/handlers.h"
#include "base/json/json.h"
#include "library/game_mods.h"
#include "library/mod_analysis.h"
#include "library/mod_counts.h"
#include "library/mod_detail.h"
#include "library/mod_batch.h"
#include "library/mod_operations.h"
#include "platform/process.h"
#include "library/profile_restore.h"
#include "library/mod_localization.h"
#include "library/mod_profile_store.h"
#include "library/mod_rename.h"
#include "library/mod_reorder.h"
#include "library/translation.h"
#include "model/codecs.h"

namespace korvel::commands {

namespace {

// The settings and the service's address are read anew at every call.
Result<model::TranslateResult> translate_text(platform::Machine const& machine, std::string const& text)
{
    auto context = storage::StorageContext::from(machine);
    // TRY returns the configuration error from here, so the text goes to the translation code only
    // once a service has been obtained.
    auto service = TRY(library::configured_translation_service(machine));
    return library::translate_text(context, service, text);
}

constexpr std::string_view kModIndexProgress = "mod-index-progress";

// Builds the setup shared by the reading commands. It keeps a bare pointer to the call's event
// sink, so the setup must not be stored beyond the call it was made for.
library::ImportSetup read_setup(platform::Machine const& machine, Call& call)
{
    library::ImportSetup setup;
    setup.context = storage::StorageContext::from(machine);
    // Copied into an owned string, so commands sharing this helper still go under their own names,
    // such as get_game_mods and get_game_mods_deep.
    setup.operation = std::string(call.spec.name);
    // The sync runs inside the call, so the call's sink outlives every report.
    setup.index_progress = [events = &call.events](library::IndexProgress const& progress) {
        // One event per report: with 3 of 10 files indexed the page gets gameId, indexed 3 and
        // total 10. The key names are part of the contract with the page.
        nlohmann::json payload;
        payload["gameId"] = progress.game_id;
        payload["indexed"] = progress.indexed;
        payload["total"] = progress.total;
        events->emit(std::string(kModIndexProgress), payload);
    };
    return setup;
}

// The quick and the deep listing differ in nothing but the depth passed here; setup and progress
// events are the same for both.
Result<std::vector<model::ModListEntry>> game_mods(
    platform::Machine const& machine, Call& call, std::string const& game_id, library::ModListDepth depth)
{
    return library::get_game_mods(read_setup(machine, call), game_id, depth);
}

// The page's switches: the frame holds the game's write lock around them.
library::ModBatchRun batch_run(platform::Machine const& machine, std::string const& game_id)
{
    return library::mod_batch_run(library::ModBatchContext::from(machine), game_id);
}

library::ConflictRecompute recompute(platform::Machine const& machine)
{
    return library::conflict_recompute(storage::StorageContext::from(machine));
}

// The check registered beside the batch_update_mods body. It takes the same arguments as the body,
// leaves the game id unused, and refuses an unknown action or an empty list. The parsed action is
// dropped, as a check can answer with success or failure but no value.
Result<void> batch_update_mods_check(
    std::string const&, std::vector<std::string> const& file_names, std::string const& action)
{
    TRY(library::parse_batch_action(action));
    if (file_names.empty())
        return fail_text("批量操作至少需要一个模组。");
    return {};
}

constexpr std::string_view kModOperationFinished = "mod-operation-finished";
constexpr std::string_view kModOperationLock = "start_mod_operation_task";

// Sends the one finished event for success and failure alike; the outcome is folded into the
// payload with the task. Building the JSON sits inside the try as well, so no exception from
// either step reaches the caller, whose work is already done by then.
void announce(EventSink& events, model::ModOperationTask const& task, Result<void> const& outcome)
{
    // Nobody waits for the event: a sink that fails loses it without a word.
    try {
        events.emit_json_text(std::string(kModOperationFinished),
            json::write_compact(library::mod_operation_progress(task, outcome)));
    } catch (...) {
    }
}

// Carries one operation to its finished event. The context and the task are taken by value because
// the coroutine goes on after the starting call has returned; the runtime and the sink are bare
// pointers and must outlive it.
asio::awaitable<void> run_mod_operation_task(
    AsyncRuntime* runtime, EventSink* events, library::ModBatchContext context, model::ModOperationTask task)
{
    // Named first: g++ 12 destroys a temporary in a co_await operand twice.
    auto job = [context, task] { return library::start_mod_operation_task_locked(context, kModOperationLock, task); };
    // The locked operation may wait for the game's lock and works on files, so it goes to the
    // blocking pool; the coroutine is suspended meanwhile.
    auto outcome = co_await run_blocking(runtime->blocking(), std::move(job));
    // A task cut off by the program's end reports nothing.
    if (std::holds_alternative<TaskOutcome<Result<void>>::Cancelled>(outcome.state))
        co_return;
    // A finished job passes on its own result, which may itself be an error. A job that ended
    // without a result, and was not cancelled, is reported as a failure with its failure text, so
    // the page still hears about it.
    announce(*events, task, outcome.finished() ? outcome.value() : Result<void>(fail_text(outcome.failure_text())));
}

// Answers with the task, whose id lets the page match the later event. With a runtime the answer
// does not wait for the work; without one the work runs right here, and the event goes out before
// the task is returned.
model::ModOperationTask start_mod_operation_task(
    platform::Machine const& machine, Call& call, std::string game_id, std::string file_name, bool enabled)
{
    // A machine without a clock falls back to the system clock.
    auto const now = machine.clock ? machine.clock->now() : std::chrono::system_clock::now();
    // The strings are moved into the task, so from here on game and file must be read from it, not
    // from the parameters.
    model::ModOperationTask task {library::next_mod_operation_task_id(now, platform::current_process_id()),
        std::move(game_id), std::move(file_name), enabled};
    auto context = library::ModBatchContext::from(machine);
    // The task is copied into the coroutine, since the same record is also returned to the caller
    // below.
    if (call.runtime != nullptr)
        call.runtime->spawn(run_mod_operation_task(call.runtime, &call.events, std::move(context), task));
    else
        announce(call.events, task, library::start_mod_operation_task_locked(context, kModOperationLock, task));
    return task;
}

}

// Every handler captures its own copy of the machine, so the object passed in need not outlive
// this function. Contexts are built inside the handlers at each call, not once at registration.
void register_library(HandlerRegistry& handlers, platform::Machine const& machine)
{
    // Readers: their write steps (sync, migration, translated texts, the
    // conflicts file) give way while a writer holds the game.
    handlers.blocking("get_mod_detail", [machine](Call& call, std::string game_id, std::string file_name) {
        return library::get_mod_detail(read_setup(machine, call), game_id, file_name);
    });
    handlers.blocking("analyze_game_mods", [machine](Call& call, std::string game_id) {
        return library::analyze_game_mods(read_setup(machine, call), game_id);
    });
    handlers.blocking("get_mod_count_summary",
        [machine](Call&) { return library::get_mod_count_summary(storage::StorageContext::from(machine)); });
    handlers.blocking("translate_text", [machine](Call&, std::string text) { return translate_text(machine, text); });
    // Readers: their sync takes the game's lock only when it is free.
    handlers.blocking("get_game_mods", [machine](Call& call, std::string game_id) {
        return game_mods(machine, call, game_id, library::ModListDepth::Quick);
    });
    handlers.blocking("get_game_mods_deep", [machine](Call& call, std::string game_id) {
        return game_mods(machine, call, game_id, library::ModListDepth::Deep);
    });
    handlers.blocking("update_mod_localization", [machine](Call&, model::UpdateModLocalizationInput input) {
        return library::update_mod_localization(storage::StorageContext::from(machine), input);
    });

    // The frame holds the game's write lock around the three writers.
    handlers.blocking("reorder_mods", [machine](Call&, std::string game_id, std::vector<std::string> ordered_file_names) {
        return library::reorder_mods(storage::StorageContext::from(machine), game_id, ordered_file_names);
    });
    handlers.blocking("save_mod_profile",
        [machine](Call&, std::string game_id, std::optional<std::string> name, std::vector<std::string> ordered_file_names) {
            return library::save_mod_profile(storage::StorageContext::from(machine), game_id, name, ordered_file_names);
        });
    handlers.blocking("delete_mod_profile", [machine](Call&, std::string game_id, std::string profile_id) {
        return library::delete_mod_profile(storage::StorageContext::from(machine), game_id, profile_id);
    });
    handlers.blocking("restore_mod_profile", [machine](Call&, std::string game_id, std::string profile_id) {
        return library::restore_mod_profile(library::ModBatchContext::from(machine), game_id, profile_id);
    });

    handlers.blocking("toggle_mod_enabled", [machine](Call&, std::string game_id, std::string file_name, bool enabled) {
        return library::toggle_mod_enabled(game_id, file_name, enabled, batch_run(machine, game_id), recompute(machine));
    });
    handlers.blocking("delete_mod", [machine](Call&, std::string game_id, std::string file_name) {
        return library::delete_mod(game_id, file_name, batch_run(machine, game_id), recompute(machine));
    });
    handlers.blocking("batch_update_mods", batch_update_mods_check,
        [machine](Call&, std::string game_id, std::vector<std::string> file_names, std::string action) -> Result<model::MessageResult> {
            // Parsed again because the check above hands no value on to the body.
            auto parsed = TRY(library::parse_batch_action(action));
            return library::batch_update_mods(
                game_id, file_names, file_names.size(), parsed, batch_run(machine, game_id), recompute(machine));
        });
    // Registered as direct, unlike its neighbours: the slow part is spawned, so the call itself
    // has just the task to build.
    handlers.direct("start_mod_operation_task", [machine](Call& call, std::string game_id, std::string file_name, bool enabled) {
        return start_mod_operation_task(machine, call, std::move(game_id), std::move(file_name), enabled);
    });
    // On the pool: a list that has a folder name to mend waits for the game's lock.
    handlers.blocking("list_mod_profiles", [machine](Call&, std::string game_id) {
        return library::list_mod_profiles(storage::StorageContext::from(machine), game_id);
    });

    // The frame holds the game's write lock around both, under the command's name.
    handlers.blocking(
        "rename_mod", [machine](Call&, std::string game_id, std::string file_name, std::string new_file_name) {
            return library::rename_mod(storage::StorageContext::from(machine), game_id, file_name, new_file_name);
        });
    handlers.blocking(
        "duplicate_mod", [machine](Call&, std::string game_id, std::string file_name, std::string new_file_name) {
            return library::duplicate_mod(storage::StorageContext::from(machine), game_id, file_name, new_file_name);
        });
}

}
