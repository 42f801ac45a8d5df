/*
 * Ranks the claims mods hold on game targets and answers which mod is on top. OwnerIndex walks the
 * records: entry_stamps gives each entry a time and turn, index joins them with the mod's place in
 * the load order into a ClaimRank, marks the claims of an enabled mod's latest enable as live, and
 * sorts each target's stack highest first. Look-ups then read a stack from its front.
 * drop_superseded_claims trims stacks through the same index. The stamp functions put a new enable
 * above what the records already hold, which the sort depends on.
 */
#include "deploy/claims.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

namespace korvel::deploy {

namespace {

// The first place of each record key in the load order: one pass over the
// order for the whole index, not one per record.
std::unordered_map<std::string, std::size_t> order_positions(std::vector<std::string> const& load_order)
{
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(load_order.size());
    for (std::size_t i = 0; i < load_order.size(); ++i)
        positions.emplace(storage::mod_key_for(load_order[i]), i);
    return positions;
}

std::size_t order_position(std::unordered_map<std::string, std::size_t> const& positions, std::string const& key)
{
    auto found = positions.find(key);
    return found == positions.end() ? std::numeric_limits<std::size_t>::max() : found->second;
}

struct EntryStamp {
    ClaimStamp stamp;
    // A second entry of a mod on one target without a rank of its own.
    bool covered = false;
};

// Each entry's stamp, in the record's order.
std::vector<EntryStamp> entry_stamps(model::SidecarModMetadata const& record)
{
    std::vector<EntryStamp> stamps;
    std::set<std::string_view> seen;
    for (auto const& entry : record.installed_files) {
        EntryStamp item;
        // The insert runs for stamped entries too, so an unstamped entry after a stamped one on
        // the same target counts as covered. With last_enabled_unix 500, the entries a, b stamped
        // (700, 2) and a again give (500, 0), (700, 2) and covered. An entry without a target is
        // never covered.
        bool first = !entry.target_path || seen.insert(*entry.target_path).second;
        if (entry.claimed_unix)
            item.stamp = {*entry.claimed_unix, entry.claim_turn.value_or(0)};
        else if (first)
            item.stamp = {record.last_enabled_unix.value_or(0), 0};
        else
            item.covered = true;
        stamps.push_back(item);
    }
    return stamps;
}

auto stamp_key(ClaimStamp const& stamp)
{
    return std::pair(stamp.time, stamp.turn);
}

}

std::strong_ordering ClaimRank::operator<=>(ClaimRank const& other) const
{
    if (auto c = std::tie(time, turn, order_position, key) <=> std::tie(other.time, other.turn, other.order_position, other.key);
        c != 0)
        return c;
    // The operands are swapped so that a smaller index ranks higher: entry 0 against entry 2
    // compares 2 with 0 and comes out greater.
    return other.entry <=> entry;
}

OwnerIndex::OwnerIndex(model::GameView const& game, storage::SidecarMap const& records)
{
    index(game, records, nullptr);
}

OwnerIndex::OwnerIndex(model::GameView const& game, storage::SidecarMap const& records,
    std::unordered_set<std::string_view> const& only)
{
    index(game, records, &only);
}

void OwnerIndex::index(
    model::GameView const& game, storage::SidecarMap const& records, std::unordered_set<std::string_view> const* only)
{
    auto const positions = order_positions(game.load_order);
    auto indexed = [&](std::optional<std::string> const& target) {
        return target && (!only || only->contains(*target));
    };
    for (auto const& [key, record] : records) {
        // A record with no claim on the targets asked has no rank to work out.
        if (only && std::ranges::none_of(record.installed_files, [&](auto const& entry) { return indexed(entry.target_path); }))
            continue;
        auto position = order_position(positions, key);
        bool enabled = record.enabled.value_or(false);
        auto stamps = entry_stamps(record);
        // Taken over the whole record, also over entries outside `only`: from the asked targets
        // alone, an old claim could pass for the latest enable and be marked live.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> newest;
        for (auto const& item : stamps) {
            if (!item.covered && (!newest || stamp_key(item.stamp) > *newest))
                newest = stamp_key(item.stamp);
        }
        for (std::size_t i = 0; i < record.installed_files.size(); ++i) {
            auto const& target = record.installed_files[i].target_path;
            if (!indexed(target))
                continue;
            auto const& item = stamps[i];
            Claim claim;
            claim.key = key;
            claim.entry = i;
            claim.rank = {item.stamp.time, item.stamp.turn, position, key, i};
            // Entries stamped (100, 1), (200, 3) and (200, 3) of an enabled mod make the newest
            // (200, 3), so the last two are live and the first waits. Covered entries are ruled
            // out by their flag, because a record without last_enabled_unix gives its other
            // unstamped entries (0, 0) as well.
            claim.live = enabled && !item.covered && stamp_key(item.stamp) == newest;
            m_claims[*target].push_back(std::move(claim));
        }
    }
    // Sorting waits until the records are all in; top_live_claim, top_claimant and
    // drop_superseded_claims rely on the highest claim being at the front.
    for (auto& [target, claims] : m_claims)
        std::ranges::sort(claims, [](Claim const& a, Claim const& b) { return a.rank > b.rank; });
}

std::vector<Claim> const& OwnerIndex::claims(std::string_view target) const
{
    static std::vector<Claim> const none;
    auto it = m_claims.find(target);
    return it == m_claims.end() ? none : it->second;
}

std::optional<Claim> OwnerIndex::top_live_claim(std::string_view target) const
{
    for (auto const& claim : claims(target)) {
        if (claim.live)
            return claim;
    }
    return std::nullopt;
}

std::optional<std::string> OwnerIndex::top_enabled_owner(std::string_view target) const
{
    if (auto claim = top_live_claim(target))
        return claim->key;
    return std::nullopt;
}

std::optional<std::string> OwnerIndex::top_claimant(std::string_view target) const
{
    auto const& all = claims(target);
    if (all.empty())
        return std::nullopt;
    return all.front().key;
}

std::optional<std::string> top_enabled_owner(
    model::GameView const& game, storage::SidecarMap const& records, std::string_view target)
{
    return OwnerIndex(game, records).top_enabled_owner(target);
}

ClaimStamp next_claim_stamp(storage::SidecarMap const& records, std::uint64_t now)
{
    ClaimStamp next {now, 0};
    // Time and turn are maximised apart and may come from two claims: stamps (100, 7) and (200, 2)
    // with now at 150 give (200, 8), above both. Without the turn, two enables at one time would
    // tie.
    for (auto const& [key, record] : records) {
        for (auto const& item : entry_stamps(record)) {
            next.time = std::max(next.time, item.stamp.time);
            next.turn = std::max(next.turn, item.stamp.turn);
        }
    }
    ++next.turn;
    return next;
}

ClaimStamp next_claim_stamp_above(std::uint64_t highest_time, std::uint64_t highest_turn, std::uint64_t now)
{
    return {std::max(now, highest_time), highest_turn + 1};
}

void keep_claim_ranks(model::SidecarModMetadata& record)
{
    auto stamps = entry_stamps(record);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        auto& entry = record.installed_files[i];
        if (entry.claimed_unix)
            continue;
        // A covered entry gets time 0 and turn 0; from then on it counts as stamped and no longer
        // as covered, and stays low by its rank alone.
        entry.claimed_unix = stamps[i].stamp.time;
        entry.claim_turn = stamps[i].stamp.turn;
    }
}

SupersededClaims drop_superseded_claims(model::GameView const& game, storage::SidecarMap& records,
    std::unordered_set<std::string_view> const* only_targets)
{
    // Entries to drop, by record key and index. They are gathered first and removed later, since
    // removing one at once would shift the indexes the claims carry and free texts that
    // `contested` views.
    std::map<std::string, std::set<std::size_t>> dropping;
    {
        // Only a target claimed more than once can have a claim to drop, so
        // the index holds only those: a mod of many files that no other
        // claims needs none.
        std::unordered_map<std::string_view, std::size_t> claim_counts;
        for (auto const& [key, record] : records) {
            for (auto const& entry : record.installed_files) {
                if (entry.target_path && (!only_targets || only_targets->contains(*entry.target_path)))
                    ++claim_counts[*entry.target_path];
            }
        }
        std::unordered_set<std::string_view> contested;
        for (auto const& [target, count] : claim_counts) {
            if (count > 1)
                contested.insert(target);
        }
        claim_counts.clear();
        OwnerIndex owners(game, records, contested);
        for (auto const& target : contested) {
            auto const& claims = owners.claims(target);
            // Highest first: a claim that is not live, with another that is
            // not live right below it, is covered by that lower one.
            for (std::size_t i = 0; i + 1 < claims.size(); ++i) {
                // For a stack of live A, then B and C not live, live D, then E not live, B goes,
                // while C and E stay as the lowest of their runs.
                if (!claims[i].live && !claims[i + 1].live)
                    dropping[claims[i].key].insert(claims[i].entry);
            }
        }
    }
    SupersededClaims result;
    std::set<std::string> dropped_backups;
    for (auto const& [key, entries] : dropping) {
        auto& record = records.at(key);
        // A record that would lose its last entry while it names folders or roots is skipped
        // whole, so its superseded claims all stay.
        bool keeps_own = !record.created_dirs.empty() || !record.replaced_roots.empty();
        if (keeps_own && entries.size() == record.installed_files.size())
            continue;
        std::vector<model::SidecarInstalledFile> staying;
        for (std::size_t i = 0; i < record.installed_files.size(); ++i) {
            auto& entry = record.installed_files[i];
            if (!entries.contains(i)) {
                staying.push_back(std::move(entry));
                continue;
            }
            if (entry.backup_path && !entry.backup_path->empty())
                dropped_backups.insert(*entry.backup_path);
        }
        record.installed_files = std::move(staying);
        result.changed_keys.push_back(key);
    }
    // Scanned after the drops, so that it sees the entries that stayed. A backup shared with
    // another entry, record or replaced root is not released while it is still named.
    std::set<std::string> still_named;
    for (auto const& [key, record] : records) {
        for (auto const& entry : record.installed_files) {
            if (entry.backup_path)
                still_named.insert(*entry.backup_path);
        }
        for (auto const& root : record.replaced_roots)
            still_named.insert(root.backup_path);
    }
    for (auto const& backup : dropped_backups) {
        if (!still_named.contains(backup))
            result.released_backups.push_back(backup);
    }
    return result;
}

}
