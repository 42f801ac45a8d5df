#include "deploy/claims.h"

#include <algorithm>

namespace korvel::deploy {

OwnerRank owner_rank(std::vector<std::string> const& load_order, std::string const& key,
    model::SidecarModMetadata const& record)
{
    OwnerRank rank;
    rank.last_enabled = record.last_enabled_unix.value_or(0);
    for (std::size_t i = 0; i < load_order.size(); ++i) {
        if (storage::mod_key_for(load_order[i]) == key) {
            rank.order_position = i;
            break;
        }
    }
    rank.key = key;
    return rank;
}

OwnerIndex::OwnerIndex(model::GameView const& game, storage::SidecarMap const& records)
{
    for (auto const& [key, record] : records) {
        auto rank = owner_rank(game.load_order, key, record);
        bool enabled = record.enabled.value_or(false);
        for (std::size_t i = 0; i < record.installed_files.size(); ++i) {
            auto const& target = record.installed_files[i].target_path;
            if (!target)
                continue;
            // The first entry of a mod for a target is its claim.
            m_claims[*target].try_emplace(key, Claimant {rank, enabled, i});
        }
    }
}

std::vector<std::pair<std::string, OwnerIndex::Claimant>> OwnerIndex::claimants(std::string_view target) const
{
    std::vector<std::pair<std::string, Claimant>> found;
    auto it = m_claims.find(target);
    if (it == m_claims.end())
        return found;
    found.assign(it->second.begin(), it->second.end());
    std::ranges::sort(found, [](auto const& a, auto const& b) { return a.second.rank > b.second.rank; });
    return found;
}

std::optional<std::string> OwnerIndex::top_enabled_owner(std::string_view target) const
{
    for (auto const& [key, claimant] : claimants(target)) {
        if (claimant.enabled)
            return key;
    }
    return std::nullopt;
}

std::optional<std::string> OwnerIndex::top_claimant(std::string_view target) const
{
    auto all = claimants(target);
    if (all.empty())
        return std::nullopt;
    return all.front().first;
}

std::optional<std::string> top_enabled_owner(
    model::GameView const& game, storage::SidecarMap const& records, std::string_view target)
{
    return OwnerIndex(game, records).top_enabled_owner(target);
}

}
