#pragma once

// The commands that change a game's mod store run their whole body under the
// game's write lock, under the command's own name as the operation text. The
// bodies belong to the areas that own them (import, mod library, deployment);
// these wrappers add the lock and, for the commands that change what is
// deployed, a conflict recompute after a successful body, still under the lock.
// A recompute failure is logged and dropped: the body's answer stands.
//
// The command frame takes the lock itself for every command the contract
// marks, so its handlers call the unlocked forms (`batch_update_mods`,
// `toggle_mod_enabled`, `batch_update_mod_type`, `then_recompute`); the
// `_locked` entries serve callers outside the frame, such as the background
// task of start_mod_operation_task. The lock is not recursive: a handler run
// by the frame must never call a `_locked` entry of its own game.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/mod_answers.h"
#include "library/game_view.h"
#include "storage/storage_root.h"
#include "storage/write_locks.h"

namespace korvel::library {

// Rebuilds the game's stored conflict records (supplied by the mod library).
using ConflictRecompute = std::function<Result<void>(std::string const& game_id)>;

template <typename Body>
auto run_locked(std::string_view game_id, std::string_view operation, Body&& body) -> std::invoke_result_t<Body&>
{
    return storage::with_game_write_lock(game_id, operation, body);
}

// A warning naming the game; the command's answer stands.
void log_recompute_failure(std::string const& game_id, std::string const& error);

// The body, then the recompute when it succeeded; the caller holds the lock.
template <typename Body>
auto then_recompute(std::string_view game_id, Body&& body, ConflictRecompute const& recompute)
    -> std::invoke_result_t<Body&>
{
    std::string const game(game_id);
    auto result = body();
    if (result && recompute) {
        if (auto done = recompute(game); !done)
            log_recompute_failure(game, done.error());
    }
    return result;
}

template <typename Body>
auto run_locked_then_recompute(std::string_view game_id, std::string_view operation, Body&& body,
    ConflictRecompute const& recompute) -> std::invoke_result_t<Body&>
{
    return storage::with_game_write_lock(game_id, operation, [&] { return then_recompute(game_id, body, recompute); });
}

enum class ModBatchAction { Enable,
    Disable,
    Delete };

std::string batch_update_mods_message(ModBatchAction action, std::size_t count);
std::string toggle_mod_enabled_message(bool enabled);

// `run_mod_batch_action` of the mod library: the lines the answer adds to its
// message on success (files moved aside, say).
using ModBatchRun
    = std::function<Result<std::vector<std::string>>(std::vector<std::string> const& file_names, ModBatchAction action)>;

Result<model::MessageResult> batch_update_mods(std::string_view game_id, std::vector<std::string> const& file_names,
    std::size_t sent_count, ModBatchAction action, ModBatchRun const& run, ConflictRecompute const& recompute);
Result<model::MessageResult> toggle_mod_enabled(std::string_view game_id, std::string const& file_name, bool enabled,
    ModBatchRun const& run, ConflictRecompute const& recompute);
Result<model::MessageResult> delete_mod(
    std::string_view game_id, std::string const& file_name, ModBatchRun const& run, ConflictRecompute const& recompute);

// The type change of batch_update_mod_type over a game's mods folder (none
// when the game has none). Skipped names are answered together, after the
// found ones were written.
Result<model::MessageResult> batch_update_mod_type_in(std::string_view game_id,
    std::optional<std::filesystem::path> const& mods_dir,
    std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type);

// The whole command: the game looked up (with mod details, as every writer
// of a game's mods does), then the type change over its mods folder.
Result<model::MessageResult> batch_update_mod_type(storage::StorageContext const& context, std::string_view game_id,
    std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type,
    ModEntryLister const& lister = list_mod_entries);

inline constexpr std::string_view kUncategorizedModType = "未分类";

}
