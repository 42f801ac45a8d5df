/*
 * Adds, changes and removes the games in the user's registry, together with each game's import
 * rules and its per-game record file. The four edits take use_store first and hold it until they
 * return. Adding picks an id and appends the game within one registry update, writes rules and
 * record afterwards, and takes the registration back if one of those writes fails. The two
 * changing edits work on a copy of the loaded game and end in finish_edit, which writes the
 * registry before the record; removal deletes the records first. derive_exe_setup supplies root,
 * name and hint to adding and to saving paths.
 */
#include "games/user_games.h"
#include "games/games_log.h"
#include "platform/file_layer.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/covers.h"
#include "games/import_rules.h"
#include "games/managed_mods.h"
#include "games/path_lookup.h"
#include "model/codecs.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "games/game_view.h"
#include "storage/import_rules_store.h"
#include "storage/store_lock.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// A data URL goes to the log helper as it is, while other text first gets a backslash before each
// quote and backslash, so the end of the value stays visible in the log line.
std::string debug_quoted(std::string_view text)
{
    if (log::is_data_url(text))
        return fmt::format("\"{}\"", log::outside_text(text));
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return fmt::format("\"{}\"", log::outside_text(out));
}

// Optional values as the log lines write them: None, or Some("text").
std::string debug(std::optional<std::string> const& value)
{
    return value ? fmt::format("Some({})", debug_quoted(*value)) : "None";
}

std::string debug(std::optional<std::uint32_t> const& value)
{
    return value ? fmt::format("Some({})", *value) : "None";
}

std::string debug_path(std::optional<fs::path> const& value)
{
    return value ? debug(path_to_string(*value)) : "None";
}

std::string debug_cover(std::optional<std::string> const& value)
{
    return value ? debug(cover_for_log(*value)) : "None";
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

// The parent as a path that can be climbed further: none above a root or an
// empty path; a bare name's parent is the empty path.
std::optional<fs::path> parent_of(fs::path const& path)
{
    if (path.empty() || path.relative_path().empty())
        return std::nullopt;
    return path.parent_path();
}

// The launcher's path relative to the game root: path /g/foo/bin/run.sh with root /g/foo leaves
// /bin/run.sh, and dropping the leading separator gives bin/run.sh. An empty root, as a bare file
// name has, returns the path text unchanged. If the text does not begin with the root's text, or
// nothing is left after it, the bare file name serves instead.
std::string hint_below(std::string const& path_text, fs::path const& root, std::string const& name)
{
    auto root_text = root.string();
    if (root_text.empty())
        return path_text;
    if (!path_text.starts_with(root_text))
        return name;
    auto rest = path_text.substr(root_text.size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.erase(0, 1);
    return rest.empty() ? name : utf8_lossy(rest);
}

std::string clock_game_id()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch would give negative numbers, so it counts as the epoch itself.
    if (since.count() < 0)
        since = {};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // Only the low 16 bits of the nanoseconds within the second go into the id: at 100.5 seconds
    // that is 500000000, or 1dcd6500 in hex, which gives game-100-6500. Two ids can therefore be
    // equal, and choose_game_id tests the result against the list.
    return fmt::format("game-{}-{:04x}", seconds.count(), static_cast<unsigned>(nanos) & 0xFFFFu);
}

bool id_taken(std::vector<model::UserGame> const& games, std::string const& id)
{
    return std::ranges::any_of(games, [&](model::UserGame const& game) { return game.id == id; });
}

// A storage key is preferred as the id, with a counter from 2 when it is taken: foo, then foo-2,
// then foo-3. Without a key, or with an empty one, the clock id is used and its counter starts at
// 1. The result is free only in the list passed in, so that must be the list the game is then
// added to.
std::string choose_game_id(std::vector<model::UserGame> const& games, std::optional<std::string> const& storage_key)
{
    if (storage_key && !storage_key->empty()) {
        if (!id_taken(games, *storage_key))
            return *storage_key;
        for (std::uint64_t counter = 2;; ++counter) {
            auto id = fmt::format("{}-{}", *storage_key, counter);
            if (!id_taken(games, id))
                return id;
        }
    }
    auto base = clock_game_id();
    if (!id_taken(games, base))
        return base;
    for (std::uint64_t counter = 1;; ++counter) {
        auto id = fmt::format("{}-{}", base, counter);
        if (!id_taken(games, id))
            return id;
    }
}

// Looks the game up by id in the list the update hands over, not in the one the caller loaded
// earlier, and swaps in the whole entry. The other entries stay as they are in that list. An id
// that is no longer there is an error; the game is not added anew.
Result<void> replace_game(storage::StorageContext const& context, model::UserGame const& game)
{
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        for (auto& entry : games) {
            if (entry.id == game.id) {
                entry = game;
                return {};
            }
        }
        return fail_text(std::string(games::kGameNotFound));
    }));
    return {};
}

Result<void> store_rules(storage::StorageContext const& context, std::string const& id, model::ImportInstallRules const& rules)
{
    return storage::update_import_rules_file(context, [&](model::ImportRulesFile& file) -> Result<void> {
        // Sets the game's whole rule set: an entry is created if there is none, and an existing
        // one is replaced, not merged.
        file.games[id] = rules;
        return {};
    });
}

// Takes a registration back after a later step of adding failed, so that the
// user's retry does not register a second game on the same folders.
void unregister_game(storage::StorageContext const& context, std::string const& id, bool had_rules)
{
    auto removed = storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        std::erase_if(games, [&](model::UserGame const& game) { return game.id == id; });
        return {};
    });
    // Failures here are only logged, because the caller is already returning the error that led to
    // the rollback. The rules are still taken out when the registry update failed.
    if (!removed)
        logger()->warn("add_user_game rollback: game_id={}, error={}", log::outside(id), log::outside(removed.error()));
    if (had_rules) {
        auto rules = storage::update_import_rules_file(context, [&](model::ImportRulesFile& file) -> Result<void> {
            // Erasing an id that has no entry does nothing, so this also holds when storing the
            // rules was the step that failed.
            file.games.erase(id);
            return {};
        });
        if (!rules)
            logger()->warn("add_user_game rollback: game_id={}, error={}", log::outside(id), log::outside(rules.error()));
    }
}

// The per-game record file an add is about to write, and what it held.
struct LegacyConfigBefore {
    fs::path path;
    // None makes restore_legacy_config delete the file, while an empty string is written back as
    // an empty file.
    std::optional<std::string> content;
};

// Has to run before save_legacy_game_config, or it would record the new content as the old.
Result<LegacyConfigBefore> legacy_config_before(storage::StorageContext const& context, model::UserGame const& game)
{
    auto path = TRY(legacy_game_config_path(context, game));
    return LegacyConfigBefore {path, TRY(read_file_if_exists(path))};
}

void restore_legacy_config(LegacyConfigBefore const& before)
{
    Result<void> restored;
    if (before.content) {
        restored = write_file_atomic(before.path, *before.content);
    } else {
        auto removed = platform::posix_file_layer().unlink(before.path);
        // A missing file is already the wanted state: the add may have failed before it wrote the
        // record.
        if (!removed && removed.error() != std::errc::no_such_file_or_directory)
            restored = fail_text(os_error_text(removed.error()));
    }
    if (!restored)
        logger()->warn("add_user_game rollback: config={}, error={}", log::outside(before.path), log::outside(restored.error()));
}

// The registry comes first, so an id that has left the list fails before the per-game record is
// touched. The view is built only once both writes have succeeded.
Result<model::GameView> finish_edit(
    storage::StorageContext const& context, model::UserGame const& game, GameViewOf const& view_of)
{
    auto copy = game;
    TRY(replace_game(context, copy));
    TRY(save_legacy_game_config(context, copy));
    return view_of(copy);
}

// The folder name of a game's managed mods folder: its name, else its
// storage key, else its id.
std::string mods_folder_name(model::UserGame const& game)
{
    if (!trim_text(game.name).empty())
        return game.name;
    if (game.mod_storage_key && !trim_text(*game.mod_storage_key).empty())
        return *game.mod_storage_key;
    return game.id;
}

// A Windows program starts through Steam or wine, and a native one directly (launch.cpp), so off Windows a native
// launcher counts as much as an ".exe": a script or binary with one of the usual suffixes or with none. The page
// checks the executable name by the same rule before it saves.
bool is_launcher_name(fs::path const& path)
{
    auto name = path.filename().string();
    if (!is_valid_utf8(name))
        return false;
    auto extension = path.extension().string();
    if (ascii_iequals(extension, ".exe"))
        return true;
#ifdef _WIN32
    return false;
#else
    for (std::string_view suffix : {".sh", ".x86_64", ".x86", ".appimage"})
        if (ascii_iequals(extension, suffix))
            return true;
    // Tests the whole name, not the extension, because std::filesystem gives a dotfile such as
    // .profile an empty extension. So start passes, while .profile and notes.txt do not.
    return name.find('.') == std::string::npos;
#endif
}

}

// Splits an executable path into the game root, the file name and the hint that leads from root to
// file. With ExeCheck::TextOnly the file need not exist, but the launcher name rule still applies.
// Every refusal comes back as a message for the user.
Result<ExeSetup> derive_exe_setup(std::string_view game_path, std::optional<std::uint32_t> launch_level, ExeCheck check)
{
    auto text = trim_text(game_path);
    if (text.empty())
        return fail_text("游戏路径不能为空。");
    fs::path path(text);
    if (check == ExeCheck::OnDisk && !is_regular_file_path(path))
        return fail_text("游戏路径必须精确到存在的 exe 文件。");
    if (!is_launcher_name(path))
        return fail_text("启动程序必须是 exe 文件。");
    auto name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name))
        return fail_text("无法识别启动程序文件名。");
    // A bare file name has the empty path as its parent, which is accepted as the root; climbing
    // further from there fails.
    auto root = parent_of(path);
    if (!root)
        return fail_text("无法识别游戏根目录。");
    // No level, 0 and 1 all keep the folder that holds the executable, and each level above 1
    // climbs one folder more. For /g/foo/bin/x64/run.exe, level 3 climbs from x64 to bin to foo,
    // so the root is /g/foo and the hint bin/x64/run.exe.
    for (std::uint32_t level = 1; launch_level && *launch_level > level; ++level) {
        root = parent_of(*root);
        if (!root)
            return fail_text("启动层级超出游戏路径范围。");
    }
    return ExeSetup {*root, name, hint_below(text, *root, name)};
}

namespace {

// A game about to be added, with the import rules it brings.
struct NewGame {
    model::UserGame game;
    std::optional<model::ImportInstallRules> rules;
};

// Works out the new game against the registry list it joins, with the
// registry lock held: its id must be free in that very list.
Result<NewGame> prepare_new_game(storage::StorageContext const& context, model::AddUserGameInput const& input,
    std::string const& name, std::vector<model::UserGame> const& games)
{
    logger()->info("add_user_game input: name={}, launcher_hint={}, game_path={}, launch_level={}, executable_hint={}, "
                   "install_dir={}, mods_dir={}, saves_dir={}, default_mod_path={}, cover_image_path={}",
        log::outside(name), log::outside(input.launcher_hint), debug(input.game_path), debug(input.launch_level),
        log::outside(input.executable_hint),
        debug(input.install_dir), debug(input.mods_dir), debug(input.saves_dir), debug(input.default_mod_path),
        debug_cover(input.cover_image_path));

    // When an executable path is given, it decides both the install folder and the hint, and
    // input.install_dir is ignored. Otherwise those two come from the input as trimmed text.
    std::optional<ExeSetup> setup;
    if (input.game_path)
        setup = TRY(derive_exe_setup(*input.game_path, input.launch_level, ExeCheck::OnDisk));
    logger()->info("add_user_game derived: name={}, exe_setup_root={}, exe_setup_name={}, exe_setup_hint={}", log::outside(name),
        debug_path(setup ? std::optional(setup->root) : std::nullopt), debug(setup ? std::optional(setup->name) : std::nullopt),
        debug(setup ? std::optional(setup->hint) : std::nullopt));

    auto install_dir = setup ? std::optional(path_to_string(setup->root)) : trimmed_or_none(input.install_dir);
    auto hint_text = trim_text(input.executable_hint);
    // The typed hint is compared with the bare file name, ignoring ASCII case, yet what gets
    // stored is the path below the root: Run.exe is accepted for run.exe and may be saved as
    // bin/run.exe.
    if (setup && !hint_text.empty() && !ascii_iequals(hint_text, setup->name))
        return fail("启动程序名称必须与 exe 文件名一致：{}", setup->name);
    auto executable_hint = setup ? setup->hint : hint_text;

    NewGame added;
    // The new game's id is not in the list yet: every listed game is another.
    SavesFolderGame const saves_game {"", install_dir, games};
    auto const saves_dir = trimmed_or_none(input.saves_dir);
    if (saves_dir)
        TRY(check_saves_folder_place(context, saves_game, fs::path(*saves_dir)));
    std::optional<std::string> rule_mod_path;
    if (input.import_rules) {
        // Normalized first, then held against the install and saves folders this game is going to
        // have, which is why both are settled above.
        added.rules = TRY(hold_baseline_rules(context, TRY(normalize_import_rules(*input.import_rules)),
            baseline_rule_roots(install_dir, saves_dir), saves_game));
        rule_mod_path = relative_rule_target_dirs(added.rules->folder_rules);
    }
    auto default_mod_path = trimmed_or_none(input.default_mod_path);
    // A mod path the user typed wins; the folder taken from the rules only fills the gap.
    if (!default_mod_path)
        default_mod_path = rule_mod_path;
    auto storage_key = storage::normalize_key_text(input.mod_storage_key);

    // The steps that create things start here, after the checks on the executable, the saves
    // folder and the rules, so input refused by those makes no mods folder. This runs even when
    // the input names its own mods folder, and a failure ends the add either way.
    auto managed = TRY(ensure_managed_mods_dir(context, name));
    auto mods_dir = trimmed_or_none(input.mods_dir).value_or(path_to_string(managed));
    TRY(platform::ensure_dir(fs::path(mods_dir)));

    // Chosen before the cover is handled, because persist_game_cover is given the id.
    auto id = choose_game_id(games, storage_key);
    auto cover = TRY(persist_game_cover(context, id, input.cover_image_path));
    // Looks for a cover in the install folder only when the input led to none and that folder is
    // known.
    if (!cover && install_dir)
        cover = find_game_cover(fs::path(*install_dir));
    logger()->info("add_user_game resolved: game_id={}, name={}, install_dir={}, mods_dir={}, executable_hint={}, "
                   "default_mod_path={}, cover_image_path={}",
        log::outside(id), log::outside(name), debug(install_dir), debug(mods_dir), log::outside(executable_hint),
        debug(default_mod_path), debug_cover(cover));

    auto& game = added.game;
    game.id = id;
    game.name = name;
    game.launcher_hint = trim_text(input.launcher_hint);
    game.mod_management_mode = games::normalize_mod_management_mode(input.mod_management_mode);
    game.executable_hint = executable_hint;
    game.description = trim_text(input.description);
    game.notes = trim_text(input.notes);
    game.mod_storage_key = storage_key;
    game.default_mod_path = default_mod_path;
    game.default_save_path = trimmed_or_none(input.default_save_path);
    game.install_dir = install_dir;
    game.mods_dir = mods_dir;
    game.saves_dir = saves_dir;
    game.cover_image_path = cover;
    // 0 records that no level was given; derive_exe_setup treats it like 1.
    game.launch_level = input.launch_level.value_or(0);
    return added;
}

}

Result<model::GameView> add_user_game(
    storage::StorageContext const& context, model::AddUserGameInput const& input, GameViewOf const& view_of)
{
    // Held from the read of the registry to the last write: the paths this
    // edit keeps (mods folder, cover) are those of the root it read.
    auto store_use = TRY(storage::use_store(context));
    auto name = trim_text(input.name);
    if (name.empty())
        return fail_text("游戏名称不能为空。");
    // One read-change-write: the id is chosen in the list that gets saved.
    std::optional<NewGame> added;
    // If preparing fails, TRY leaves the callback before push_back, so the list has not grown. The
    // id test and the append use the same list, which keeps the new id unique in it.
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& list) -> Result<void> {
        added = TRY(prepare_new_game(context, input, name, list));
        list.push_back(added->game);
        return {};
    }));
    // Reading the optional relies on the callback above having run to its end, which a successful
    // update implies. These references point into added, which lives until the function returns.
    auto const& game = added->game;
    auto const& rules = added->rules;
    auto const& id = game.id;
    // Declared outside the lambda so that the rollback can tell how far it got: still none means
    // the record was not written, and there is nothing to restore.
    std::optional<LegacyConfigBefore> config_before;
    // Called on the spot so that a failing TRY returns from the lambda and not from the function.
    // Its error lands in rest, the rollback below runs, and the caller still gets the first error.
    auto rest = [&]() -> Result<model::GameView> {
        if (rules)
            TRY(store_rules(context, id, *rules));
        config_before = TRY(legacy_config_before(context, game));
        TRY(save_legacy_game_config(context, game));
        return view_of(game);
    }();
    if (!rest) {
        // The per-game record must go too: every load takes those records in,
        // so the game would come back at the next one.
        if (config_before)
            restore_legacy_config(*config_before);
        unregister_game(context, id, rules.has_value());
    }
    return rest;
}

// Changes only the fields the input carries; a field left out keeps its stored value. The edits
// are made on a copy of the game and reach the registry in finish_edit, while new import rules and
// a new cover are stored on the way there.
Result<model::GameView> update_user_game(
    storage::StorageContext const& context, model::UpdateUserGameInput const& input, GameViewOf const& view_of)
{
    auto store_use = TRY(storage::use_store(context));
    auto const games = TRY(storage::load_user_games(context));
    auto game = TRY(games::find_game_by_id(games, input.game_id));
    logger()->info("update_user_game input: game_id={}, current_name={}, current_install_dir={}, "
                   "current_executable_hint={}, current_default_mod_path={}, current_cover={}, name={}, "
                   "launcher_hint={}, launch_level={}, executable_hint={}, default_mod_path={}, default_save_path={}, "
                   "import_rules_present={}, description_present={}, notes_present={}, saves_dir={}, cover_present={}",
        log::outside(game.id), log::outside(game.name), debug(game.install_dir), log::outside(game.executable_hint),
        debug(game.default_mod_path), debug_cover(game.cover_image_path), debug(input.name), debug(input.launcher_hint),
        debug(input.launch_level), debug(input.executable_hint), debug(input.default_mod_path), debug(input.default_save_path),
        flag(input.import_rules.has_value()), flag(input.description.has_value()), flag(input.notes.has_value()),
        debug(input.saves_dir), flag(input.cover_image_path.has_value()));

    if (input.name) {
        auto name = trim_text(*input.name);
        if (name.empty())
            return fail_text("游戏名称不能为空。");
        // The name becomes the managed mods folder's name at the next load, so
        // it passes the check that adding a game makes.
        game.name = TRY(validate_file_name(name));
    }
    if (input.launcher_hint)
        game.launcher_hint = trim_text(*input.launcher_hint);
    if (input.launch_level)
        game.launch_level = *input.launch_level;
    // Only the key changes: the game keeps its id, even if choose_game_id once made that id from
    // the old key.
    if (input.mod_storage_key)
        game.mod_storage_key = storage::normalize_key_text(input.mod_storage_key);
    if (input.mod_management_mode)
        game.mod_management_mode = games::normalize_mod_management_mode(input.mod_management_mode);
    if (input.executable_hint)
        game.executable_hint = trim_text(*input.executable_hint);
    // Given but blank is different from left out: blank text clears the stored path, and a missing
    // field leaves it alone.
    if (input.default_mod_path)
        game.default_mod_path = trimmed_or_none(input.default_mod_path);
    if (input.default_save_path)
        game.default_save_path = trimmed_or_none(input.default_save_path);
    // The saves folder the game will have after this edit, new or stored. The rules below are held
    // against it, so both may change in one call. The place check runs only for a folder the input
    // names.
    auto const saves_dir = input.saves_dir ? trimmed_or_none(input.saves_dir) : game.saves_dir;
    SavesFolderGame const saves_game {game.id, game.install_dir, games};
    if (input.saves_dir && saves_dir)
        TRY(check_saves_folder_place(context, saves_game, fs::path(*saves_dir)));
    if (input.import_rules) {
        auto rules = TRY(hold_baseline_rules(context, TRY(normalize_import_rules(*input.import_rules)),
            baseline_rule_roots(game.install_dir, saves_dir), saves_game));
        // New rules bring their own default mod folder, which replaces even a stored one, unless
        // this same input states the path. Rules without such a folder leave the stored path as it
        // is.
        if (!input.default_mod_path) {
            if (auto folder = relative_rule_target_dirs(rules.folder_rules))
                game.default_mod_path = folder;
        }
        TRY(store_rules(context, game.id, rules));
    }
    if (input.description)
        game.description = trim_text(*input.description);
    if (input.notes)
        game.notes = trim_text(*input.notes);
    if (input.saves_dir)
        game.saves_dir = trimmed_or_none(input.saves_dir);
    if (input.cover_image_path) {
        logger()->info("update_user_game cover input: game_id={}, cover={}", log::outside(game.id), log::outside(*input.cover_image_path));
        // What is kept is the path persist_game_cover returns, not the input's text. Unlike
        // adding, this makes no search of the install folder.
        game.cover_image_path = TRY(persist_game_cover(context, game.id, input.cover_image_path));
    }
    logger()->info("update_user_game resolved: game_id={}, name={}, install_dir={}, mods_dir={}, saves_dir={}, "
                   "executable_hint={}, default_mod_path={}, cover_image_path={}",
        log::outside(game.id), log::outside(game.name), debug(game.install_dir), debug(game.mods_dir), debug(game.saves_dir),
        log::outside(game.executable_hint),
        debug(game.default_mod_path), debug_cover(game.cover_image_path));
    return finish_edit(context, game, view_of);
}

// Replaces the game's folders as a set, unlike update_user_game: a saves folder that is blank or
// left out clears the stored one, and so does an install folder when no executable path is given.
// A mods folder left blank falls back to the managed one. The level and the hint keep their stored
// values when the input has none.
Result<model::GameView> save_game_paths(
    storage::StorageContext const& context, GamePathsInput const& input, GameViewOf const& view_of)
{
    auto store_use = TRY(storage::use_store(context));
    auto const games = TRY(storage::load_user_games(context));
    auto game = TRY(games::find_game_by_id(games, input.game_id));
    logger()->info("save_game_paths input: game_id={}, name={}, game_path={}, launch_level={}, executable_hint={}, "
                   "install_dir={}, mods_dir={}, saves_dir={}, existing_install_dir={}, existing_executable_hint={}, "
                   "existing_cover={}",
        log::outside(game.id), log::outside(game.name), debug(input.game_path), debug(input.launch_level), debug(input.executable_hint),
        debug(input.install_dir), debug(input.mods_dir), debug(input.saves_dir), debug(game.install_dir),
        log::outside(game.executable_hint), debug_cover(game.cover_image_path));
    // Set before the path is derived, so that a call with a new path but no level climbs by the
    // stored level.
    if (input.launch_level)
        game.launch_level = *input.launch_level;
    std::optional<ExeSetup> setup;
    if (input.game_path)
        setup = TRY(derive_exe_setup(*input.game_path, game.launch_level, ExeCheck::TextOnly));
    logger()->info("save_game_paths derived: game_id={}, launch_level={}, exe_setup_root={}, exe_setup_name={}, "
                   "exe_setup_hint={}",
        log::outside(game.id), game.launch_level, debug_path(setup ? std::optional(setup->root) : std::nullopt),
        debug(setup ? std::optional(setup->name) : std::nullopt), debug(setup ? std::optional(setup->hint) : std::nullopt));

    auto folder_name = mods_folder_name(game);
    if (setup) {
        auto hint = input.executable_hint ? trim_text(*input.executable_hint) : std::string();
        if (!hint.empty() && !ascii_iequals(hint, setup->name))
            return fail("启动程序名称必须与 exe 文件名一致：{}", setup->name);
        game.install_dir = path_to_string(setup->root);
        game.executable_hint = setup->hint;
    } else {
        game.install_dir = trimmed_or_none(input.install_dir);
        if (input.executable_hint)
            game.executable_hint = trim_text(*input.executable_hint);
    }
    // Comes after the install folder is settled, because the check is given the new one, and
    // before any folder is created, so a refused place leaves none behind.
    if (auto saves_dir = trimmed_or_none(input.saves_dir))
        TRY(check_saves_folder_place(context, {game.id, game.install_dir, games}, fs::path(*saves_dir)));
    auto managed = TRY(ensure_managed_mods_dir(context, folder_name));
    game.mods_dir = trimmed_or_none(input.mods_dir).value_or(path_to_string(managed));
    TRY(platform::ensure_dir(fs::path(*game.mods_dir)));
    game.saves_dir = trimmed_or_none(input.saves_dir);
    logger()->info("save_game_paths: game_id={}, install_dir={}, mods_dir={}, saves_dir={}, executable_hint={}", log::outside(game.id),
        debug(game.install_dir), debug(game.mods_dir), debug(game.saves_dir), log::outside(game.executable_hint));
    return finish_edit(context, game, view_of);
}

namespace {

// Dresses an old record as a game so that legacy_config_matches_game can compare two values of one
// type. The record's title stands in for the id, the launcher hint and the storage key alike.
model::UserGame config_candidate(model::LegacyGameConfigFile const& config)
{
    model::UserGame candidate;
    auto title = trim_text(config.game_title);
    candidate.id = title;
    candidate.name = trim_text(config.display_name);
    candidate.launcher_hint = title;
    candidate.mod_storage_key = title;
    candidate.mod_management_mode = std::string(model::kLegacySourceTag);
    return candidate;
}

// A file that cannot be read, is not UTF-8 or does not parse belongs to no game, so the removal
// leaves it in place. A record also counts when its trimmed title equals the game's id, even if
// the general match says no.
bool config_belongs_to(fs::path const& file, model::UserGame const& game)
{
    auto text = read_text_file(file);
    if (!text || !is_valid_utf8(*text))
        return false;
    auto config = model::read_legacy_game_config(*text);
    if (!config)
        return false;
    return storage::legacy_config_matches_game(game, config_candidate(*config)) || trim_text(config->game_title) == game.id;
}

// A file, or a folder in a file's place when it is empty (what removing a
// record's path did before it went through the file layer).
FileResult<void> remove_entry(FileLayer& files, fs::path const& path)
{
    auto removed = files.unlink(path);
    if (!removed && removed.error() == std::errc::is_a_directory)
        return files.rmdir(path);
    return removed;
}

// Works in two passes: first the file named after the game's key, whatever it contains, then the
// other JSON files in the folder whose content points to the game. The second pass catches records
// saved under a different name. Having no configs folder counts as done.
Result<void> remove_legacy_configs(storage::StorageContext const& context, model::UserGame const& game)
{
    fs::path configs = TRY(storage::app_data_dir(context)) / "configs";
    std::error_code error;
    if (!fs::exists(configs, error))
        return {};
    // The key becomes part of a path that gets deleted, so it must pass as a plain file name
    // first.
    auto key = TRY(validate_file_name(legacy_config_key(game)));
    fs::path direct = configs / (key + ".json");
    // symlink_status looks at the entry itself, so a link whose target is gone is still found and
    // removed; fs::exists would report it as missing.
    if (fs::symlink_status(direct, error).type() != fs::file_type::not_found) {
        if (auto removed = remove_entry(*context.files, direct); !removed)
            return fail_text(os_error_text(removed.error()));
    }
    // One file that cannot be deleted does not stop the loop. The first error is kept and returned
    // at the end, and each one is logged.
    std::optional<std::string> failure;
    for (auto const& entry : list_folder(configs).value_or(std::vector<fs::directory_entry> {})) {
        std::error_code kind_error;
        if (!entry.is_regular_file(kind_error))
            continue;
        auto name = entry.path().filename().string();
        // The app's own settings share this folder and are passed over by name, before their
        // content is looked at.
        if (ascii_iequals(name, "app-settings.json") || !is_valid_utf8(name)
            || !ascii_iequals(entry.path().extension().string(), ".json"))
            continue;
        if (!config_belongs_to(entry.path(), game))
            continue;
        if (auto removed = remove_entry(*context.files, entry.path()); !removed) {
            auto text = os_error_text(removed.error());
            logger()->warn("remove_legacy_game_config: 删除 {} 失败：{}", log::outside(entry.path()), text);
            if (!failure)
                failure = text;
        }
    }
    if (failure)
        return fail_text(*failure);
    return {};
}

}

// The per-game records go before the registry entry, because a record left behind would bring the
// game back at the next load. If deleting them fails, the game stays listed and the removal can be
// tried again. The import rules go last.
Result<model::MessageResult> remove_user_game(storage::StorageContext const& context, std::string_view game_id)
{
    auto store_use = TRY(storage::use_store(context));
    auto games = TRY(storage::load_user_games(context));
    auto it = std::ranges::find_if(games, [&](model::UserGame const& game) { return game.id == game_id; });
    if (it == games.end())
        return fail_text("未找到要删除的游戏。");
    auto removed = *it;
    TRY(remove_legacy_configs(context, removed));
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& list) -> Result<void> {
        std::erase_if(list, [&](model::UserGame const& game) { return game.id == game_id; });
        return {};
    }));
    auto rules = TRY(storage::load_import_rules_file(context));
    // Saves a rewrite of the rules file when the game has no rules in it.
    if (rules.games.contains(removed.id)) {
        TRY(storage::update_import_rules_file(context, [&](model::ImportRulesFile& file) -> Result<void> {
            file.games.erase(removed.id);
            return {};
        }));
    }
    return model::MessageResult {"游戏已从工作区移除。", std::nullopt};
}

}
