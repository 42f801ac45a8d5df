#pragma once

// The pieces the establishing and the restoring of a pure baseline share: the
// names of a game's baseline folders, a rule's folder checked before use, the
// roots no file call below may pass a link in, and the tree copy that follows
// no link.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/file_layer.h"
#include "base/result.h"
#include "deploy/pure_baseline.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

struct BaselineNames {
    std::filesystem::path folder; // pure-baselines
    std::string game; // the validated id
    std::filesystem::path baseline() const { return folder / game; }
    std::filesystem::path previous() const { return folder / fmt::format(".{}.old", game); }
    std::filesystem::path journal() const { return folder / fmt::format(".{}-restore.json", game); }
    std::string staging_prefix() const { return fmt::format(".{}-staging-", game); }
    std::filesystem::path staging(std::uint64_t secs) const { return folder / fmt::format("{}{}", staging_prefix(), secs); }
};

Result<BaselineNames> baseline_names(storage::StorageContext const& context, std::string_view game_id);

struct RuleFolder {
    model::PureBaselineRule rule;
    std::filesystem::path root;
    std::filesystem::path folder;
};

// A rule checked as a save checks it, held to the game's folders, its folder
// kept from the protected places and reached from its root without a link.
Result<RuleFolder> check_rule_folder(storage::StorageContext const& context, model::GameView const& game,
    std::filesystem::path const& install, model::PureBaselineRule const& rule);

// The folders a baseline works in; every file call below them is checked to
// pass no link, so a folder swapped for a link meanwhile is not gone through.
std::vector<std::string> baseline_roots(std::filesystem::path const& install, model::GameView const& game);

// Copies the folder `from` to the new folder `to`: folders made new, files
// copied new, links made again with the same text, special files left out
// (logged). Nothing is followed.
Result<void> copy_tree_as_is(FileLayer& files, std::filesystem::path const& from, std::filesystem::path const& to);

// Everything written below `folder` made durable at once.
Result<void> sync_below(FileLayer& files, std::filesystem::path const& folder);

Result<void> remove_if_there(FileLayer& files, std::filesystem::path const& path);

// Puts every folder of a restore cut short back as it found it, or finishes
// one that committed; nothing when there is no journal at `path`.
Result<void> settle_restore_journal(FileLayer& files, std::filesystem::path const& path);

}
