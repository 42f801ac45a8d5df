/*
 * Carries out the launcher operations for a game: enabling a mod folder, showing the state,
 * repairing, uninstalling, switching a mod and scanning a source folder. Those that write look up
 * the game, refuse to go on while it or its launcher runs, and only then resolve the folders and
 * touch the index files and `dlc_load.json`. Changes to the enabled list run as callbacks inside
 * update_dlc_load, and an operation that answers a status reads it afresh from disk afterwards.
 */
#include "games/paradox_launcher.h"
#include "platform/file_layer.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/text/ascii.h"
#include "base/file_lock.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/paradox_dlc_load.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// The kernel cuts a process's command name to this many bytes.
constexpr std::size_t kCommandNameLimit = 15;

std::string_view last_component(std::string_view path)
{
    // Both separators count, since the game table and Wine command lines use backslashes:
    // "binaries\ck3.exe" gives "ck3.exe".
    auto const slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string executable_stem(std::string_view exe)
{
    auto name = last_component(exe);
    auto const dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return std::string(name);
}

bool names_match(std::string const& candidate, std::string const& wanted)
{
    return candidate == wanted || candidate == wanted + ".exe";
}

// `wanted` must already be lower case; only the process's own names are lowered here.
bool process_is(platform::RunningProcess const& process, std::string const& wanted)
{
    auto const comm = ascii_lower(process.command_name);
    if (names_match(comm, wanted))
        return true;
    // A cut name can only match as a prefix: a 13-letter stem plus ".exe" is 17 bytes and shows up
    // as the stem and ".e". The length test keeps short names out, or "ck" would match "ck3.exe".
    if (comm.size() == kCommandNameLimit && (wanted + ".exe").starts_with(comm))
        return true;
    return !process.argv0.empty() && names_match(ascii_lower(last_component(process.argv0)), wanted);
}

// What one folder lookup yielded, kept together so that all steps of an operation use the same
// folder and the path form that belongs to it.
struct GameFiles {
    ParadoxGame game;
    ParadoxUserDir user_dir;
    fs::path index_dir;
    fs::path dlc_load;
};

Result<ParadoxGame> lookup(std::string_view game_key)
{
    auto game = find_paradox_game(game_key);
    if (!game)
        return fail_text(unknown_paradox_key_text(game_key));
    return *game;
}

Result<GameFiles> game_files(ParadoxContext const& context, ParadoxGame const& game)
{
    auto user_dir = TRY(paradox_user_dir(context.places, game));
    return GameFiles {game, user_dir, user_dir.path / "mod", user_dir.path / "dlc_load.json"};
}

// "mod/a.mod" is checked as "a.mod" in the index folder. An entry without the "mod/" prefix is
// passed over, so paradox_repair leaves it in the list. A file whose state cannot be read counts
// as gone, as does a folder of that name.
std::vector<std::string> dangling_entries(fs::path const& index_dir, std::vector<std::string> const& enabled)
{
    std::vector<std::string> dangling;
    for (auto const& entry : enabled) {
        if (!entry.starts_with("mod/"))
            continue;
        std::error_code ec;
        if (!fs::is_regular_file(index_dir / entry.substr(4), ec))
            dangling.push_back(entry);
    }
    return dangling;
}

// The enabled list is read once and handed to both the listing and the dangling check, so the two
// agree. A missing or damaged `dlc_load.json` shows as nothing enabled.
ParadoxStatus status_of(ParadoxContext const& context, GameFiles const& files)
{
    ParadoxStatus status;
    status.enabled = read_dlc_load(files.dlc_load).enabled_mods;
    status.installed = list_paradox_index_entries(files.index_dir, status.enabled, files.user_dir.form);
    status.dangling = dangling_entries(files.index_dir, status.enabled);
    status.running_processes = find_running_processes(files.game, context.processes);
    return status;
}

// A bare file name in the index folder, never a path that leaves it.
bool is_bare_file_name(std::string_view name)
{
    // The last test refuses a Windows drive prefix such as "c:a.mod", which has no separator but
    // still names another place.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos
        && !(name.size() >= 2 && name[1] == ':');
}

// Either a descriptor or any single one of the marker folders is enough, so a mod that has no
// descriptor yet is still recognised.
bool is_content_folder(fs::path const& folder)
{
    static constexpr std::array<std::string_view, 12> kMarkers {"common", "events", "localisation", "gfx", "history",
        "decisions", "missions", "interface", "map", "sound", "customizable_localization", "tutorial"};
    std::error_code ec;
    if (fs::is_regular_file(folder / "descriptor.mod", ec))
        return true;
    return std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view marker) {
        std::error_code marker_ec;
        return fs::is_directory(folder / marker, marker_ec);
    });
}

std::string joined(std::vector<std::string> const& items, std::string_view separator)
{
    std::string out;
    for (auto const& item : items) {
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

}

ParadoxContext ParadoxContext::from(platform::Machine const& machine)
{
    return {ParadoxPlaces::from(machine), [processes = machine.processes] { return processes->running(); }, machine.clock};
}

// Answers the searched names, not the processes: each appears at most once, the game's own first,
// however many processes match. An empty lister reads as nothing running, and
// ensure_game_not_running then succeeds.
std::vector<std::string> find_running_processes(ParadoxGame const& game, ProcessLister const& processes)
{
    std::vector<std::string> names;
    if (auto stem = executable_stem(game.exe); !stem.empty())
        names.push_back(std::move(stem));
    names.emplace_back("bootstrapper-v2");
    names.emplace_back("dowser");
    auto const running = processes ? processes() : std::vector<platform::RunningProcess> {};
    std::vector<std::string> found;
    for (auto const& name : names) {
        auto const wanted = ascii_lower(name);
        if (std::any_of(running.begin(), running.end(), [&](auto const& process) { return process_is(process, wanted); }))
            found.push_back(name);
    }
    return found;
}

Result<void> ensure_game_not_running(ParadoxGame const& game, ProcessLister const& processes)
{
    auto running = find_running_processes(game, processes);
    if (running.empty())
        return {};
    return fail("{} 或其启动器正在运行（{}），现在写入会被覆盖。请先完全退出游戏和启动器。", game.display_name,
        joined(running, ", "));
}

Result<ParadoxEnableResult> paradox_enable(
    ParadoxContext const& context, std::string_view game_key, std::string_view source_root, std::string_view folder, bool enable)
{
    auto game = TRY(lookup(game_key));
    TRY(ensure_game_not_running(game, context.processes));
    auto files = TRY(game_files(context, game));
    auto const enabled = read_dlc_load(files.dlc_load).enabled_mods;
    auto known_names = collect_item_names(list_paradox_index_entries(files.index_dir, enabled, files.user_dir.form));
    // The index file comes before the list entry: if writing it fails, the list never gains an
    // entry that leads nowhere.
    auto result = TRY(write_paradox_mod_index(files.index_dir, source_root, folder, known_names, files.user_dir.form));
    // With `enable` false an entry already in the list stays; this call never disables. A game of
    // the Sqlite kind gets its index file only.
    if (enable && game.enable_kind == ParadoxEnableKind::DlcLoad) {
        auto const entry = paradox_entry_text(result.index_file);
        TRY(update_dlc_load(files.dlc_load, *context.clock, [&](DlcLoad& record) {
            // Already listed means no write and no new backup, and the mod keeps its place in the
            // order.
            if (std::find(record.enabled_mods.begin(), record.enabled_mods.end(), entry) != record.enabled_mods.end())
                return false;
            record.enabled_mods.push_back(entry);
            return true;
        }));
    }
    return result;
}

Result<ParadoxStatus> paradox_status(ParadoxContext const& context, std::string_view game_key)
{
    auto game = TRY(lookup(game_key));
    auto files = TRY(game_files(context, game));
    return status_of(context, files);
}

Result<ParadoxStatus> paradox_repair(ParadoxContext const& context, std::string_view game_key)
{
    auto game = TRY(lookup(game_key));
    TRY(ensure_game_not_running(game, context.processes));
    auto files = TRY(game_files(context, game));
    TRY(update_dlc_load(files.dlc_load, *context.clock, [&](DlcLoad& record) {
        // Judged inside the callback, on the list just read under the lock, so an entry added by
        // an earlier change is neither lost nor missed.
        auto const dangling = dangling_entries(files.index_dir, record.enabled_mods);
        if (dangling.empty())
            return false;
        remove_strings_in_list(record.enabled_mods, dangling);
        return true;
    }));
    return status_of(context, files);
}

Result<ParadoxStatus> paradox_uninstall(ParadoxContext const& context, std::string_view game_key, std::string_view mod_file)
{
    auto game = TRY(lookup(game_key));
    TRY(ensure_game_not_running(game, context.processes));
    auto files = TRY(game_files(context, game));
    // A name with a separator skips the deletion, but its entry still leaves the list below.
    if (is_bare_file_name(mod_file)) {
        auto const index_file = files.index_dir / std::string(mod_file);
        FileLock lock(index_file);
        std::error_code ec;
        // symlink_status does not follow links, so a symbolic link is not a regular file here and
        // stays in place.
        if (fs::is_regular_file(fs::symlink_status(index_file, ec))) {
            if (auto removed = platform::posix_file_layer().unlink(index_file); !removed)
                return fail("删除索引失败：{}", os_error_text(removed.error()));
        }
    }
    // Deleting the file first means that a failed deletion leaves the list as it was. A failure
    // from here on leaves a dangling entry, which paradox_repair can remove.
    auto const entry = paradox_entry_text(mod_file);
    TRY(update_dlc_load(files.dlc_load, *context.clock, [&](DlcLoad& record) {
        if (std::find(record.enabled_mods.begin(), record.enabled_mods.end(), entry) == record.enabled_mods.end())
            return false;
        remove_equal_strings(record.enabled_mods, entry);
        return true;
    }));
    return status_of(context, files);
}

Result<ParadoxStatus> paradox_set_enabled(
    ParadoxContext const& context, std::string_view game_key, std::string_view mod_file, bool enable)
{
    auto game = TRY(lookup(game_key));
    if (game.enable_kind == ParadoxEnableKind::Sqlite)
        return fail("{} 的启用状态由启动器的 launcher-v2.sqlite 管理，本工具无法写入（已生成索引，可在游戏内启用）",
            game.display_name);
    if (!is_bare_file_name(mod_file))
        return fail("无效的索引文件名：{}", mod_file);
    TRY(ensure_game_not_running(game, context.processes));
    auto files = TRY(game_files(context, game));
    auto const entry = paradox_entry_text(mod_file);
    TRY(update_dlc_load(files.dlc_load, *context.clock, [&](DlcLoad& record) {
        auto& mods = record.enabled_mods;
        // Disabling removes repeated entries too, while enabling appends at most one. The answer
        // is true either way, so the file is rewritten even when the list did not change.
        if (!enable)
            remove_equal_strings(mods, entry);
        else if (std::find(mods.begin(), mods.end(), entry) == mods.end())
            mods.push_back(entry);
        return true;
    }));
    return status_of(context, files);
}

// Looks at the first matching index file only: when two lead to the same folder and just the
// second is enabled, the answer is false.
bool paradox_content_enabled(fs::path const& index_dir, fs::path const& parent, std::string_view folder,
    std::vector<std::string> const& enabled, ParadoxPathForm form)
{
    auto index_file = find_index_files_for_content(index_dir, parent, folder, form);
    if (!index_file)
        return false;
    auto const entry = paradox_entry_text(*index_file);
    return std::find(enabled.begin(), enabled.end(), entry) != enabled.end();
}

Result<std::vector<ParadoxModFolder>> paradox_scan(std::string_view game_key, std::string_view source_root)
{
    TRY(lookup(game_key));
    fs::path const root {std::string(source_root)};
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return fail("mod 来源目录不存在：{}", source_root);
    std::vector<ParadoxModFolder> folders;
    fs::directory_iterator it(root, ec);
    // A root that exists but cannot be opened gives an empty list, unlike a missing one, which is
    // an error.
    if (ec)
        return folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping ends the scan, and the folders gathered so far are still
        // answered.
        if (ec)
            break;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || !is_content_folder(it->path()))
            continue;
        auto const folder_name = path_to_string(it->path().filename());
        auto descriptor = read_descriptor(it->path());
        ParadoxModFolder folder;
        folder.folder = folder_name;
        folder.full_path = path_to_string(it->path());
        folder.name = descriptor && descriptor->name ? *descriptor->name : folder_name;
        folder.version = descriptor && descriptor->version ? *descriptor->version : "-";
        folder.supported_version = descriptor && descriptor->supported_version ? *descriptor->supported_version : "-";
        folder.dependencies = descriptor ? joined(descriptor->dependencies, " / ") : "";
        folder.has_descriptor = descriptor.has_value();
        folder.index_file_name = paradox_index_file_name(folder_name, descriptor);
        folders.push_back(std::move(folder));
    }
    // Names that differ only in case keep the order in which the directory gave them.
    std::stable_sort(folders.begin(), folders.end(),
        [](auto const& a, auto const& b) { return lower_case(a.name) < lower_case(b.name); });
    return folders;
}

}
