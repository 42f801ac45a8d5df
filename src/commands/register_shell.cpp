/*
 * Registers the desktop shell's commands: settings and shell state, moving the storage root,
 * background media, the download tool and log lines sent by the page. Reading the state, changing
 * settings and moving the root all end in the same builder, which strips the keys before anything
 * is answered. Changes are written first and then loaded again, so the answer shows what is stored
 * rather than what was asked for. The download tool commands that launch it or open its folder
 * hold the store in use while they resolve the root and work under it.
 */
#include <fstream>
#include "base/file_tree.h"
#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "commands/handlers.h"
#include "model/codecs.h"
#include "platform/autostart.h"
#include "storage/background_media.h"
#include "storage/desktop_settings.h"
#include "downloads/download_tool.h"
#include "games/mod_manager_state.h"
#include "storage/store_lock.h"
#include "storage/storage_root.h"
#include "storage/store_migration.h"

namespace korvel::commands {

namespace fs = std::filesystem;
using storage::DesktopShellSettings;

namespace {

auto logger()
{
    return log::get("korvel_lib::desktop_shell");
}

// Resolves the root at each call instead of caching it, so a root changed by an earlier command is
// picked up.
Result<std::string> storage_root_text(platform::Machine const& machine)
{
    return path_to_string(TRY(storage::resolve_storage_root(storage::StorageContext::from(machine))));
}

// The page's view of the shell: the settings without the user's keys, which
// the page never reads back.
struct DesktopShellState {
    DesktopShellSettings settings;
    // What the platform reports at the time of the answer, not the stored launchOnStartup wish;
    // the two can differ.
    bool autostartEnabled = false;
    // The root in effect as text, which after a move is the one the move returned.
    std::string resolvedStorageRootDir;
    // KORVEL_STORAGE_DIR fixes the storage root: the page cannot change it.
    bool storageRootFromEnvironment = false;
};

// Names the JSON fields the page sees. The codec is built once, on first use, and shared
// afterwards. A member added to the struct stays invisible to the page until it is listed here
// too.
json::RecordCodec<DesktopShellState> const& json_codec(json::Tag<DesktopShellState>)
{
    using S = DesktopShellState;
    static json::RecordCodec<S> const codec {"DesktopShellState", {
                                                                      json::field("settings", &S::settings),
                                                                      json::field("autostartEnabled", &S::autostartEnabled),
                                                                      json::field("resolvedStorageRootDir", &S::resolvedStorageRootDir),
                                                                      json::field("storageRootFromEnvironment", &S::storageRootFromEnvironment),
                                                                  }};
    return codec;
}

// The one place where the answer is put together. The settings come by value, so clearing the
// three keys touches this copy and not the stored ones. A new secret in the settings has to be
// cleared here as well, or it would be sent to the page.
DesktopShellState shell_state(platform::Machine const& machine, DesktopShellSettings settings, std::string root)
{
    settings.translationSecretKey.reset();
    settings.nexusApiKey.reset();
    settings.aiApiKey.reset();
    auto from_environment = machine.environment->get(storage::kStorageDirEnv);
    // A variable that is set but blank does not count: a value of two spaces trims to nothing and
    // gives false, while "/data" gives true.
    bool fixed = from_environment && !trim_text(*from_environment).empty();
    return DesktopShellState {std::move(settings), platform::is_autostart_enabled(*machine.folders), std::move(root), fixed};
}

Result<DesktopShellState> desktop_shell_state(platform::Machine const& machine)
{
    auto settings = TRY(storage::load_desktop_shell_settings(storage::settings_places(machine)));
    auto root = TRY(storage_root_text(machine));
    return shell_state(machine, std::move(settings), std::move(root));
}

// Writes an optional string for the log in the style of Rust's debug output: no value gives None,
// and a"b gives Some("a\"b"). A data URL is recognised on the raw value and skips the escaping
// loop. Both kinds go through log::outside_text before they are quoted.
std::string debug_text(std::optional<std::string> const& value)
{
    if (!value)
        return "None";
    if (log::is_data_url(*value))
        return "Some(\"" + log::outside_text(*value) + "\")";
    std::string out;
    for (char c : *value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return "Some(\"" + log::outside_text(out) + "\")";
}

// Checks, stores, reloads, applies autostart and answers, in that order. A patch that fails the
// check returns before anything is changed.
Result<DesktopShellState> update_settings(platform::Machine const& machine, storage::DesktopShellSettingsPatch const& patch)
{
    TRY(storage::check_settings_patch(patch));
    auto places = storage::settings_places(machine);
    // The patch is applied inside the change function, to the settings that function supplies,
    // rather than to a copy loaded here earlier.
    TRY(storage::change_desktop_shell_settings(places, [&](DesktopShellSettings& s) { storage::apply_settings_patch(s, patch); }));
    auto settings = TRY(storage::load_desktop_shell_settings(places));
    // Logged when the patch carries a path or a mute switch; a patch with nothing but a new
    // opacity writes no line.
    if (patch.backgroundImagePath || patch.backgroundMediaMuted)
        logger()->info("[background-media] settings updated path={} muted={} opacity={} text_mode={}",
            debug_text(settings.backgroundImagePath), settings.backgroundMediaMuted, settings.backgroundOpacity,
            settings.backgroundTextMode);
    // Runs at every update, even when the patch leaves autostart alone, which brings the platform
    // back in line with the stored setting. It comes after the store, so an error here is returned
    // although the settings have already been changed.
    TRY(platform::apply_autostart(*machine.folders, settings.launchOnStartup));
    auto root = TRY(storage_root_text(machine));
    return shell_state(machine, std::move(settings), std::move(root));
}

// Moves the store and records the new root in the settings. The recording happens in a callback
// that receives the old and new paths, so a failure to record is reported to the move itself and
// not discovered after it has returned.
Result<DesktopShellState> update_storage_root(platform::Machine const& machine, std::optional<std::string> const& requested_arg)
{
    auto context = storage::StorageContext::from(machine);
    auto places = storage::settings_places(machine);
    auto settings = TRY(storage::load_desktop_shell_settings(places));
    std::optional<std::string> requested;
    // A missing argument and a blank one both leave the request empty; otherwise the surrounding
    // spaces are cut off before the path is used.
    if (requested_arg && !trim_text(*requested_arg).empty())
        requested = trim_text(*requested_arg);
    // The settings lock is not held across the move, so the settings are read
    // again once the store has moved, still before the store is let go.
    auto new_root = TRY(storage::update_storage_root_impl(
        context, requested, [&](fs::path const& old_root, fs::path const& moved_to) -> Result<void> {
            TRY(storage::record_storage_root_change(
                places, settings, path_to_string(old_root), path_to_string(moved_to), requested));
            return {};
        }));
    // The settings loaded at the top predate the move, so the answer needs a fresh copy.
    auto reloaded = TRY(storage::load_desktop_shell_settings(places));
    return shell_state(machine, std::move(reloaded), std::move(new_root));
}

// Media up to this size is answered in one piece; larger files are streamed.
constexpr std::uintmax_t kInlineMediaLimit = 1U << 20;

// Answers with the configured background, either as bytes or as a file for the host to stream.
// Missing configuration, an unresolvable path and an unreadable file each come back as this call's
// error.
Result<Output> background_media_bytes(platform::Machine const& machine)
{
    auto settings = TRY(storage::load_desktop_shell_settings(storage::settings_places(machine)));
    if (!settings.backgroundImagePath)
        return fail_text("尚未配置背景媒体。");
    auto root = TRY(storage_root_text(machine));
    auto path = TRY(storage::resolve_background_media_path(root, *settings.backgroundImagePath));
    std::error_code ec;
    // The error_code overload reports a missing file without throwing, so it becomes an ordinary
    // failure below.
    auto size = fs::file_size(path, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto ext = path.extension().string();
    // Turns ".mp4" into "mp4". The extension is used for nothing but the log line, so one that is
    // not valid UTF-8 is simply blanked and does not fail the call.
    if (!ext.empty())
        ext.erase(0, 1);
    if (!is_valid_utf8(ext))
        ext.clear();
    logger()->info("[background-media] read start value={} path={} ext={} bytes={}", log::outside(*settings.backgroundImagePath),
        log::outside(path), log::outside(ext), size);
    // The limit itself still counts as small: 1048576 bytes are read into memory, 1048577 are
    // streamed.
    if (size > kInlineMediaLimit) {
        // A video can be gigabytes: the host streams it from the file instead.
        // Opening it here still reports an unreadable file as this call's error.
        std::ifstream probe(path, std::ios::binary);
        // errno is read first, before logging or other calls can overwrite it.
        if (!probe) {
            auto error = os_error_text(errno);
            logger()->warn("[background-media] read failed path={} error={}", log::outside(path), error);
            return fail_text(error);
        }
        logger()->info("[background-media] serving from file path={} bytes={}", log::outside(path), size);
        // Hands over the path and the size measured above; the content type is the generic one,
        // whatever the extension.
        return Output::file(path_to_string(path), "application/octet-stream", size);
    }
    auto bytes = read_file(path);
    if (!bytes) {
        logger()->warn("[background-media] read failed path={} error={}", log::outside(path), log::outside(bytes.error()));
        return fail_text(bytes.error());
    }
    logger()->info("[background-media] read success path={} bytes={}", log::outside(path), bytes->size());
    return Output::bytes(std::move(*bytes));
}

Result<downloads::DownloadToolStatus> download_tool_status(platform::Machine const& machine)
{
    return downloads::download_tool_status(TRY(storage_root_text(machine)), downloads::download_tool_search_dirs(machine));
}

// Starts the tool and answers with the path of its file.
Result<Output> launch_download_tool(platform::Machine const& machine)
{
    // The tool is installed under the root that holds once a running move is done.
    auto store_use = TRY(storage::use_store(storage::StorageContext::from(machine)));
    // The root is resolved in this expression, after the store has been taken; resolving it
    // earlier could yield a root that a move then leaves behind. The local store_use keeps its
    // hold until the function returns.
    auto file = TRY(downloads::launch_download_tool(
        TRY(storage_root_text(machine)), downloads::download_tool_search_dirs(machine), downloads::download_tool_starter(machine)));
    return Output::encoded(path_to_string(file));
}

Result<Output> open_download_tool_dir(platform::Machine const& machine)
{
    auto store_use = TRY(storage::use_store(storage::StorageContext::from(machine)));
    auto dir = downloads::download_tool_dir(TRY(storage_root_text(machine)));
    // Creates the folder before showing it, so the command also works when the tool was never
    // installed.
    TRY(make_dirs(*machine.files, dir));
    TRY(machine.opener->show_in_file_manager(dir));
    return Output::encoded(path_to_string(dir));
}

}

void register_shell(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct(
        "get_windows_runtime_diagnostics", [machine](Call&) { return games::probe_runtime_diagnostics(*machine.processes); });
    handlers.direct("get_desktop_shell_state", [machine](Call&) { return desktop_shell_state(machine); });
    handlers.direct("update_desktop_shell_settings",
        [machine](Call&, std::optional<bool> close_to_tray, std::optional<bool> start_minimized,
            std::optional<bool> launch_on_startup, std::optional<bool> run_checks, std::optional<std::string> image,
            std::optional<float> opacity, std::optional<std::string> text_mode, std::optional<bool> muted,
            std::optional<std::string> tool_path, std::optional<std::string> secret_id,
            std::optional<std::string> secret_key, std::optional<std::string> nexus_key,
            std::optional<bool> auto_localize) {
            // The patch is filled by position, so this order must match both the parameters above
            // and the members of the patch. Neighbours such as secret_id and secret_key share a
            // type, and swapping them would still compile.
            return update_settings(machine, {close_to_tray, start_minimized, launch_on_startup, run_checks, std::move(image), opacity, std::move(text_mode), muted, std::move(tool_path), std::move(secret_id), std::move(secret_key), std::move(nexus_key), auto_localize});
        });
    // Blocking, since moving a store may take long; the settings update above is direct.
    handlers.blocking("update_storage_root_dir",
        [machine](Call&, std::optional<std::string> root) { return update_storage_root(machine, root); });
    handlers.blocking("get_background_media_bytes", [machine](Call&) { return background_media_bytes(machine); });
    // Label and details are text from the page, so both pass through log::outside before they
    // reach the log.
    handlers.direct("log_mod_toggle_event", [](Call&, std::string label, std::string details) {
        logger()->info("[mod-toggle] frontend {}: {}", log::outside(label), log::outside(details));
    });
    handlers.direct("log_background_media_event", [](Call&, std::string label, std::string details) {
        logger()->info("[background-media] frontend {}: {}", log::outside(label), log::outside(details));
    });
    handlers.direct("get_download_tool_status", [machine](Call&) { return download_tool_status(machine); });
    handlers.direct("launch_download_tool", [machine](Call&) { return launch_download_tool(machine); });
    handlers.direct("open_download_tool_dir", [machine](Call&) { return open_download_tool_dir(machine); });
}

}
