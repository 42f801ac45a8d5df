#pragma once

// Which mod owns a game target. A claim is an installed-file entry naming the
// target's text exactly (install plans already resolve a target to the path
// found on disk, so two mods that spell one file differently meet on one
// text). Claims stack up in the order the enables that made them ran: each
// entry carries its enable's time and turn, so a claim left waiting under a
// higher mod keeps its place when its mod is enabled again. At equal time
// and turn the claim later in the load order wins (an unlisted mod above
// every listed one), then the greater key.
//
// Entries written before claims carried their own rank take their record's
// lastEnabledUnix; a mod's second such entry on one target is an older claim
// its first one covered and ranks below every other.
//
// An operation builds one OwnerIndex from the records it holds and asks it
// for each target, instead of walking every record per file.

#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/game_answers.h"
#include "storage/sidecar_store.h"

namespace korvel::deploy {

struct ClaimRank {
    std::uint64_t time = 0;
    std::uint64_t turn = 0;
    std::size_t order_position = std::numeric_limits<std::size_t>::max();
    std::string key;
    // Of one mod's entries at one rank, the earlier in its list is the higher.
    std::size_t entry = 0;

    std::strong_ordering operator<=>(ClaimRank const& other) const;
    bool operator==(ClaimRank const&) const = default;
};

struct Claim {
    std::string key;
    // The claiming entry's position in the mod's installed files.
    std::size_t entry = 0;
    ClaimRank rank;
    // The mod is enabled and the claim was made by its latest enable: its
    // file is the one the mod means to stand at the target now.
    bool live = false;
};

class OwnerIndex {
public:
    OwnerIndex(model::GameView const& game, storage::SidecarMap const& records);
    // The claims on `only` of these targets (the others answer none).
    OwnerIndex(model::GameView const& game, storage::SidecarMap const& records,
        std::unordered_set<std::string_view> const& only);

    // Every claim on the target, highest first.
    std::vector<Claim> const& claims(std::string_view target) const;
    // The highest live claim, or none.
    std::optional<Claim> top_live_claim(std::string_view target) const;
    // The mod of the highest live claim, or none.
    std::optional<std::string> top_enabled_owner(std::string_view target) const;
    // The mod of the highest claim, enabled or not.
    std::optional<std::string> top_claimant(std::string_view target) const;

private:
    void index(model::GameView const& game, storage::SidecarMap const& records,
        std::unordered_set<std::string_view> const* only);

    std::map<std::string, std::vector<Claim>, std::less<>> m_claims;
};

// The answer for one target without an index (for a single look-up).
std::optional<std::string> top_enabled_owner(
    model::GameView const& game, storage::SidecarMap const& records, std::string_view target);

// What an enable stamps on the claims it makes: a rank above every claim the
// game's records hold, so the files it places are on top even when the
// clock stands still or went back.
struct ClaimStamp {
    std::uint64_t time = 0;
    std::uint64_t turn = 0;
};
ClaimStamp next_claim_stamp(storage::SidecarMap const& records, std::uint64_t now);
// The same from the highest time and turn the records hold (as the records
// index keeps them).
ClaimStamp next_claim_stamp_above(std::uint64_t highest_time, std::uint64_t highest_turn, std::uint64_t now);

// Writes into each entry without a rank of its own the one it holds now, so
// that the record's lastEnabledUnix can move on without lifting old claims.
void keep_claim_ranks(model::SidecarModMetadata& record);

// What dropping superseded claims changed: the records whose entries it
// dropped, and the backups no remaining entry names.
struct SupersededClaims {
    std::vector<std::string> changed_keys;
    std::vector<std::string> released_backups;
};

// Drops the claims that no longer decide anything, so that enabling and
// disabling mods over each other keeps every record bounded. A target goes
// back, when its top claim leaves, to the start state of the lowest claim in
// the unbroken run of claims below it that are not live; of every such run
// only that lowest claim is kept. A record is never left without entries
// while it names folders or replaced roots of its own.
//
// With `only_targets`, only the stacks of those targets are looked at: the
// records must then hold every claim on them, and the backups answered are
// those no record of `records` names (the caller asks the others). The
// targets are read before any record changes, so they may be texts of the
// records' own entries.
SupersededClaims drop_superseded_claims(model::GameView const& game, storage::SidecarMap& records,
    std::unordered_set<std::string_view> const* only_targets = nullptr);

}
