#include "library/game_mods.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/managed_mods.h"
#include "base/text/path_text.h"
#include "games/game_view.h"
#include "games/paradox_dlc_load.h"
#include "games/paradox_launcher.h"
#include "library/library_log.h"
#include "library/library_texts.h"
#include "library/mod_list.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

std::string without_disabled_suffixes(std::string name)
{
    while (name.ends_with(kDisabledSuffix))
        name.resize(name.size() - kDisabledSuffix.size());
    return name;
}

bool has_install_mode(deploy::InstallModeMap const& modes, std::string_view game_id, std::string const& name)
{
    auto found = modes.find(deploy::install_mode_key(game_id, name));
    return found != modes.end() && deploy::install_mode_from_text(found->second) != deploy::InstallMode::None;
}

Result<void> apply_paradox_state_if_managed(ImportSetup const& setup, std::string const& game_id,
    fs::path const& mods_dir, std::vector<model::ModListEntry>& entries)
{
    auto game = TRY(games::paradox_mode_game(setup.context, game_id));
    if (!game)
        return {};
    auto modes = TRY(deploy::read_install_modes(setup.context));
    apply_paradox_enabled_state(games::ParadoxPlaces::from(setup.context.machine), *game, mods_dir, entries, modes, game_id);
    return {};
}

}

namespace {

using SyncOutcome = std::optional<Result<std::size_t>>;

std::atomic<std::uint64_t> g_syncs_run {0};

// The syncs running now, by game and folder; a run leaves the table when its
// result is set, so a caller after that starts afresh. `started` counts the
// runs that ever entered the table: a reader that sees it unchanged across its
// read knows no run wrote while it read.
struct SyncFlights {
    std::mutex mutex;
    std::map<std::pair<std::string, fs::path>, std::shared_future<SyncOutcome>> running;
    std::uint64_t started = 0;
};

struct FlightState {
    std::uint64_t started = 0;
    std::shared_future<SyncOutcome> running;
};

SyncFlights& sync_flights()
{
    static SyncFlights flights;
    return flights;
}

FlightState flight_state(std::pair<std::string, fs::path> const& key)
{
    auto& flights = sync_flights();
    std::lock_guard lock(flights.mutex);
    FlightState state;
    state.started = flights.started;
    if (auto found = flights.running.find(key); found != flights.running.end())
        state.running = found->second;
    return state;
}

Result<bool> sync_still_wanted(fs::path const& mods_dir, std::string const& game_id, SyncWhen when)
{
    if (when == SyncWhen::Always)
        return true;
    auto records = TRY(storage::load_all_sidecars(mods_dir, game_id));
    if (when == SyncWhen::NoRecords)
        return records.empty();
    return folder_needs_sync(mods_dir, records);
}

// The condition is looked at again under the lock: a sync that ended just
// before this caller got there has made it false.
SyncOutcome run_sync_step(ImportSetup const& setup, std::string const& game_id, fs::path const& mods_dir,
    SyncTranslation translation, SyncWhen when)
{
    return storage::try_game_write_step(game_id, "sync_existing_mods", [&]() -> Result<std::size_t> {
        if (!TRY(sync_still_wanted(mods_dir, game_id, when)))
            return std::size_t {0};
        g_syncs_run.fetch_add(1, std::memory_order_relaxed);
        return sync_existing_mods(setup, game_id, mods_dir, translation);
    });
}
}

std::uint64_t mods_folder_syncs_run()
{
    return g_syncs_run.load(std::memory_order_relaxed);
}

std::optional<Result<std::size_t>> sync_when_lock_free(ImportSetup const& setup, std::string const& game_id,
    fs::path const& mods_dir, SyncTranslation translation, SyncWhen when)
{
    // A holder of the game's lock runs its sync itself: the run it would join
    // could only give way to it.
    if (storage::this_thread_holds_game_write_lock(game_id))
        return run_sync_step(setup, game_id, mods_dir, translation, when);
    auto& flights = sync_flights();
    auto const key = std::make_pair(game_id, mods_dir);
    std::promise<SyncOutcome> promise;
    std::shared_future<SyncOutcome> joined;
    {
        std::lock_guard lock(flights.mutex);
        if (auto found = flights.running.find(key); found != flights.running.end())
            joined = found->second;
        else {
            flights.running.emplace(key, promise.get_future().share());
            ++flights.started;
        }
    }
    if (joined.valid()) {
        logger()->debug("sync existing mods joins the run in progress: game_id={}, mods_dir={}", log::outside(game_id),
            log::outside(mods_dir));
        return joined.get();
    }
    // The run leaves the table however it ends; a waiter of a run that threw
    // gets the broken promise, which its command frame answers.
    struct Leave {
        SyncFlights& flights;
        std::pair<std::string, fs::path> const& key;
        ~Leave()
        {
            std::lock_guard lock(flights.mutex);
            flights.running.erase(key);
        }
    };
    SyncOutcome outcome;
    {
        Leave leave {flights, key};
        outcome = run_sync_step(setup, game_id, mods_dir, translation, when);
    }
    promise.set_value(outcome);
    return outcome;
}

Result<storage::SidecarMap> records_between_syncs(std::string const& game_id, fs::path const& mods_dir)
{
    // The holder of the game's lock is the only writer: no sync can run now.
    if (storage::this_thread_holds_game_write_lock(game_id))
        return storage::load_all_sidecars(mods_dir, game_id);
    auto const key = std::make_pair(game_id, mods_dir);
    for (;;) {
        auto const before = flight_state(key);
        if (before.running.valid()) {
            before.running.wait();
            continue;
        }
        // A folder without its database has nothing recorded yet; making the
        // database is the sync's work, done under the game's lock, not a read's.
        Result<storage::SidecarMap> records = storage::SidecarMap {};
        std::error_code error;
        if (fs::is_regular_file(storage::sidecar_db_path(mods_dir), error))
            records = storage::load_all_sidecars(mods_dir, game_id);
        // A sync that began meanwhile may have written part of its records
        // under this read, or held the lock a write step of it wanted.
        if (flight_state(key).started == before.started)
            return records;
    }
}

Result<bool> folder_needs_sync(fs::path const& mods_dir, storage::SidecarMap const& records)
{
    auto const entries = TRY(platform::list_folder(mods_dir));
    for (auto const& entry : entries) {
        std::string const name = trim_text(utf8_lossy(entry.name.string()));
        if (name.empty() || name.front() == '.')
            continue;
        if (entry.kind == platform::ListedKind::Folder && games::managed_subfolder_name(name))
            continue;
        auto found = records.find(storage::mod_key_for(name));
        // A hidden record may be brought back by the sync; it decides.
        if (found == records.end() || found->second.hidden.value_or(false))
            return true;
    }
    return false;
}

std::optional<Result<std::size_t>> sync_if_needed(ImportSetup const& setup, std::string const& game_id,
    fs::path const& mods_dir, storage::SidecarMap const& records, SyncTranslation translation)
{
    auto needed = folder_needs_sync(mods_dir, records);
    if (!needed)
        return Result<std::size_t>(fail_text(needed.error()));
    if (!*needed)
        return std::nullopt;
    return sync_when_lock_free(setup, game_id, mods_dir, translation, SyncWhen::FolderHasNewEntries);
}

Result<std::vector<model::ModListEntry>> get_game_mods(
    ImportSetup const& setup, std::string const& game_id, ModListDepth depth)
{
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(setup.context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    std::vector<model::ModListEntry> entries;
    if (!game.mods_dir)
        return entries;
    fs::path const mods_dir = path_buf_from(*game.mods_dir);
    if (!platform::is_directory_path(mods_dir))
        return entries;
    bool const deep = depth == ModListDepth::Deep;
    auto records = TRY(records_between_syncs(game_id, mods_dir));
    bool const need_initial_sync = records.empty();
    logger()->info("get_game_mods: game_id={}, deep_scan={}, mods_dir={}, sidecar_count={}, need_initial_sync={}",
        log::outside(game_id), deep, log::outside(mods_dir), records.size(), need_initial_sync);
    if (deep || need_initial_sync) {
        // A first quick list must answer soon: what it records is translated by a later deep list.
        auto const translation = need_initial_sync ? SyncTranslation::Skip : SyncTranslation::Translate;
        // A deep list of recorded mods syncs only when one listing shows an
        // entry the sync would record or bring back: on any other folder the
        // sync passes over every entry and writes nothing.
        auto synced = need_initial_sync
            ? sync_when_lock_free(setup, game_id, mods_dir, translation, deep ? SyncWhen::Always : SyncWhen::NoRecords)
            : sync_if_needed(setup, game_id, mods_dir, records, translation);
        if (synced) {
            std::size_t const count = TRY(std::move(*synced));
            records = TRY(records_between_syncs(game_id, mods_dir));
            logger()->info("get_game_mods: sync complete game_id={}, deep_scan={}, synced={}, sidecar_count={}",
                log::outside(game_id), deep, count, records.size());
        }
    }
    auto const order = ordered_names_or_fallback(records, game.mod_order);
    if (deep)
        entries = TRY(list_mod_entries(mods_dir, order, records));
    else
        entries = list_sidecar_mod_entries(mods_dir, order, records);
    TRY(apply_paradox_state_if_managed(setup, game_id, mods_dir, entries));
    prepare_mod_list_for_view(entries, deep ? FolderPreviews::Looked : FolderPreviews::ToLook);
    return entries;
}

void apply_paradox_enabled_state(games::ParadoxPlaces const& places, games::ParadoxGame const& game,
    fs::path const& mods_dir, std::vector<model::ModListEntry>& entries, deploy::InstallModeMap const& install_modes,
    std::string_view game_id)
{
    auto user_dir = games::paradox_user_dir(places, game);
    if (!user_dir)
        return;
    fs::path const index_dir = user_dir->path / "mod";
    auto const dlc_load = games::read_dlc_load(user_dir->path / "dlc_load.json");
    std::size_t enabled = 0;
    for (auto& entry : entries) {
        std::string const name = without_disabled_suffixes(entry.file_name);
        if (has_install_mode(install_modes, game_id, name))
            continue;
        entry.enabled = games::paradox_content_enabled(index_dir, mods_dir, name, dlc_load.enabled_mods, user_dir->form);
        if (entry.enabled)
            ++enabled;
    }
    logger()->info(
        "[pdx] 列表已按 dlc_load.json 覆盖启用状态：game={}, 条目={}, 已启用={}", game.key, entries.size(), enabled);
}

}
