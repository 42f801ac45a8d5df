#pragma once

// The launcher's share of a batch in a game bound to a Paradox game: mods
// without a deployment mode are switched through the launcher's index files
// and dlc_load.json instead of being deployed, and deleted with their index
// file and launcher entry. Nothing here renames a mod, touches the sidecar
// database or writes user_games.json.
//
// A delete whose index file or launcher entry cannot be removed keeps the
// content folder, so that no launcher entry is left pointing at nothing.

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "games/paradox_games.h"
#include "games/paradox_launcher.h"
#include "library/locked_commands.h"
#include "model/game_answers.h"

namespace korvel::library {

struct ParadoxPassContext {
    games::ParadoxContext launcher;
    // The index file removal goes through it; tests hand in one that fails.
    FileLayer* files = nullptr;

    static ParadoxPassContext from(platform::Machine const& machine);
};

// The folder a batch name stands for: the name without every trailing
// ".disabled", so that "a.disabled.disabled" is the folder "a".
std::string paradox_content_folder_name(std::string_view file_name);

// The places every name of one pass works in, worked out once before the
// first name: the refusal while the game or its launcher runs (enable and
// disable only) comes before any write.
struct ParadoxPassPlaces {
    games::ParadoxGame game;
    std::filesystem::path mods_dir;
    std::filesystem::path index_dir;
    std::filesystem::path dlc_load;
    games::ParadoxPathForm form = games::ParadoxPathForm::Native;
};

Result<ParadoxPassPlaces> prepare_paradox_pass(
    ParadoxPassContext const& context, model::GameView const& view, games::ParadoxGame const& game, ModBatchAction action);

// One name of the pass; the error is the reason alone, without the name.
Result<void> run_paradox_pass_name(
    ParadoxPassContext const& context, ParadoxPassPlaces const& places, std::string const& file_name, ModBatchAction action);

// The whole pass over the launcher list: the preparation's failure ends it
// before any name; a failed name does not stop the others, and the pass then
// fails with "<folder>：<reason>" of every failed name joined by "；".
Result<void> run_paradox_pass(ParadoxPassContext const& context, model::GameView const& view,
    games::ParadoxGame const& game, std::vector<std::string> const& file_names, ModBatchAction action);

}
