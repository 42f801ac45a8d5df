/*
 * Carries out enable, disable and delete for a list of mods, keeping the game folder, the mods
 * folder, the stored load order and the caller's in-memory view in step. `load_batch_view`
 * prepares a view with entries for the named mods; `run_mod_batch_action_on` then filters the
 * names, hands some to the launcher pass and works through the rest one at a time. Each of those
 * gets its own `BatchItem`, which does the disk work and queues load-order edits instead of
 * applying them. After each item the queued edits are replayed on the registry, even when the item
 * failed, because a rename may already have happened.
 */
#include "library/mod_batch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "deploy/enable.h"
#include "deploy/install_modes.h"
#include "deploy/persisted_conflicts.h"
#include "deploy/uninstall.h"
#include "games/game_view.h"
#include "games/paradox_games.h"
#include "library/library_log.h"
#include "library/mod_trash.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_index.h"
#include "library/mod_list.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// Shows at most `most` names: a, b, c with a limit of 2 give ["a", "b"], with no mark for the one
// left out. An empty list gives [].
std::string sample_of(auto const& names, std::size_t most)
{
    std::string text = "[";
    std::size_t count = 0;
    for (auto const& name : names) {
        if (count == most)
            break;
        if (count++ != 0)
            text += ", ";
        text += fmt::format("\"{}\"", log::outside_text(name));
    }
    return text + "]";
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

std::string joined_lines(std::vector<std::string> const& lines)
{
    std::string text;
    for (auto const& line : lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

// A name from the page or the assistant is joined to the mods folder only
// once it and its key are one path component each.
Result<void> check_batch_name(std::string const& name)
{
    if (!is_one_path_component(name))
        return fail("无效的模组文件名：「{}」", name);
    // The key can be bad where the name is not: "...disabled" is an ordinary component, but
    // without its suffix it is "..".
    TRY(storage::checked_mod_key(name));
    return {};
}

using OrderEdit = std::function<void(std::vector<std::string>&)>;

// Owns both texts, so the edit can run after the item's locals are gone. Every equal entry is
// replaced; a name the order does not hold changes nothing and is not added.
OrderEdit replace_name(std::string from, std::string to)
{
    return [from = std::move(from), to = std::move(to)](std::vector<std::string>& order) {
        std::ranges::replace(order, from, to);
    };
}

// The order may hold either form of a mod, so removing "Mod" takes out "Mod" and "Mod.disabled"
// alike.
OrderEdit remove_names(std::string name)
{
    return [name = std::move(name)](std::vector<std::string>& order) {
        auto const disabled = name + std::string(kDisabledModSuffix);
        std::erase_if(order, [&](std::string const& entry) { return entry == name || entry == disabled; });
    };
}

Result<void> rename_entry(FileLayer& files, fs::path const& from, fs::path const& to)
{
    if (auto moved = files.rename_no_replace(from, to); !moved)
        return fail_text(os_error_text(moved.error()));
    return {};
}

// False for a missing or blank setting and for a path that is not a directory. An enable then
// skips the deployment and goes straight on to the record or the rename.
bool install_dir_exists(model::GameView const& view)
{
    return view.install_dir && !is_blank(*view.install_dir)
        && platform::is_directory_path(fs::path(trim_text(*view.install_dir)));
}

// One name of the batch. Answers the name it has on disk afterwards (none
// once deleted); the order edits it made are kept even when a later step
// fails.
class BatchItem {
public:
    BatchItem(ModBatchContext const& context, model::GameView const& view, fs::path const& mods_dir,
        std::set<std::string> const& batch_keys)
        : m_context(context)
        , m_view(view)
        , m_mods_dir(mods_dir)
        , m_batch_keys(batch_keys)
    {
    }

    // Replayed first to last by the caller inside its registry update. A later edit may name what
    // an earlier one produced, so they must stay in the order they were made.
    std::vector<OrderEdit> edits;
    // Originals the uninstall could not put back: told, the rest of the batch goes on.
    deploy::UninstallNotes notes;

    // Brings the entry to its enabled name first, deploys it under that name, then asks whether a
    // record carries the state. Only a mod without a record can reach the last rename.
    Result<std::optional<std::string>> enable(std::string const& name, bool current_exists)
    {
        auto& files = *m_context.storage.files;
        std::string on_disk = name;
        std::string original = name;
        bool renamed_first = false;
        // A mod with a record is listed by its key: "Mod" names "Mod.disabled" too.
        auto const disabled_form = name + std::string(kDisabledModSuffix);
        // Taken when the batch says "Mod" and only "Mod.disabled" is on disk. `on_disk` already
        // holds the new name; `original` keeps the old one for the way back.
        if (!name.ends_with(kDisabledModSuffix) && !current_exists
            && platform::path_entry_exists(m_mods_dir / disabled_form)) {
            TRY(rename_entry(files, m_mods_dir / disabled_form, m_mods_dir / name));
            edits.push_back(replace_name(disabled_form, name));
            original = disabled_form;
            renamed_first = true;
        }
        // Cannot follow the block above in the same call, as that one needs a name without the
        // suffix. Here "Mod.disabled" becomes "Mod", unless an entry "Mod" is already there.
        if (name.ends_with(kDisabledModSuffix) && current_exists) {
            auto const plain = strip_disabled_suffix(name);
            if (platform::path_entry_exists(m_mods_dir / plain))
                return fail("启用后文件名冲突：{}", plain);
            TRY(rename_entry(files, m_mods_dir / name, m_mods_dir / plain));
            edits.push_back(replace_name(name, plain));
            on_disk = plain;
            renamed_first = true;
        }
        // Stays Unwritten when there is no install folder to deploy into, so the record is then
        // looked up in the store.
        auto recorded = deploy::EnabledRecord::Unwritten;
        if (install_dir_exists(m_view)) {
            auto deployed = deploy::enable_mod_deployment_telling(m_context.storage, m_view, m_mods_dir, on_disk);
            if (!deployed) {
                // A failed enable changed nothing in the game; the name goes back too.
                if (renamed_first && rename_entry(files, m_mods_dir / on_disk, m_mods_dir / original))
                    edits.pop_back();
                return fail_text(deployed.error());
            }
            recorded = *deployed;
        }
        if (TRY(record_says_enabled(on_disk, recorded))) {
            // The order lists a mod with a record by its key, so a suffixed entry is rewritten
            // there, while the name on disk stays as it is.
            if (auto const key = strip_disabled_suffix(on_disk); key != on_disk)
                edits.push_back(replace_name(on_disk, key));
            return std::optional<std::string>(on_disk);
        }
        // Without a record the name alone carries the state, so one without the suffix is already
        // enabled.
        if (!on_disk.ends_with(kDisabledModSuffix))
            return std::optional<std::string>(on_disk);
        auto const next = strip_disabled_suffix(on_disk);
        if (platform::path_entry_exists(m_mods_dir / next))
            return fail("启用后文件名冲突：{}", next);
        TRY(rename_entry(files, m_mods_dir / on_disk, m_mods_dir / next));
        edits.push_back(replace_name(on_disk, next));
        return std::optional<std::string>(next);
    }

    // Whether the mod has a record, which then says enabled. One the enable
    // just wrote so is not read again (a mod of many files has a record of
    // as many entries); the name is checked as the store checks it.
    Result<bool> record_says_enabled(std::string const& on_disk, deploy::EnabledRecord recorded)
    {
        if (recorded == deploy::EnabledRecord::WrittenEnabled) {
            TRY(storage::checked_mod_key(on_disk));
            return true;
        }
        return storage::sidecar_exists(m_mods_dir, on_disk, true);
    }

    // The mod's files leave the game before anything is renamed, so a failed uninstall leaves both
    // the entry's name and its place in the order alone.
    Result<std::optional<std::string>> disable(std::string const& name)
    {
        TRY(deploy::uninstall_mod_files(m_context.storage, m_view, m_mods_dir, name, &m_batch_keys, &notes));
        // With a record the entry keeps its name on disk and only the order changes, from
        // "Mod.disabled" to "Mod". Without one, the rename further down is what marks the mod as
        // disabled.
        if (TRY(storage::sidecar_exists(m_mods_dir, name, false))) {
            if (auto const key = strip_disabled_suffix(name); key != name)
                edits.push_back(replace_name(name, key));
            return std::optional<std::string>(name);
        }
        if (name.ends_with(kDisabledModSuffix))
            return std::optional<std::string>(name);
        auto const target = name + std::string(kDisabledModSuffix);
        if (platform::path_entry_exists(m_mods_dir / target))
            return fail("禁用后文件名冲突：{}", target);
        TRY(rename_entry(*m_context.storage.files, m_mods_dir / name, m_mods_dir / target));
        edits.push_back(replace_name(name, target));
        return std::optional<std::string>(target);
    }

    // Success is an empty optional, which `follow_in_view` takes as removal from the list.
    // `actual` may be empty, because a delete goes ahead when neither form of the name is on disk.
    Result<std::optional<std::string>> remove(std::string const& name, std::optional<fs::path> const& actual)
    {
        TRY(deploy::uninstall_mod_files(m_context.storage, m_view, m_mods_dir, name, &m_batch_keys, &notes));
        // One rename takes the whole folder out of the library; a kill after it is finished at the next start.
        TRY(delete_mod_folder(m_context.storage, m_view.id, m_mods_dir, name, actual));
        // Queued last, so a failed uninstall or folder delete leaves the mod's place in the order.
        edits.push_back(remove_names(name));
        return std::optional<std::string>();
    }

private:
    // All four are borrowed from the running batch; an item lives for one name and must not
    // outlive them.
    ModBatchContext const& m_context;
    model::GameView const& m_view;
    fs::path const& m_mods_dir;
    std::set<std::string> const& m_batch_keys;
};

// The records of these keys, of the mods the folder holds, as the uninstall
// order needs them: none for a single key, whose place no record can change
// (the uninstall reads its record itself).
Result<storage::SidecarMap> batch_records(
    fs::path const& mods_dir, std::string const& game_id, std::set<std::string> const& keys)
{
    // Opened before the single-key shortcut, so a store that cannot be opened stops a batch of one
    // too, before its mod is touched.
    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game_id));
    if (keys.size() < 2)
        return storage::SidecarMap {};
    auto records = TRY(storage::select_sidecars(*db, keys));
    storage::retain_existing_mod_rows(records, mods_dir);
    return records;
}

// Changes the first entry with the old name; a name the view does not list is no error. An empty
// `now` removes the entry, otherwise it takes the new name, and its state comes from the action.
void follow_in_view(model::GameView& view, std::string const& name, std::optional<std::string> const& now,
    ModBatchAction action)
{
    auto it = std::ranges::find(view.mods, name, &model::ModListEntry::file_name);
    if (it == view.mods.end())
        return;
    if (!now) {
        view.mods.erase(it);
        return;
    }
    it->file_name = *now;
    it->enabled = action == ModBatchAction::Enable;
}

}

Result<ModBatchAction> parse_batch_action(std::string_view text)
{
    auto const word = ascii_lower(trim_text(text));
    if (word == "enable")
        return ModBatchAction::Enable;
    if (word == "disable")
        return ModBatchAction::Disable;
    if (word == "delete")
        return ModBatchAction::Delete;
    return fail_text("不支持的批量操作，只允许 enable / disable / delete。");
}

// Goes through the store's own key rule, so a stripped name matches a record's key. Only one
// suffix goes: "Mod.disabled.disabled" becomes "Mod.disabled".
std::string strip_disabled_suffix(std::string_view name)
{
    return storage::mod_key_for(name);
}

// Delete shares the final return and there is no default label, so a value added to the enum would
// be logged as "Delete" until it gets its own case.
std::string_view batch_action_log_name(ModBatchAction action)
{
    switch (action) {
    case ModBatchAction::Enable:
        return "Enable";
    case ModBatchAction::Disable:
        return "Disable";
    case ModBatchAction::Delete:
        break;
    }
    return "Delete";
}

// Sorts by a tuple of time, place and name, largest first. With A enabled at 200, B at 100 in
// place 5 and C at 100 without a place, the order is A, C, B.
std::vector<std::string> uninstall_order(std::vector<std::string> names, storage::SidecarMap const& records,
    std::vector<model::ModListEntry> const& mods)
{
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::string_view>;
    auto key_of = [&](std::string const& name) -> Key {
        // A mod without a record, or whose record has no time, counts as 0 and so comes after
        // every mod with a later time.
        std::uint64_t enabled_at = 0;
        if (auto it = records.find(strip_disabled_suffix(name)); it != records.end())
            enabled_at = it->second.last_enabled_unix.value_or(0);
        // The largest value stands for no place, which puts such a mod ahead of the placed ones in
        // a descending sort.
        std::uint64_t place = std::numeric_limits<std::uint64_t>::max();
        if (auto it = std::ranges::find(mods, name, &model::ModListEntry::file_name);
            it != mods.end() && it->load_order_index)
            place = *it->load_order_index;
        // The tuple only views the name's text, so a key is good for the comparison it was made
        // for and must not be kept while the names are moved.
        return {enabled_at, place, name};
    };
    std::ranges::stable_sort(names, [&](std::string const& a, std::string const& b) { return key_of(a) > key_of(b); });
    return names;
}

ModBatchContext ModBatchContext::from(platform::Machine const& machine)
{
    return {storage::StorageContext::from(machine), ParadoxPassContext::from(machine), list_mod_entries};
}

// Problems with the game as a whole return at once through TRY; problems with one name are
// gathered in `errors` and decide the result at the end.
Result<void> run_mod_batch_action_on(ModBatchContext const& context, model::GameView& view,
    std::vector<std::string> const& file_names, ModBatchAction action, std::vector<std::string>* told)
{
    auto const started = std::chrono::steady_clock::now();
    auto const action_name = batch_action_log_name(action);
    std::vector<std::string> errors;
    std::vector<std::string> names;
    for (auto const& name : file_names) {
        if (auto checked = check_batch_name(name); !checked)
            errors.push_back(fmt::format("{}: {}", name, checked.error()));
        else
            names.push_back(name);
    }

    auto const paradox = TRY(games::paradox_mode_game(context.storage, view.id));
    std::vector<std::string> work;
    std::vector<std::string> launcher;
    if (paradox) {
        auto const modes = TRY(deploy::read_install_modes(context.storage));
        // A missing install mode and an explicit None are treated alike: both send the name to the
        // launcher.
        for (auto const& name : names) {
            auto it = modes.find(deploy::install_mode_key(view.id, name));
            bool const deployed
                = it != modes.end() && deploy::install_mode_from_text(it->second) != deploy::InstallMode::None;
            (deployed ? work : launcher).push_back(name);
        }
    } else {
        work = names;
    }
    if (!launcher.empty()) {
        // One call serves all launcher names and comes first, so its failure ends the batch before
        // any other mod is started.
        TRY(run_paradox_pass(context.paradox, view, *paradox, launcher, action));
        // These names keep their file name, so an enable or disable changes only the state shown
        // in the view.
        for (auto const& name : launcher)
            follow_in_view(view, name, action == ModBatchAction::Delete ? std::nullopt : std::optional(name), action);
    }
    // Tested before the mods folder is asked for, since a batch handled wholly by the launcher
    // needs none.
    if (work.empty()) {
        if (!errors.empty())
            return fail_text(joined_lines(errors));
        return {};
    }

    if (!view.mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    fs::path const mods_dir(*view.mods_dir);
    if (!platform::is_directory_path(mods_dir))
        return fail_text("模组目录不存在。");
    if (action == ModBatchAction::Enable)
        TRY(deploy::check_launch_path_for_enable(view));
    auto const games = TRY(storage::load_user_games(context.storage));
    bool const listed = std::ranges::find(games, view.id, &model::UserGame::id) != games.end();

    std::set<std::string> batch_keys;
    // Two sets are built: `batch_keys` holds the names as given and goes to the uninstall, `keys`
    // holds them without the suffix to look up records. For an enable `batch_keys` stays empty and
    // the names keep the caller's order.
    if (action != ModBatchAction::Enable) {
        batch_keys.insert(work.begin(), work.end());
        logger()->info("mod batch uninstall context: game_id={}, action={}, batch_size={}, batch_keys_sample={}",
            log::outside(view.id), action_name, batch_keys.size(), sample_of(batch_keys, 12));
        std::set<std::string> keys;
        for (auto const& name : work)
            keys.insert(strip_disabled_suffix(name));
        auto const records = TRY(batch_records(mods_dir, view.id, keys));
        work = uninstall_order(std::move(work), records, view.mods);
        logger()->info("mod batch uninstall order: game_id={}, action={}, ordered_sample={}", log::outside(view.id),
            action_name, sample_of(work, 12));
    }

    // Files moved aside are told on success and failure alike.
    std::vector<std::string> moved_aside;
    // Reads both lists at the moment it is called, so it also serves the early return inside the
    // loop. Error lines come first, then the moved files.
    auto failed = [&] {
        auto lines = errors;
        lines.insert(lines.end(), moved_aside.begin(), moved_aside.end());
        return fail_text(joined_lines(lines));
    };
    for (auto const& name : work) {
        auto const item_started = std::chrono::steady_clock::now();
        auto const current = mods_dir / name;
        auto const disabled = mods_dir / (name + std::string(kDisabledModSuffix));
        // Looked up anew for each name, because an earlier one may have renamed this entry.
        // Enabling "Mod" and then "Mod.disabled" renames the file for the first and finds no
        // source for the second.
        bool const current_exists = platform::path_entry_exists(current);
        bool const disabled_exists = platform::path_entry_exists(disabled);
        std::optional<fs::path> actual;
        // When both forms are on disk, the name as given wins over its suffixed form.
        if (current_exists)
            actual = current;
        else if (disabled_exists)
            actual = disabled;
        logger()->info("mod batch action item start: game_id={}, action={}, file_name={}, current_exists={}, "
                       "disabled_exists={}, actual_disk_path={}",
            log::outside(view.id), action_name, log::outside(name), current_exists, disabled_exists,
            actual ? fmt::format("Some(\"{}\")", log::outside_text(path_to_string(*actual))) : "None");
        // A delete goes on without a source, so the uninstall and the rest of the removal still
        // run for that name.
        if (action != ModBatchAction::Delete && !actual) {
            errors.push_back(fmt::format("跳过 {}：源文件不存在", name));
            continue;
        }

        BatchItem item(context, view, mods_dir, batch_keys);
        // Remains the answer for every name when the registry does not hold the game, as no action
        // is run then.
        Result<std::optional<std::string>> done = fail_text(std::string(games::kGameNotFound));
        if (listed) {
            switch (action) {
            case ModBatchAction::Enable:
                done = item.enable(name, current_exists);
                break;
            case ModBatchAction::Disable:
                done = item.disable(name);
                break;
            case ModBatchAction::Delete:
                done = item.remove(name, actual);
                break;
            }
        }
        if (!done)
            errors.push_back(fmt::format("{}: {}", name, done.error()));
        else
            follow_in_view(view, name, *done, action);
        // An original that was not put back counts as an error even if the name itself succeeded:
        // the view has followed the change, yet the batch reports failure.
        for (auto const& line : item.notes.not_restored)
            errors.push_back(fmt::format("{}: {}", name, line));
        moved_aside.insert(moved_aside.end(), item.notes.moved_aside.begin(), item.notes.moved_aside.end());

        // Only this game's order changes, in the registry as it is now.
        auto saved = storage::update_user_games(context.storage, [&](std::vector<model::UserGame>& all) -> Result<void> {
            // Looked up again in the list the update hands over, not the one loaded earlier. If
            // the game has left the registry meanwhile, the edits are dropped without an error.
            auto it = std::ranges::find(all, view.id, &model::UserGame::id);
            if (it != all.end())
                for (auto const& edit : item.edits)
                    edit(it->mod_order);
            return {};
        });
        // Ends the whole batch, unlike a failed name: going on would move more mods on disk while
        // the stored order no longer follows.
        if (!saved) {
            errors.push_back(fmt::format("保存 user_games 失败：{}", saved.error()));
            return failed();
        }
        logger()->info("mod batch action timing: game_id={}, action={}, file_name={}, total_ms={}",
            log::outside(view.id), action_name, log::outside(name), elapsed_ms(item_started));
    }
    // `mod_count` leaves out rejected names and launcher names, while `error_count` includes the
    // rejected ones.
    logger()->info("mod batch action summary: game_id={}, action={}, mod_count={}, error_count={}, total_ms={}",
        log::outside(view.id), action_name, work.size(), errors.size(), elapsed_ms(started));
    if (!errors.empty())
        return failed();
    // Reached only on success; a failure has already put these lines into its error text. A null
    // `told` drops them.
    if (told)
        told->insert(told->end(), moved_aside.begin(), moved_aside.end());
    return {};
}

// The view belongs to this one run, so the changes made to its mod list are discarded with it.
Result<void> run_mod_batch_action(ModBatchContext const& context, std::string_view game_id,
    std::vector<std::string> const& file_names, ModBatchAction action, std::vector<std::string>* told)
{
    auto view = TRY(load_batch_view(context.storage, game_id, file_names));
    return run_mod_batch_action_on(context, view, file_names, action, told);
}

Result<model::GameView> load_batch_view(
    storage::StorageContext const& context, std::string_view game_id, std::vector<std::string> const& file_names)
{
    // The inner scope frees the loaded registry as soon as the one game has been taken out of it.
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    auto view = games::build_game_view(context, game);
    // A game without a usable mods folder is no error here: the view goes back as built, and a
    // batch that needs the folder reports it later.
    if (!game.mods_dir)
        return view;
    fs::path const mods_dir(*game.mods_dir);
    if (!platform::is_directory_path(mods_dir))
        return view;
    // One listing of the folder tells which recorded mods are there; the
    // load order comes from the records index, without reading a record.
    auto const listing = TRY(platform::list_folder(mods_dir));
    // Views of the listing's names, and one reused text for the disabled
    // name: nothing is copied per mod of the folder.
    std::unordered_set<std::string_view> present;
    present.reserve(listing.size());
    // Bound by reference, since views into a loop copy would dangle. For the same reason the
    // listing must stay unchanged while `present` is in use.
    for (auto const& listed : listing)
        present.insert(listed.name.native());
    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game.id));
    // Has to come before the query for the keys in sequence order, which reads this index.
    TRY(storage::ensure_sidecar_index(*db));
    std::vector<std::string> order;
    std::string disabled;
    for (auto& key : TRY(storage::indexed_keys_in_sequence_order(*db))) {
        disabled.assign(key).append(kDisabledModSuffix);
        // A key counts as present in either form: "Mod" stays in the order when the folder holds
        // only "Mod.disabled", and is left out when it holds neither.
        if (present.contains(key) || present.contains(disabled))
            order.push_back(std::move(key));
    }
    // With no recorded mod in the folder, the load order that `build_game_view` set is kept.
    if (!order.empty())
        view.load_order = std::move(order);
    std::set<std::string> names(file_names.begin(), file_names.end());
    // "Mod" and "Mod.disabled" come down to one key here, so their shared record is asked for
    // once.
    std::set<std::string> keys;
    for (auto const& name : names)
        keys.insert(strip_disabled_suffix(name));
    // A list entry shows a record's name and state alone: its entries stay unread.
    auto const records = TRY(storage::select_sidecar_list_facts(*db, keys));
    // Takes the load order from the view, so it must run after that has been settled above.
    view.mods = mod_names_among(mods_dir, listing, view.load_order, records, &names);
    return view;
}

// The returned function holds its own copies of the context and the id, so it can be called after
// the caller's are gone. On success the told lines are its answer; on failure they are part of the
// error text.
ModBatchRun mod_batch_run(ModBatchContext const& context, std::string game_id)
{
    return [context, game_id = std::move(game_id)](
               std::vector<std::string> const& names, ModBatchAction action) -> Result<std::vector<std::string>> {
        std::vector<std::string> told;
        TRY(run_mod_batch_action(context, game_id, names, action, &told));
        return told;
    };
}

// Captures the context by value, so the step may run later than the call that made it.
ConflictRecompute conflict_recompute(storage::StorageContext const& context)
{
    return [context](std::string const& game_id) { return deploy::recompute_persisted_conflicts_for(context, game_id); };
}

}
