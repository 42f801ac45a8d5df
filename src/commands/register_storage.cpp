#include "commands/handlers.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "model/import_rules.h"
#include "library/game_view.h"
#include "library/locked_commands.h"
#include "storage/import_rules_store.h"
#include "storage/legacy_storage.h"
#include "storage/mod_manager_state.h"
#include "storage/orphan_scan.h"

namespace korvel::commands {

namespace {

// Resolved anew at every call: the environment and the settings file decide.
storage::StorageContext system_context()
{
    return storage::StorageContext::system();
}

Result<Output> mod_manager_state()
{
    auto state = TRY(storage::build_mod_manager_state(system_context()));
    return Output::json_text(model::serialize_mod_manager_state(state));
}

Result<Output> import_legacy_storage(std::string const& source_path)
{
    auto summary = TRY(storage::import_legacy_storage(system_context(), source_path));
    return Output::json_text(model::serialize_message_path_result({summary.message, summary.path}));
}

Result<Output> import_rules(std::string const& game_id)
{
    auto rules = TRY(storage::get_import_rules(system_context(), game_id));
    return Output::json_text(model::serialize_import_install_rules(rules));
}

Result<Output> inspect_orphan_sidecars(std::string const& game_id)
{
    auto context = system_context();
    auto view = TRY(library::load_game_view(context, game_id));
    if (!view.mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    auto orphans = TRY(storage::scan_orphan_sidecars(context, view.id, std::filesystem::path(*view.mods_dir)));
    return Output::json_text(model::orphan_scan_result_to_json(storage::summarize_orphan_scan(std::move(orphans))));
}

// Runs before the game's write lock is taken: an empty list changes nothing,
// so it need not wait behind another operation on the game to be refused.
Result<void> batch_update_mod_type_check(
    std::string const&, std::vector<std::string> const& file_names, std::optional<std::string> const&)
{
    if (file_names.empty())
        return fail_text("批量修改类型至少需要一个模组。");
    return {};
}

// The frame holds the game's write lock around this job.
Result<Output> batch_update_mod_type(
    std::string const& game_id, std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type)
{
    auto result = TRY(library::batch_update_mod_type(system_context(), game_id, file_names, mod_type));
    return Output::json_text(model::serialize_message_path_result(result));
}

}

void register_storage(HandlerRegistry& handlers)
{
    handlers.direct("open_path_in_file_manager",
        [](Call&, std::string path) { return storage::open_path_in_file_manager(path); });
    handlers.blocking("get_mod_manager_state", [](Call&) { return mod_manager_state(); });
    handlers.direct("get_import_rules", [](Call&, std::string game_id) { return import_rules(game_id); });
    handlers.blocking("inspect_orphan_sidecars", [](Call&, std::string game_id) { return inspect_orphan_sidecars(game_id); });
    handlers.blocking("batch_update_mod_type", batch_update_mod_type_check,
        [](Call&, std::string game_id, std::vector<std::string> file_names, std::optional<std::string> mod_type) {
            return batch_update_mod_type(game_id, file_names, mod_type);
        });
    handlers.blocking("import_legacy_storage", [](Call&, std::string source_path) { return import_legacy_storage(source_path); });
}

}
