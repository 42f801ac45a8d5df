#pragma once

// The pak route of an enable: a mod folder holding files that the game's pak
// sequence rules match has those files placed under new numbered names in the
// rules' folders, and the names recorded in the pak map, instead of its
// install plan. The run is journalled like every enable: a failure or a crash
// takes its new files out again and leaves the map as it was.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "deploy/pak_assignments.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

// None when the game has no pak sequence rules; a template that does not
// parse fails with "pak 序列规则配置有误：{}".
Result<std::optional<std::vector<model::PakSequenceRule>>> load_pak_sequence_rules(
    storage::StorageContext const& context, std::string_view game_id);

// Deletes the recorded files that are still the mod's own (a hard link to or
// a byte copy of one of `mod_files`); anything else bearing a recorded name
// stays. A name recorded without its folder is looked for in every rule's.
Result<void> remove_assigned_pak_files(FileLayer& files, std::filesystem::path const& install_dir,
    std::vector<model::PakSequenceRule> const& rules, std::vector<RecordedPakFile> const& recorded,
    std::span<std::filesystem::path const> mod_files);

// True when the route applied (and ran to its end); false when the enable
// goes on with the install plan.
Result<bool> enable_pak_route(storage::StorageContext const& context, model::GameView const& game,
    std::filesystem::path const& mods_dir, std::string const& file_name);

// The pak branch of an uninstall: true when the mod's files were pak files
// recorded in the map, which are removed (only while still the mod's own)
// and forgotten; false when the regular uninstall goes on.
Result<bool> uninstall_pak_route(storage::StorageContext const& context, model::GameView const& game,
    std::filesystem::path const& mods_dir, std::string const& file_name);

}
