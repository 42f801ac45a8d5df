#pragma once

// Which mod owns a game target. A claim is an installed-file entry naming the
// target's text exactly (install plans already resolve a target to the path
// found on disk, so two mods that spell one file differently meet on one
// text). Among the claimants the mod enabled last wins, then the one later in
// the load order (an unlisted mod above every listed one), then the greater key.
//
// An operation builds one OwnerIndex from the records it holds and asks it
// for each target, instead of walking every record per file.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/game_answers.h"
#include "storage/sidecar_store.h"

namespace korvel::deploy {

struct OwnerRank {
    std::uint64_t last_enabled = 0;
    std::size_t order_position = std::numeric_limits<std::size_t>::max();
    std::string key;

    auto operator<=>(OwnerRank const&) const = default;
};

OwnerRank owner_rank(std::vector<std::string> const& load_order, std::string const& key,
    model::SidecarModMetadata const& record);

class OwnerIndex {
public:
    OwnerIndex(model::GameView const& game, storage::SidecarMap const& records);

    struct Claimant {
        OwnerRank rank;
        bool enabled = false;
        // The claiming entry's position in the mod's installed files.
        std::size_t entry = 0;
    };

    // The enabled claimant ranked highest, or none.
    std::optional<std::string> top_enabled_owner(std::string_view target) const;
    // The same over all claimants, enabled or not.
    std::optional<std::string> top_claimant(std::string_view target) const;
    // Every claimant of the target, highest first.
    std::vector<std::pair<std::string, Claimant>> claimants(std::string_view target) const;

private:
    std::map<std::string, std::map<std::string, Claimant>, std::less<>> m_claims;
};

// The answer for one target without an index (for a single look-up).
std::optional<std::string> top_enabled_owner(
    model::GameView const& game, storage::SidecarMap const& records, std::string_view target);

}
