#include <fstream>
#include <memory>
#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "commands/handlers.h"
#include "platform/autostart.h"
#include "platform/executable.h"
#include "model/codecs.h"
#include "platform/opener.h"
#include "storage/background_media.h"
#include "storage/desktop_settings.h"
#include "storage/download_tool.h"
#include "storage/mod_manager_state.h"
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

// Resolved anew at every call: the environment and the settings file decide.
storage::SettingsPlaces system_places()
{
    auto context = std::make_shared<storage::StorageContext>(storage::StorageContext::system());
    return {[context] { return storage::app_data_dir(*context); },
        [context] { return storage::resolve_storage_root(*context); }};
}

Result<std::string> storage_root_text()
{
    return path_to_string(TRY(storage::resolve_storage_root(storage::StorageContext::system())));
}

Result<void> apply_autostart(bool enable)
{
    if (!enable)
        return platform::disable_autostart();
    auto executable = platform::executable_path();
    if (!executable)
        return fail_text("无法读取程序路径，不能设置开机自启。");
    return platform::enable_autostart(*executable);
}

// The page never reads the user's keys back.
std::string state_json(DesktopShellSettings settings, std::string const& root)
{
    settings.translationSecretKey.reset();
    settings.nexusApiKey.reset();
    settings.aiApiKey.reset();
    return "{\"settings\":" + json::write_compact(settings) + ",\"autostartEnabled\":"
        + (platform::is_autostart_enabled() ? "true" : "false") + ",\"resolvedStorageRootDir\":"
        + json::write_compact(root) + "}";
}

Result<Output> desktop_shell_state()
{
    auto settings = TRY(storage::load_desktop_shell_settings(system_places()));
    auto root = TRY(storage_root_text());
    return Output::json_text(state_json(std::move(settings), root));
}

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

Result<Output> update_settings(storage::DesktopShellSettingsPatch const& patch)
{
    TRY(storage::check_settings_patch(patch));
    auto places = system_places();
    TRY(storage::change_desktop_shell_settings(places, [&](DesktopShellSettings& s) { storage::apply_settings_patch(s, patch); }));
    auto settings = TRY(storage::load_desktop_shell_settings(places));
    if (patch.backgroundImagePath || patch.backgroundMediaMuted)
        logger()->info("[background-media] settings updated path={} muted={} opacity={} text_mode={}",
            debug_text(settings.backgroundImagePath), settings.backgroundMediaMuted, settings.backgroundOpacity,
            settings.backgroundTextMode);
    TRY(apply_autostart(settings.launchOnStartup));
    auto root = TRY(storage_root_text());
    return Output::json_text(state_json(std::move(settings), root));
}

Result<Output> update_storage_root(std::optional<std::string> const& requested_arg)
{
    auto context = storage::StorageContext::system();
    auto places = system_places();
    auto settings = TRY(storage::load_desktop_shell_settings(places));
    std::optional<std::string> requested;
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
    auto reloaded = TRY(storage::load_desktop_shell_settings(places));
    return Output::json_text(state_json(std::move(reloaded), new_root));
}

// Media up to this size is answered in one piece; larger files are streamed.
constexpr std::uintmax_t kInlineMediaLimit = 1U << 20;

Result<Output> background_media_bytes()
{
    auto settings = TRY(storage::load_desktop_shell_settings(system_places()));
    if (!settings.backgroundImagePath)
        return fail_text("尚未配置背景媒体。");
    auto root = TRY(storage_root_text());
    auto path = TRY(storage::resolve_background_media_path(root, *settings.backgroundImagePath));
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto ext = path.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    if (!is_valid_utf8(ext))
        ext.clear();
    logger()->info("[background-media] read start value={} path={} ext={} bytes={}", log::outside(*settings.backgroundImagePath),
        log::outside(path), log::outside(ext), size);
    if (size > kInlineMediaLimit) {
        // A video can be gigabytes: the host streams it from the file instead.
        // Opening it here still reports an unreadable file as this call's error.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            auto error = os_error_text(errno);
            logger()->warn("[background-media] read failed path={} error={}", log::outside(path), error);
            return fail_text(error);
        }
        logger()->info("[background-media] serving from file path={} bytes={}", log::outside(path), size);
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

Result<Output> download_tool_status()
{
    auto status = storage::download_tool_status(TRY(storage_root_text()), storage::download_tool_search_dirs());
    nlohmann::ordered_json answer;
    answer["expectedDir"] = status.expectedDir;
    answer["expectedFilePath"] = status.expectedFilePath;
    answer["installed"] = status.installed;
    answer["bundledAvailable"] = status.bundledAvailable;
    return Output::json(answer);
}

Result<Output> launch_download_tool()
{
    // The tool is installed under the root that holds once a running move is done.
    auto store_use = TRY(storage::use_store(storage::StorageContext::system()));
    auto file = TRY(storage::launch_download_tool(
        TRY(storage_root_text()), storage::download_tool_search_dirs(), storage::start_download_tool));
    return Output::json(nlohmann::json(path_to_string(file)));
}

Result<Output> open_download_tool_dir()
{
    auto store_use = TRY(storage::use_store(storage::StorageContext::system()));
    auto dir = storage::download_tool_dir(TRY(storage_root_text()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    TRY(platform::open_in_file_manager(dir));
    return Output::json(nlohmann::json(path_to_string(dir)));
}

}

void register_shell(HandlerRegistry& handlers)
{
    handlers.direct("get_windows_runtime_diagnostics",
        [](Call&) { return Output::json_text(json::write_compact(storage::probe_runtime_diagnostics())); });
    handlers.direct("get_desktop_shell_state", [](Call&) { return desktop_shell_state(); });
    handlers.direct("update_desktop_shell_settings",
        [](Call&, std::optional<bool> close_to_tray, std::optional<bool> start_minimized,
            std::optional<bool> launch_on_startup, std::optional<bool> run_checks, std::optional<std::string> image,
            std::optional<float> opacity, std::optional<std::string> text_mode, std::optional<bool> muted,
            std::optional<std::string> tool_path, std::optional<std::string> secret_id,
            std::optional<std::string> secret_key, std::optional<std::string> nexus_key,
            std::optional<bool> auto_localize) {
            return update_settings({close_to_tray, start_minimized, launch_on_startup, run_checks, std::move(image),
                opacity, std::move(text_mode), muted, std::move(tool_path), std::move(secret_id),
                std::move(secret_key), std::move(nexus_key), auto_localize});
        });
    handlers.blocking("update_storage_root_dir",
        [](Call&, std::optional<std::string> root) { return update_storage_root(root); });
    handlers.blocking("get_background_media_bytes", [](Call&) { return background_media_bytes(); });
    handlers.direct("log_mod_toggle_event", [](Call&, std::string label, std::string details) {
        logger()->info("[mod-toggle] frontend {}: {}", log::outside(label), log::outside(details));
    });
    handlers.direct("log_background_media_event", [](Call&, std::string label, std::string details) {
        logger()->info("[background-media] frontend {}: {}", log::outside(label), log::outside(details));
    });
    handlers.direct("get_download_tool_status", [](Call&) { return download_tool_status(); });
    handlers.direct("launch_download_tool", [](Call&) { return launch_download_tool(); });
    handlers.direct("open_download_tool_dir", [](Call&) { return open_download_tool_dir(); });
}

}
