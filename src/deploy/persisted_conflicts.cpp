#include "deploy/persisted_conflicts.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/game_view.h"
#include "platform/folders.h"
#include "deploy/file_steps.h"
#include "storage/sidecar_index.h"

namespace fs = std::filesystem;

namespace korvel::deploy {

namespace {

std::string with_slashes(std::string text)
{
    std::ranges::replace(text, '\\', '/');
    return text;
}

// The part of `path` below `root`, when every part of the root matches exactly.
std::optional<fs::path> below(fs::path const& path, fs::path const& root)
{
    auto it = path.begin();
    for (auto const& part : root) {
        if (part.empty())
            continue; // a trailing separator of the root
        if (it == path.end() || *it != part)
            return std::nullopt;
        ++it;
    }
    fs::path rest;
    for (; it != path.end(); ++it)
        rest /= *it;
    return rest;
}

// The texts an entry or a replaced root deployed to, in record order.
std::vector<std::string> deployed_targets(model::SidecarModMetadata const& record)
{
    std::vector<std::string> targets;
    targets.reserve(record.installed_files.size() + record.replaced_roots.size());
    for (auto const& entry : record.installed_files) {
        if (entry.target_path)
            targets.push_back(*entry.target_path);
        else if (entry.target_relative_path)
            targets.push_back(*entry.target_relative_path);
        else
            targets.push_back(with_slashes(trim_text(entry.original_path)));
    }
    for (auto const& root : record.replaced_roots)
        targets.push_back(with_slashes(trim_text(root.root_path)));
    return targets;
}

// A root whose text names its parts one separator apart, so that a path
// lies below it exactly when its text starts with the root's and a separator.
bool is_plain_root(std::string_view root)
{
    if (root.size() < 2 || root.front() != '/' || root.back() == '/')
        return false;
    return root.find("//") == std::string_view::npos && root.find("/./") == std::string_view::npos
        && root.find("/../") == std::string_view::npos && !root.ends_with("/.") && !root.ends_with("/..");
}

}

std::string conflict_key(std::string_view path, std::optional<fs::path> const& root)
{
    // Ill-formed bytes are keyed as U+FFFD; a valid text is not copied for it.
    std::string lossy;
    std::string_view text = path;
    if (!is_valid_utf8(path)) {
        lossy = utf8_lossy(path);
        text = lossy;
    }
    if (root && is_plain_root(root->native())) {
        auto const& prefix = root->native();
        if (text.size() > prefix.size() + 1 && text.starts_with(prefix) && text[prefix.size()] == '/')
            return normalize_rel_path(text.substr(prefix.size() + 1));
    }
    fs::path const as_path(text);
    if (!as_path.is_absolute())
        return normalize_rel_path(text);
    if (root && !root->empty()) {
        if (auto rest = below(as_path, *root))
            return normalize_rel_path(path_to_string(*rest));
    }
    return with_slashes(std::string(text));
}

std::vector<model::ModConflict> conflicts_by_owner_set(OwnersByKey const& owners_by_key)
{
    auto joined = [](std::vector<std::string const*> const& owners) {
        std::string signature;
        for (auto const* owner : owners) {
            if (!signature.empty())
                signature += '\n';
            signature += *owner;
        }
        return signature;
    };
    std::map<std::string, std::vector<std::string const*> const*> by_signature;
    for (auto const& [key, owners] : owners_by_key) {
        if (owners.size() >= 2)
            by_signature.try_emplace(joined(owners), &owners);
    }
    std::vector<model::ModConflict> conflicts;
    conflicts.reserve(by_signature.size());
    for (auto const& [signature, owners] : by_signature) {
        std::vector<std::string> names(owners->size());
        std::transform(owners->begin(), owners->end(), names.begin(), [](auto const* owner) { return *owner; });
        conflicts.push_back({std::nullopt, names, names});
    }
    return conflicts;
}

std::vector<model::ModConflict> compute_persisted_conflicts(std::vector<std::string> const& load_order,
    std::optional<fs::path> const& install_dir, storage::SidecarMap const& records)
{
    // Listed mods first in their order, then the rest by key, so the file is
    // reproducible. A mod listed twice is visited once: one owner, at its
    // first place; a blank key owns nothing.
    std::vector<std::string const*> visits;
    visits.reserve(records.size());
    std::unordered_set<std::string_view> visited;
    auto visit = [&](std::string const& key) {
        if (!trim_text(key).empty() && visited.insert(key).second)
            visits.push_back(&key);
    };
    for (auto const& name : load_order) {
        auto it = records.find(name);
        if (it == records.end())
            it = records.find(storage::mod_key_for(name)); // an order written with a switched-off name
        if (it != records.end())
            visit(it->first);
    }
    for (auto const& [key, record] : records)
        visit(key);

    std::map<std::string, std::vector<std::string const*>> owners_by_key;
    std::unordered_set<std::string> seen;
    for (auto const* key : visits) {
        seen.clear();
        for (auto const& target : deployed_targets(records.at(*key))) {
            auto conflict = conflict_key(target, install_dir);
            if (trim_text(conflict).empty() || !seen.insert(conflict).second)
                continue;
            owners_by_key[std::move(conflict)].push_back(key);
        }
    }

    return conflicts_by_owner_set(owners_by_key);
}

Result<void> write_persisted_conflicts(FileLayer& files, fs::path const& mods_dir,
    std::vector<model::ModConflict> const& conflicts)
{
    auto const folder = mods_dir / "conflicts";
    TRY(make_dirs(files, folder));
    auto const text = model::write_persisted_conflicts_file(model::persisted_conflicts_from(conflicts));
    return write_file_atomic(files, folder / "conflicts.json", text);
}

Result<std::vector<model::ModConflict>> read_persisted_conflicts(
    storage::StorageContext const& context, std::string_view game_id)
{
    auto game = TRY(games::load_game_view_basic(context, game_id));
    if (!game.mods_dir)
        return std::vector<model::ModConflict> {};
    auto text = TRY(read_file_if_exists(fs::path(*game.mods_dir) / "conflicts" / "conflicts.json", ByteOrderMark::Skip));
    if (!text)
        return std::vector<model::ModConflict> {};
    TRY(require_utf8(*text));
    auto file = TRY(model::read_persisted_conflicts_file(*text));
    return model::conflicts_from_persisted(file);
}

namespace {

// The records that can take part in a conflict, read through the records
// index: those sharing a target text with another record, those whose
// targets the index cannot compare by their texts, and those that share a
// key with one of these. A record outside them owns every key alone. None
// when the folder's database has no index yet.
Result<std::optional<storage::SidecarMap>> records_that_can_conflict(
    fs::path const& mods_dir, std::string_view game_id, std::optional<fs::path> const& install_dir)
{
    if (!platform::is_directory_path(mods_dir))
        return std::optional<storage::SidecarMap>(storage::SidecarMap {});
    auto db = TRY(storage::open_sidecar_db_for_reading(mods_dir, game_id));
    if (!TRY(storage::sidecar_index_present(*db)))
        return std::optional<storage::SidecarMap>();
    auto keys = TRY(storage::keys_sharing_a_target(*db));
    auto const irregular = TRY(storage::keys_with_irregular_claims(*db));
    keys.insert(irregular.begin(), irregular.end());
    auto records = TRY(storage::select_sidecars(*db, keys));
    // The plain target texts an irregular record's keys stand for.
    std::vector<std::string> texts;
    for (auto const& key : irregular) {
        auto it = records.find(key);
        if (it == records.end())
            continue;
        for (auto const& target : deployed_targets(it->second)) {
            auto const conflict = conflict_key(target, install_dir);
            texts.push_back(conflict);
            if (install_dir && !conflict.starts_with('/'))
                texts.push_back(path_to_string(*install_dir / conflict));
        }
    }
    std::set<std::string> more = TRY(storage::keys_claiming(*db, texts));
    std::erase_if(more, [&](std::string const& key) { return records.contains(key); });
    records.merge(TRY(storage::select_sidecars(*db, more)));
    storage::retain_existing_mod_rows(records, mods_dir);
    return std::optional<storage::SidecarMap>(std::move(records));
}

}

Result<void> recompute_persisted_conflicts(storage::StorageContext const& context, model::GameView const& game)
{
    if (!game.mods_dir)
        return {};
    fs::path const mods_dir(*game.mods_dir);
    if (auto info = context.files->stat(mods_dir); !info || info->type != FileType::Directory)
        return {};
    std::optional<fs::path> install_dir;
    if (game.install_dir)
        install_dir = fs::path(*game.install_dir);
    auto indexed = TRY(records_that_can_conflict(mods_dir, game.id, install_dir));
    auto records = indexed ? std::move(*indexed) : TRY(storage::load_all_sidecars(mods_dir, game.id));
    auto conflicts = compute_persisted_conflicts(game.load_order, install_dir, records);
    TRY(write_persisted_conflicts(*context.files, mods_dir, conflicts));
    logger()->info("conflicts recomputed: game_id={}, mods={}, conflicts={}", log::outside(game.id), records.size(),
        conflicts.size());
    return {};
}

Result<void> recompute_persisted_conflicts_for(storage::StorageContext const& context, std::string_view game_id)
{
    auto game = TRY(games::load_game_view_basic(context, game_id));
    return recompute_persisted_conflicts(context, game);
}

}
