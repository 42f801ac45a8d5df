/*
 * Registers the save backup commands and the commands for Paradox games, with each body forwarding
 * to the games code. Contexts are made from the captured machine when a command runs, so nothing
 * is resolved at registration. The backup commands that create, prune, restore or delete run as
 * blocking handlers, while the backup listing and the Paradox commands are direct.
 */
#include "base/clock.h"
#include "base/json/json.h"
#include "commands/handlers.h"
#include "games/paradox_codecs.h"
#include "games/save_backups.h"
#include "model/codecs.h"
#include "games/game_files.h"

namespace korvel::commands {

namespace {

// Shortens the five backup handlers; each call builds a fresh context.
storage::StorageContext storage_context(platform::Machine const& machine)
{
    return storage::StorageContext::from(machine);
}

}

void register_saves(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct("list_save_backups",
        [machine](Call&, std::string game_id) { return games::list_save_backups(storage_context(machine), game_id); });
    // The clock is dereferenced without a test here and in the restore, so the machine must come
    // with one.
    handlers.blocking("create_save_backup", [machine](Call&, std::string game_id) {
        return games::create_save_backup_impl(storage_context(machine), game_id, *machine.clock);
    });
    handlers.blocking("prune_save_backups", [machine](Call&, std::string game_id, std::uint64_t keep_latest) {
        return games::prune_save_backups_impl(storage_context(machine), game_id, keep_latest);
    });
    // The overwrite choice comes from the page and is passed on unchanged. Restoring takes the
    // clock too, just as creating a backup does.
    handlers.blocking("restore_save_backup", [machine](Call&, std::string game_id, std::string backup_path, bool overwrite) {
        return games::restore_save_backup_impl(storage_context(machine), game_id, backup_path, overwrite, *machine.clock);
    });
    // No game id is taken: the backup is identified by its path alone, and the removal means come
    // from the machine.
    handlers.blocking("delete_save_backup", [machine](Call&, std::string backup_path) {
        return games::delete_save_backup(storage_context(machine), backup_path, games::BackupRemoval::from(machine));
    });

    // Listing games and opening the index folder need just the places; the commands from
    // paradox_enable on take the fuller context.
    handlers.direct("paradox_games", [machine](Call&) { return games::paradox_games(games::ParadoxPlaces::from(machine)); });
    handlers.direct("paradox_open_index_dir", [machine](Call&, std::string game_key) {
        return games::paradox_open_index_dir(games::ParadoxPlaces::from(machine), game_key);
    });
    // Scanning works from the game key and source root alone, without places or context.
    handlers.direct("paradox_scan",
        [machine](Call&, std::string game_key, std::string source_root) { return games::paradox_scan(game_key, source_root); });
    handlers.direct("paradox_enable",
        [machine](Call&, std::string game_key, std::string source_root, std::string folder, bool enable) {
            return games::paradox_enable(games::ParadoxContext::from(machine), game_key, source_root, folder, enable);
        });
    handlers.direct("paradox_status", [machine](Call&, std::string game_key) {
        return games::paradox_status(games::ParadoxContext::from(machine), game_key);
    });
    handlers.direct("paradox_repair", [machine](Call&, std::string game_key) {
        return games::paradox_repair(games::ParadoxContext::from(machine), game_key);
    });
    handlers.direct("paradox_uninstall", [machine](Call&, std::string game_key, std::string mod_file) {
        return games::paradox_uninstall(games::ParadoxContext::from(machine), game_key, mod_file);
    });
    handlers.direct("paradox_set_enabled", [machine](Call&, std::string game_key, std::string mod_file, bool enable) {
        return games::paradox_set_enabled(games::ParadoxContext::from(machine), game_key, mod_file, enable);
    });
}

}
