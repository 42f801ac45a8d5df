#pragma once

// The Paradox launcher commands: install a content folder the launcher's way
// (descriptor, index file, entry in dlc_load.json), inspect, repair, uninstall
// and switch such mods, the scan of a source folder, and the guard that
// refuses to write while the game or its launcher runs (the launcher rewrites
// its files when it exits, and would undo ours).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "games/paradox_descriptor.h"
#include "games/paradox_games.h"
#include "platform/process_list.h"

namespace korvel::games {

using ProcessLister = std::function<std::vector<platform::RunningProcess>()>;

struct ParadoxContext {
    ParadoxPlaces places;
    ProcessLister processes;
    Clock const* clock = nullptr;

    static ParadoxContext from(platform::Machine const& machine);
};

// The game's executable stem, then the launcher's "bootstrapper-v2" and
// "dowser", each when a process of that name (with or without ".exe") runs.
std::vector<std::string> find_running_processes(ParadoxGame const& game, ProcessLister const& processes);
Result<void> ensure_game_not_running(ParadoxGame const& game, ProcessLister const& processes);

struct ParadoxStatus {
    std::vector<ParadoxIndexEntry> installed;
    std::vector<std::string> enabled;
    std::vector<std::string> dangling;
    std::vector<std::string> running_processes;
};

Result<ParadoxEnableResult> paradox_enable(
    ParadoxContext const& context, std::string_view game_key, std::string_view source_root, std::string_view folder, bool enable);
Result<ParadoxStatus> paradox_status(ParadoxContext const& context, std::string_view game_key);
Result<ParadoxStatus> paradox_repair(ParadoxContext const& context, std::string_view game_key);
Result<ParadoxStatus> paradox_uninstall(ParadoxContext const& context, std::string_view game_key, std::string_view mod_file);
Result<ParadoxStatus> paradox_set_enabled(
    ParadoxContext const& context, std::string_view game_key, std::string_view mod_file, bool enable);

// Whether the index file that points at the content folder is listed enabled.
bool paradox_content_enabled(std::filesystem::path const& index_dir, std::filesystem::path const& parent,
    std::string_view folder, std::vector<std::string> const& enabled, ParadoxPathForm form);

struct ParadoxModFolder {
    std::string folder;
    std::string full_path;
    std::string name;
    std::string version;
    std::string supported_version;
    std::string dependencies;
    bool has_descriptor = false;
    std::string index_file_name;
};

// The content folders directly inside the source folder, sorted by lower-cased name.
Result<std::vector<ParadoxModFolder>> paradox_scan(std::string_view game_key, std::string_view source_root);

}
