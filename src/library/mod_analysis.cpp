#include "library/mod_analysis.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <variant>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "deploy/persisted_conflicts.h"
#include "import/install_plan.h"
#include "library/library_log.h"
#include "platform/folders.h"
#include "platform/thread_budget.h"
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

// The keys one mod writes, lower-cased, one after another in one text, each
// with where it lies and its hash. They are made on the thread that planned
// the mod, so that the table below only looks them up.
class ModKeys {
public:
    struct Key {
        std::size_t offset = 0;
        std::size_t size = 0;
        std::size_t hash = 0;
    };

    void reserve(std::size_t keys) { m_keys.reserve(keys); }

    void add(std::string_view key)
    {
        auto const offset = m_text.size();
        m_text += key;
        auto const lowered = std::span(m_text).subspan(offset);
        std::ranges::transform(lowered, lowered.begin(), ascii_lower_char);
        auto const text = std::string_view(m_text).substr(offset);
        m_keys.push_back({offset, key.size(), std::hash<std::string_view> {}(text)});
    }

    std::vector<Key> const& keys() const { return m_keys; }
    // The text the keys lie in, moved out.
    std::string take_text() { return std::move(m_text); }

private:
    std::string m_text;
    std::vector<Key> m_keys;
};

// The owners of each key, gathered a mod at a time while its keys are at
// hand (not from lists of every mod's keys read back at the end); a list is
// kept only for a key with a second owner. Each key stays in the text of the
// mod that wrote it first and is found through a table of positions with a
// part of each hash beside it, so that neither a look-up nor the table's
// growth reads more than the entries it needs.
class KeyOwnerTable {
public:
    // The keys of the next mod, numbered from 0 in the order of the calls.
    // Only their text is kept.
    void add(ModKeys keys)
    {
        auto const index = m_texts.size();
        m_texts.push_back(keys.take_text());
        std::string_view const text = m_texts.back();
        for (auto const& key : keys.keys())
            add_key(index, text.substr(key.offset, key.size), key);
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
    // A key, where it lies in the text of its first owner, and its owners:
    // the first, and the list in `m_shared` once it has a second.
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

    void add_key(std::size_t index, std::string_view text, ModKeys::Key const& key)
    {
        if (slots_for(m_entries.size() + 1) > m_slots.size())
            rehash(slots_for(m_entries.size() + 1));
        auto const tag = static_cast<std::uint32_t>(static_cast<std::uint64_t>(key.hash) >> 32);
        auto const mask = m_slots.size() - 1;
        for (auto position = key.hash & mask;; position = (position + 1) & mask) {
            auto& slot = m_slots[position];
            if (slot.entry == 0) {
                slot = {static_cast<std::uint32_t>(m_entries.size() + 1), tag};
                m_entries.push_back({key.offset, key.size, key.hash, index, kOneOwner});
                return;
            }
            if (slot.tag != tag)
                continue;
            auto& owners = m_entries[slot.entry - 1];
            if (owners.hash != key.hash
                || std::string_view(m_texts[owners.first]).substr(owners.offset, owners.size) != text)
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

    // Each mod's keys, one after another.
    std::vector<std::string> m_texts;
    std::vector<KeyOwners> m_entries;
    std::vector<Slot> m_slots;
    std::vector<std::vector<std::size_t>> m_shared;
};

// The keys the mod writes: the plan's targets, then what the record
// deployed (a key met twice counts once, as the table takes it).
ModKeys target_keys(std::vector<std::string> const& planned, model::SidecarModMetadata const& record,
    std::optional<fs::path> const& install_dir)
{
    ModKeys keys;
    keys.reserve(planned.size() + record.installed_files.size());
    auto add = [&](std::string_view target) {
        auto key = deploy::conflict_key(target, install_dir);
        if (!is_blank(key))
            keys.add(key);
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
    return keys;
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

// One listed mod's part of the analysis: its entry, and the keys of an enabled one.
struct AnalysedMod {
    model::ModAnalysisEntry entry;
    std::optional<ModKeys> keys;
};

// The threads that analyse `mods` mods: one per core, as the walks of the
// mods and their plans do not depend on each other.
std::size_t analysis_threads(std::size_t mods)
{
    constexpr std::size_t kMostThreads = 8;
    return std::max<std::size_t>(1, std::min({mods, platform::usable_cores(), kMostThreads}));
}

// Runs `work` (given the index and the number of the thread, below
// `threads`) for every index below `count` on up to `threads` threads, the
// calling one among them, and hands each answer to `take` on the calling
// thread in the order of the indexes, each as soon as the ones before it
// are taken. The first failure in that order is the answer, as when the
// indexes run one after another; no index after a failed one is started.
template <typename T>
Result<void> in_order_on_threads(std::size_t count, std::size_t threads,
    std::function<Result<T>(std::size_t, std::size_t)> const& work, std::function<void(T)> const& take)
{
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    if (threads == 1) {
        for (std::size_t index = 0; index < count; ++index)
            take(TRY(work(index, 0)));
        return {};
    }
    // An answer, or what a step threw, which the calling thread throws again.
    using Done = std::variant<std::monostate, Result<T>, std::exception_ptr>;
    std::vector<Done> done(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next {0};
    // The lowest index that failed so far (`count` while none has), set
    // under the mutex.
    std::atomic<std::size_t> failed {count};
    // Runs the next index not yet started; false once none is left to run.
    auto run_next = [&](std::size_t thread) {
        auto const index = next.fetch_add(1);
        if (index >= count || index > failed.load())
            return false;
        Done answer;
        try {
            answer = work(index, thread);
        } catch (...) {
            answer = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            if (!std::holds_alternative<Result<T>>(answer) || !std::get<Result<T>>(answer))
                failed.store(std::min(failed.load(), index));
            done[index] = std::move(answer);
        }
        finished.notify_all();
        return true;
    };
    // Stops the helpers at their next index once the calling thread leaves.
    struct StopOnLeave {
        std::mutex& mutex;
        std::atomic<std::size_t>& failed;
        ~StopOnLeave()
        {
            std::lock_guard lock(mutex);
            failed.store(0);
        }
    };
    std::vector<std::jthread> helpers;
    StopOnLeave const stop_on_leave {mutex, failed};
    for (std::size_t thread = 1; thread < threads; ++thread) {
        try {
            helpers.emplace_back([&run_next, thread] {
                while (run_next(thread)) {
                }
            });
        } catch (std::system_error const& error) {
            // Fewer threads do the same work.
            logger()->warn("analysis thread not started: {}", error.what());
            break;
        }
    }
    for (std::size_t index = 0; index < count; ++index) {
        Done answer;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (!std::holds_alternative<std::monostate>(done[index])) {
                    answer = std::move(done[index]);
                    break;
                }
            }
            // With nothing left to start, the answer is on its way.
            if (!run_next(0)) {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return !std::holds_alternative<std::monostate>(done[index]); });
            }
        }
        if (auto* thrown = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*thrown);
        auto& result = std::get<Result<T>>(answer);
        if (!result)
            return std::unexpected(std::move(result).error());
        take(std::move(*result));
    }
    return {};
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
    for (auto& mod : mods) {
        ModKeys keys;
        keys.reserve(mod.keys.size());
        for (auto const& key : mod.keys)
            keys.add(key);
        table.add(std::move(keys));
        names.push_back(std::move(mod.file_name));
    }
    return table.conflicts(names);
}

Result<ListedModsAnalysis> analyze_listed_mods(model::GameView const& game, fs::path const& mods_dir,
    std::vector<model::ModListEntry> const& listed, storage::SidecarMap const& records,
    model::ImportInstallRules const& rules)
{
    std::optional<fs::path> install_dir;
    if (game.install_dir)
        install_dir = fs::path(*game.install_dir);
    // The game's folders do not change during the pass: each is listed once,
    // whichever thread meets it first.
    games::FolderListings game_folders;
    auto const threads = analysis_threads(listed.size());
    std::vector<games::CaseInsensitiveJoin> joins;
    joins.reserve(threads);
    for (std::size_t thread = 0; thread < threads; ++thread)
        joins.emplace_back(game_folders);
    // Each mod is listed (an enabled one planned too, its one walk giving both
    // its files and its plan, and its keys made) on any thread.
    auto analyse = [&](std::size_t index, std::size_t thread) -> Result<AnalysedMod> {
        auto const& mod = listed[index];
        if (!mod.enabled)
            return AnalysedMod {TRY(build_mod_analysis_entry(mod)), std::nullopt};
        auto it = records.find(storage::mod_key_for(mod.file_name));
        auto const& record = it == records.end() ? kNoRecord : it->second;
        auto planned = TRY(import::build_listed_install_plan(
            game, mods_dir, mod.file_name, rules, game.saves_dir, record, joins[thread]));
        AnalysedMod analysed;
        analysed.entry.file_name = mod.file_name;
        analysed.entry.enabled = mod.enabled;
        analysed.entry.kind = mod.kind;
        analysed.entry.relative_files = std::move(planned.relative_files);
        analysed.entry.file_count = analysed.entry.relative_files.size();
        analysed.keys = target_keys(planned.file_targets, record, install_dir);
        return analysed;
    };
    // The entries and the enabled mods' keys are taken in the listed order.
    ListedModsAnalysis analysis;
    analysis.entries.reserve(listed.size());
    KeyOwnerTable table;
    std::vector<std::string> enabled_names;
    auto take = [&](AnalysedMod analysed) {
        if (analysed.keys) {
            table.add(std::move(*analysed.keys));
            enabled_names.push_back(analysed.entry.file_name);
        }
        analysis.entries.push_back(std::move(analysed.entry));
    };
    TRY(in_order_on_threads<AnalysedMod>(listed.size(), threads, analyse, take));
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
