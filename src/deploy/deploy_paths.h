#pragma once

// The folders deployment reasons about: where an "absolute"-type mod installs
// itself, which library file a link of another mod came from, the root below
// which created folders are recorded, and the absolute folders the game's
// rules name. Texts follow the flavour's path rules (see base/text/path_text.h).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "model/sidecar_records.h"
#include "base/text/path_text.h"

namespace korvel::deploy {

// The folder an "absolute"-type mod installs into: its absolute install
// target, or its relative one below its install root.
Result<std::optional<std::string>> resolve_scan_target_dir(model::GameView const& game,
    model::SidecarModMetadata const& mod, PathFlavour flavour = kNativeFlavour);

// The library file behind another mod's deployed entry: the mod itself when
// it is one file, else the entry's source below the mod's folder.
std::optional<std::filesystem::path> linked_owner_source_path(std::filesystem::path const& mods_dir,
    std::string const& owner_key, model::SidecarInstalledFile const& entry);

// The same for many entries of one mod: whether the mod is one file is
// looked at once, not again for every entry.
class OwnerSources {
public:
    OwnerSources(std::filesystem::path const& mods_dir, std::string const& owner_key);
    std::optional<std::filesystem::path> of(model::SidecarInstalledFile const& entry) const;

private:
    std::filesystem::path m_owner;
    bool m_one_file = false;
};

// The deepest candidate root holding the path (the later one on a tie), else
// the fallback; a relative path always gets the fallback.
std::string created_dirs_root(std::string_view path, std::string_view fallback,
    std::vector<std::string> const& candidates, PathFlavour flavour = kNativeFlavour);

// Goes on from a first hit through the remaining candidates. Components
// compare as written, both separators alike, so the flavour only names the
// caller's rules.
std::pair<std::size_t, std::string> longest_matching_root(std::string_view path, std::span<std::string const> rest,
    std::size_t best_count, std::string best_root, PathFlavour flavour = kNativeFlavour);

// The absolute target folders of the game's folder and extension rules,
// sorted, each once.
std::vector<std::string> rule_target_dirs(
    model::ImportInstallRules const& rules, PathFlavour flavour = kNativeFlavour);

}
