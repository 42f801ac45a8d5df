#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json/json.h"
#include "commands/handlers.h"
#include "games/paradox_launcher.h"
#include "games/save_backups.h"
#include "model/codecs.h"
#include "storage/game_files.h"

namespace korvel::commands {

namespace {

using nlohmann::ordered_json;

Result<Output> message(Result<model::MessageResult> result)
{
    if (!result)
        return Failure(std::move(result).error());
    return Output::json_text(json::write_compact(*result));
}

ordered_json game_info_json(games::ParadoxGameInfo const& info)
{
    auto const& game = info.game;
    return {{"key", game.key}, {"displayName", game.display_name}, {"userDir", game.user_dir},
        {"exe", game.exe}, {"steamDir", game.steam_dir},
        {"enableKind", game.enable_kind == games::ParadoxEnableKind::DlcLoad ? "dlc_load" : "sqlite"},
        {"note", game.note}, {"userDirPath", info.user_dir_path}, {"indexDirPath", info.index_dir_path},
        {"canEnable", info.can_enable}};
}

ordered_json index_entry_json(games::ParadoxIndexEntry const& entry)
{
    return {{"file", entry.file}, {"name", entry.name}, {"version", entry.version},
        {"contentPath", entry.content_path}, {"pathOk", entry.path_ok}, {"enabled", entry.enabled}};
}

Result<Output> status_output(Result<games::ParadoxStatus> status)
{
    if (!status)
        return Failure(std::move(status).error());
    ordered_json installed = ordered_json::array();
    for (auto const& entry : status->installed)
        installed.push_back(index_entry_json(entry));
    return Output::json(ordered_json {{"installed", installed}, {"enabled", status->enabled},
        {"dangling", status->dangling}, {"runningProcesses", status->running_processes}});
}

Result<Output> enable_output(Result<games::ParadoxEnableResult> result)
{
    if (!result)
        return Failure(std::move(result).error());
    return Output::json(ordered_json {{"indexFile", result->index_file}, {"indexPath", result->index_path},
        {"contentPath", result->content_path}, {"removedRemoteFileId", result->removed_remote_file_id},
        {"missingDependencies", result->missing_dependencies}});
}

Result<Output> scan_output(Result<std::vector<games::ParadoxModFolder>> folders)
{
    if (!folders)
        return Failure(std::move(folders).error());
    ordered_json out = ordered_json::array();
    for (auto const& folder : *folders) {
        out.push_back({{"folder", folder.folder}, {"fullPath", folder.full_path}, {"name", folder.name},
            {"version", folder.version}, {"supportedVersion", folder.supported_version},
            {"dependencies", folder.dependencies}, {"hasDescriptor", folder.has_descriptor},
            {"indexFileName", folder.index_file_name}});
    }
    return Output::json(out);
}

storage::StorageContext storage_context()
{
    return storage::StorageContext::system();
}

}

void register_saves(HandlerRegistry& handlers)
{
    handlers.direct("list_save_backups", [](Call&, std::string game_id) -> Result<Output> {
        auto backups = TRY(storage::list_save_backups(storage_context(), game_id));
        return Output::encoded(backups);
    });
    handlers.blocking("create_save_backup", [](Call&, std::string game_id) {
        return message(games::create_save_backup_impl(storage_context(), game_id, system_clock()));
    });
    handlers.blocking("prune_save_backups", [](Call&, std::string game_id, std::uint64_t keep_latest) {
        return message(games::prune_save_backups_impl(storage_context(), game_id, keep_latest));
    });
    handlers.blocking("restore_save_backup", [](Call&, std::string game_id, std::string backup_path, bool overwrite) {
        return message(games::restore_save_backup_impl(storage_context(), game_id, backup_path, overwrite));
    });
    handlers.blocking("delete_save_backup", [](Call&, std::string backup_path) {
        return message(games::delete_save_backup(storage_context(), backup_path, games::BackupRemoval::system()));
    });

    handlers.direct("paradox_games", [](Call&) {
        ordered_json out = ordered_json::array();
        for (auto const& info : games::paradox_games(games::ParadoxPlaces::system()))
            out.push_back(game_info_json(info));
        return Output::json(out);
    });
    handlers.direct("paradox_open_index_dir", [](Call&, std::string game_key) -> Result<Output> {
        auto path = TRY(games::paradox_open_index_dir(games::ParadoxPlaces::system(), game_key));
        return Output::json(nlohmann::json(path));
    });
    handlers.direct("paradox_scan", [](Call&, std::string game_key, std::string source_root) {
        return scan_output(games::paradox_scan(game_key, source_root));
    });
    handlers.direct("paradox_enable",
        [](Call&, std::string game_key, std::string source_root, std::string folder, bool enable) {
            return enable_output(
                games::paradox_enable(games::ParadoxContext::system(), game_key, source_root, folder, enable));
        });
    handlers.direct("paradox_status", [](Call&, std::string game_key) {
        return status_output(games::paradox_status(games::ParadoxContext::system(), game_key));
    });
    handlers.direct("paradox_repair", [](Call&, std::string game_key) {
        return status_output(games::paradox_repair(games::ParadoxContext::system(), game_key));
    });
    handlers.direct("paradox_uninstall", [](Call&, std::string game_key, std::string mod_file) {
        return status_output(games::paradox_uninstall(games::ParadoxContext::system(), game_key, mod_file));
    });
    handlers.direct("paradox_set_enabled", [](Call&, std::string game_key, std::string mod_file, bool enable) {
        return status_output(games::paradox_set_enabled(games::ParadoxContext::system(), game_key, mod_file, enable));
    });
}

}
