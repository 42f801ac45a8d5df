#include "library/mod_analysis.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <set>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "deploy/persisted_conflicts.h"
#include "import/install_plan.h"
#include "platform/folders.h"
#include "storage/write_locks.h"
#include "storage/import_rules_store.h"
#include "storage/game_registry.h"
#include "library/mod_list.h"
#include "library/game_mods.h"
#include "games/game_view.h"
#include "games/managed_mods.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

model::SidecarModMetadata const kNoRecord {};

std::string with_slashes(std::string text)
{
    std::ranges::replace(text, '\\', '/');
    return text;
}

// The owners of each lower-cased key, gathered a mod at a time while its
// keys are at hand (not from lists of every mod's keys read back at the
// end); a list is kept only for a key with a second owner. The keys lie one
// after another in one text and are found through a table of their
// positions with a part of each hash beside it, so that neither a look-up
// nor the table's growth reads more than the entries it needs.
class KeyOwnerTable {
public:
    // A key of the mod at `index`, lower-cased where it is; the indices of
    // the calls never fall.
    void add(std::size_t index, std::string& key)
    {
        std::ranges::transform(key, key.begin(), ascii_lower_char);
        if (slots_for(m_entries.size() + 1) > m_slots.size())
            rehash(slots_for(m_entries.size() + 1));
        auto const hash = std::hash<std::string_view> {}(key);
        auto const tag = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
        auto const mask = m_slots.size() - 1;
        for (auto position = hash & mask;; position = (position + 1) & mask) {
            auto& slot = m_slots[position];
            if (slot.entry == 0) {
                slot = {static_cast<std::uint32_t>(m_entries.size() + 1), tag};
                m_entries.push_back({m_text.size(), key.size(), hash, index, kOneOwner});
                m_text += key;
                return;
            }
            if (slot.tag != tag)
                continue;
            auto& owners = m_entries[slot.entry - 1];
            if (owners.hash != hash || std::string_view(m_text).substr(owners.offset, owners.size) != key)
                continue;
            // Two keys of one mod that differ only in letter case name one file.
            if (owners.shared == kOneOwner) {
                if (owners.first == index)
                    return;
                owners.shared = m_shared.size();
                m_shared.push_back({owners.first, index});
            } else if (m_shared[owners.shared].back() != index) {
                m_shared[owners.shared].push_back(index);
            }
            return;
        }
    }

    // One conflict per distinct owner list, the owners named by `names` (by
    // index), in byte order of the lists joined by line feeds.
    std::vector<model::ModConflict> conflicts(std::vector<std::string> const& names)
    {
        std::set<std::vector<std::size_t>> owner_sets;
        for (auto& owners : m_shared)
            owner_sets.insert(std::move(owners));
        m_shared.clear();
        std::vector<std::pair<std::string, std::vector<std::string>>> by_signature;
        by_signature.reserve(owner_sets.size());
        for (auto const& set : owner_sets) {
            std::vector<std::string> owner_names;
            std::string signature;
            for (auto index : set) {
                auto const& name = names[index];
                if (!owner_names.empty() && owner_names.back() == name)
                    continue;
                if (!signature.empty())
                    signature += '\n';
                signature += name;
                owner_names.push_back(name);
            }
            by_signature.emplace_back(std::move(signature), std::move(owner_names));
        }
        std::ranges::sort(by_signature);
        auto last = std::ranges::unique(by_signature, {}, &std::pair<std::string, std::vector<std::string>>::first);
        by_signature.erase(last.begin(), last.end());
        std::vector<model::ModConflict> conflicts;
        conflicts.reserve(by_signature.size());
        for (auto& [signature, owner_names] : by_signature)
            conflicts.push_back({std::nullopt, owner_names, owner_names});
        return conflicts;
    }

private:
    static constexpr std::size_t kOneOwner = static_cast<std::size_t>(-1);
    // A key, where it lies in `m_text`, and its owners: the first, and the
    // list in `m_shared` once it has a second.
    struct KeyOwners {
        std::size_t offset = 0;
        std::size_t size = 0;
        std::size_t hash = 0;
        std::size_t first = 0;
        std::size_t shared = kOneOwner;
    };
    // An entry's number plus one (0 for a free slot) and the upper half of its hash.
    struct Slot {
        std::uint32_t entry = 0;
        std::uint32_t tag = 0;
    };

    // Slots for `keys` entries, at most half of them taken.
    static std::size_t slots_for(std::size_t keys) { return std::bit_ceil(std::max<std::size_t>(16, keys * 2)); }

    void rehash(std::size_t slots)
    {
        std::vector<Slot> grown(slots);
        auto const mask = slots - 1;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            auto const hash = m_entries[i].hash;
            auto position = hash & mask;
            while (grown[position].entry != 0)
                position = (position + 1) & mask;
            grown[position] = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32)};
        }
        m_slots = std::move(grown);
    }

    std::string m_text;
    std::vector<KeyOwners> m_entries;
    std::vector<Slot> m_slots;
    std::vector<std::vector<std::size_t>> m_shared;
};

// The keys the mod at `index` writes, into the table: the plan's targets,
// then what the record deployed (a key met twice counts once, as the table
// takes it).
void add_target_keys(KeyOwnerTable& table, std::size_t index, std::vector<std::string> const& planned,
    model::SidecarModMetadata const& record, std::optional<fs::path> const& install_dir)
{
    auto add = [&](std::string_view target) {
        auto key = deploy::conflict_key(target, install_dir);
        if (!is_blank(key))
            table.add(index, key);
    };
    for (auto const& target : planned)
        add(target);
    for (auto const& file : record.installed_files) {
        if (file.target_path)
            add(*file.target_path);
        else if (file.target_relative_path)
            add(*file.target_relative_path);
        else
            add(with_slashes(trim_text(file.original_path)));
    }
}

// The entries of the deep listing without its look inside each mod (sizes,
// pictures, descriptions), which the analysis does not show: the folder's
// names, less what the deep listing hides, told by one look at each entry.
Result<std::vector<model::ModListEntry>> list_analysed_mods(
    fs::path const& mods_dir, std::vector<std::string> const& load_order, storage::SidecarMap const& records)
{
    auto listed = TRY(list_mod_names(mods_dir, load_order, records));
    std::erase_if(listed, [](model::ModListEntry const& mod) {
        fs::path const path(mod.path);
        auto const raw_name = path.filename().string();
        std::error_code error;
        auto const type = fs::symlink_status(path, error).type();
        if (type == fs::file_type::symlink && fs::is_directory(path, error) && games::managed_subfolder_name(mod.file_name))
            return true;
        return storage::unlistable_mod_entry(raw_name, type).has_value();
    });
    return listed;
}

}

Result<model::ModAnalysisEntry> build_mod_analysis_entry(model::ModListEntry const& mod)
{
    model::ModAnalysisEntry entry;
    entry.file_name = mod.file_name;
    entry.enabled = mod.enabled;
    entry.kind = mod.kind;
    std::error_code error;
    if (fs::is_directory(fs::path(mod.path), error))
        entry.relative_files = TRY(platform::list_relative_files_sorted(fs::path(mod.path)));
    else
        entry.relative_files = {mod.file_name};
    entry.file_count = entry.relative_files.size();
    return entry;
}

std::vector<model::ModConflict> find_mod_conflicts(std::vector<ModTargets> mods)
{
    KeyOwnerTable table;
    std::vector<std::string> names;
    names.reserve(mods.size());
    for (std::size_t index = 0; index < mods.size(); ++index) {
        for (auto& key : mods[index].keys)
            table.add(index, key);
        names.push_back(std::move(mods[index].file_name));
    }
    return table.conflicts(names);
}

Result<ListedModsAnalysis> analyze_listed_mods(model::GameView const& game, fs::path const& mods_dir,
    std::vector<model::ModListEntry> const& listed, storage::SidecarMap const& records,
    model::ImportInstallRules const& rules)
{
    ListedModsAnalysis analysis;
    analysis.entries.reserve(listed.size());
    std::optional<fs::path> install_dir;
    if (game.install_dir)
        install_dir = fs::path(*game.install_dir);
    // The game's folders do not change during the pass: each is listed once.
    games::CaseInsensitiveJoin join;
    // Each enabled mod's keys go into the table as its plan is made.
    KeyOwnerTable table;
    std::vector<std::string> enabled_names;
    for (auto const& mod : listed) {
        if (!mod.enabled) {
            analysis.entries.push_back(TRY(build_mod_analysis_entry(mod)));
            continue;
        }
        // An enabled mod's one walk gives both its files and its plan.
        auto it = records.find(storage::mod_key_for(mod.file_name));
        auto const& record = it == records.end() ? kNoRecord : it->second;
        auto planned = TRY(
            import::build_listed_install_plan(game, mods_dir, mod.file_name, rules, game.saves_dir, record, join));
        model::ModAnalysisEntry entry;
        entry.file_name = mod.file_name;
        entry.enabled = mod.enabled;
        entry.kind = mod.kind;
        entry.relative_files = std::move(planned.relative_files);
        entry.file_count = entry.relative_files.size();
        analysis.entries.push_back(std::move(entry));
        add_target_keys(table, enabled_names.size(), planned.file_targets, record, install_dir);
        enabled_names.push_back(mod.file_name);
    }
    analysis.conflicts = table.conflicts(enabled_names);
    return analysis;
}

Result<model::GameModsAnalysis> analyze_game_mods(ImportSetup const& setup, std::string const& game_id)
{
    storage::ReaderWriteSteps reader;
    auto const& context = setup.context;
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    model::GameModsAnalysis answer;
    answer.game_id = game_id;
    if (!game.mods_dir) {
        answer.load_order = game.mod_order;
        return answer;
    }
    answer.mods_dir = game.mods_dir;
    fs::path const mods_dir(*game.mods_dir);
    // The order as it stood before this call's sync: what the page last saw.
    auto records = TRY(records_between_syncs(game.id, mods_dir));
    answer.load_order = ordered_names_or_fallback(records, game.mod_order);
    if (!platform::is_directory_path(mods_dir))
        return answer;
    // Only a folder with entries the records do not cover is synced; a sync
    // that another request of the screen runs now is waited for, not repeated.
    if (auto synced = sync_if_needed(setup, game.id, mods_dir, records, SyncTranslation::Translate)) {
        TRY(std::move(*synced));
        records = TRY(records_between_syncs(game.id, mods_dir));
    }
    auto listed = TRY(list_analysed_mods(mods_dir, answer.load_order, records));
    auto rules = TRY(storage::get_import_rules(context, game.id));
    auto view = games::build_game_view(context, game);
    auto analysis = TRY(analyze_listed_mods(view, mods_dir, listed, records, rules));
    answer.entries = std::move(analysis.entries);
    answer.conflicts = std::move(analysis.conflicts);
    auto written = storage::try_game_write_step(game.id, "write_persisted_conflicts",
        [&] { return deploy::write_persisted_conflicts(*context.files, mods_dir, answer.conflicts); });
    if (written)
        TRY(std::move(*written));
    return answer;
}

}
