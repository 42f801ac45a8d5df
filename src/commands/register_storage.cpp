/*
 * Binds the storage command names to small adapters that build a StorageContext from the machine,
 * call into the storage, games or library layer and encode or pass on the answer. Each closure
 * that needs the machine holds its own copy, so it can run after register_storage has returned.
 * The batch type change comes in two parts: a check that sees the arguments alone, then the job.
 */
#include "commands/handlers.h"
#include "library/game_view.h"
#include "library/locked_commands.h"
#include "model/codecs.h"
#include "storage/import_rules_store.h"
#include "storage/legacy_storage.h"
#include "games/mod_manager_state.h"

namespace korvel::commands {

namespace {

// Resolved anew at every call: the environment and the settings file decide.
storage::StorageContext context_of(platform::Machine const& machine)
{
    return storage::StorageContext::from(machine);
}

Result<Output> mod_manager_state(platform::Machine const& machine)
{
    // A failed build leaves through TRY with its own error, so what is encoded is a finished
    // state.
    auto state = TRY(games::build_mod_manager_state(context_of(machine)));
    return Output::encoded(state);
}

Result<Output> import_legacy_storage(platform::Machine const& machine, std::string const& source_path)
{
    auto summary = TRY(storage::import_legacy_storage(context_of(machine), source_path));
    // The answer carries just the message and the path of the summary.
    return Output::encoded(model::MessageResult {summary.message, summary.path});
}

Result<Output> import_rules(platform::Machine const& machine, std::string const& game_id)
{
    auto rules = TRY(storage::get_import_rules(context_of(machine), game_id));
    return Output::encoded(rules);
}

// Runs before the game's write lock is taken: an empty list changes nothing,
// so it need not wait behind another operation on the game to be refused.
Result<void> batch_update_mod_type_check(
    std::string const&, std::vector<std::string> const& file_names, std::optional<std::string> const&)
{
    // The game id and the mod type are not looked at here; an empty result means the job may go
    // on.
    if (file_names.empty())
        return fail_text("批量修改类型至少需要一个模组。");
    return {};
}

// The frame holds the game's write lock around this job.
Result<model::MessageResult> batch_update_mod_type(platform::Machine const& machine,
    std::string const& game_id, std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type)
{
    return library::batch_update_mod_type(context_of(machine), game_id, file_names, mod_type);
}

}

void register_storage(HandlerRegistry& handlers, platform::Machine const& machine)
{
    // The opener is dereferenced at call time, so the machine must have one by then.
    handlers.direct("open_path_in_file_manager",
        [machine](Call&, std::string path) { return storage::open_path_in_file_manager(*machine.opener, path); });
    handlers.blocking("get_mod_manager_state", [machine](Call&) { return mod_manager_state(machine); });
    handlers.direct("get_import_rules", [machine](Call&, std::string game_id) { return import_rules(machine, game_id); });
    // The check lists the same arguments as the job, in the same order, without the Call.
    handlers.blocking("batch_update_mod_type", batch_update_mod_type_check,
        [machine](Call&, std::string game_id, std::vector<std::string> file_names, std::optional<std::string> mod_type) {
            return batch_update_mod_type(machine, game_id, file_names, mod_type);
        });
    handlers.blocking("import_legacy_storage", [machine](Call&, std::string source_path) { return import_legacy_storage(machine, source_path); });
}

}
