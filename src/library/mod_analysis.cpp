#include "library/mod_analysis.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_set>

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

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

model::SidecarModMetadata const kNoRecord {};

std::string with_slashes(std::string text)
{
    std::ranges::replace(text, '\\', '/');
    return text;
}

// The plan's targets first, then what the record deployed, each once.
std::vector<std::string> target_keys(import::InstallPlan const& plan, model::SidecarModMetadata const& record,
    std::optional<fs::path> const& install_dir)
{
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view target) {
        auto key = deploy::conflict_key(target, install_dir);
        if (!is_blank(key) && seen.insert(key).second)
            keys.push_back(std::move(key));
    };
    for (auto const& file : plan.files)
        add(file.target_path);
    for (auto const& file : record.installed_files) {
        if (file.target_path)
            add(*file.target_path);
        else if (file.target_relative_path)
            add(*file.target_relative_path);
        else
            add(with_slashes(trim_text(file.original_path)));
    }
    return keys;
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

std::vector<model::ModConflict> find_mod_conflicts(std::vector<ModTargets> const& mods)
{
    deploy::OwnersByKey owners_by_key;
    for (auto const& mod : mods) {
        for (auto const& key : mod.keys) {
            auto& owners = owners_by_key[ascii_lower(key)];
            // Two keys of one mod that differ only in letter case name one file.
            if (owners.empty() || *owners.back() != mod.file_name)
                owners.push_back(&mod.file_name);
        }
    }
    return deploy::conflicts_by_owner_set(owners_by_key);
}

Result<ListedModsAnalysis> analyze_listed_mods(model::GameView const& game, fs::path const& mods_dir,
    std::vector<model::ModListEntry> const& listed, storage::SidecarMap const& records,
    model::ImportInstallRules const& rules)
{
    ListedModsAnalysis analysis;
    analysis.entries.reserve(listed.size());
    for (auto const& mod : listed)
        analysis.entries.push_back(TRY(build_mod_analysis_entry(mod)));

    std::optional<fs::path> install_dir;
    if (game.install_dir)
        install_dir = fs::path(*game.install_dir);
    std::vector<ModTargets> targets;
    for (auto const& mod : listed) {
        if (!mod.enabled)
            continue;
        auto it = records.find(storage::mod_key_for(mod.file_name));
        auto const& record = it == records.end() ? kNoRecord : it->second;
        auto plan = TRY(import::build_install_plan(game, mods_dir, mod.file_name, rules, game.saves_dir, record));
        targets.push_back({mod.file_name, target_keys(plan, record, install_dir)});
    }
    analysis.conflicts = find_mod_conflicts(targets);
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
    auto listed = TRY(list_mod_entries(mods_dir, answer.load_order, records));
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
