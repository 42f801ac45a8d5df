/*
 * Decides what a page may call from three fixed lists: own commands, shell operations and link
 * schemes. The first two checks need a caller that is the packaged top frame of the main window,
 * and then an exact match in their own list. The link check looks at the address alone and says
 * nothing about who asked. Nothing here changes at run time, so the checks can be called in
 * whatever order suits the host.
 */
#include "page_permissions.h"

#include <algorithm>
#include <array>

namespace korvel::gamebox {

namespace {

// Keep the array size equal to the number of names. Too many names fail to compile, but too few
// leave empty views at the end, and then the empty name would count as an own command.
constexpr std::array<std::string_view, 4> kOwnCommands = {
    "list_wallpapers",
    "import_wallpaper",
    "delete_wallpaper",
    "launch_mod_manager",
};

// The shell's default sets of its core facilities, the dialogs' and the
// opener's defaults, and the four window actions of the page's title bar.
constexpr std::array<std::string_view, 101> kGranted = {
    // application information (8)
    "app:name",
    "app:version",
    "app:identifier",
    "app:bundle_type",
    "app:shell_version",
    "app:supports_multiple_windows",
    "app:register_listener",
    "app:remove_listener",
    // events (4)
    "event:listen",
    "event:unlisten",
    "event:emit",
    "event:emit_to",
    // images (5)
    "image:new",
    "image:from_bytes",
    "image:from_path",
    "image:rgba",
    "image:size",
    // menus (22)
    "menu:new",
    "menu:create_default",
    "menu:append",
    "menu:prepend",
    "menu:insert",
    "menu:remove",
    "menu:remove_at",
    "menu:items",
    "menu:get",
    "menu:popup",
    "menu:set_as_app_menu",
    "menu:set_as_window_menu",
    "menu:set_as_windows_menu_for_nsapp",
    "menu:set_as_help_menu_for_nsapp",
    "menu:text",
    "menu:set_text",
    "menu:is_enabled",
    "menu:set_enabled",
    "menu:set_accelerator",
    "menu:is_checked",
    "menu:set_checked",
    "menu:set_icon",
    // paths (8)
    "path:resolve_directory",
    "path:resolve",
    "path:normalize",
    "path:join",
    "path:dirname",
    "path:extname",
    "path:basename",
    "path:is_absolute",
    // resources (1)
    "resources:close",
    // tray (12)
    "tray:new",
    "tray:get_by_id",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_as_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    // web views (4)
    "webview:get_all_webviews",
    "webview:webview_position",
    "webview:webview_size",
    "webview:internal_toggle_devtools",
    // windows: the default 28 and the four title-bar actions (32)
    "window:get_all_windows",
    "window:title",
    "window:theme",
    "window:scale_factor",
    "window:inner_position",
    "window:outer_position",
    "window:inner_size",
    "window:outer_size",
    "window:current_monitor",
    "window:primary_monitor",
    "window:available_monitors",
    "window:monitor_from_point",
    "window:cursor_position",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:activity_name",
    "window:scene_identifier",
    "window:internal_toggle_maximize",
    "window:minimize",
    "window:toggle_maximize",
    "window:close",
    "window:start_dragging",
    // native dialogs (3)
    "dialog:message",
    "dialog:open",
    "dialog:save",
    // opener (2)
    "opener:open_url",
    "opener:reveal_item_in_dir",
};

constexpr std::array<std::string_view, 4> kOpenerSchemes = {"mailto:", "tel:", "http://", "https://"};

bool from_main_page(PageCaller const& caller)
{
    // Both parts are needed, since a frame inside the page can carry the same window label. A
    // default PageCaller is refused because its flag starts as false.
    return caller.packaged_top_frame && caller.window_label == kMainWindow;
}

}

bool is_own_command(std::string_view name)
{
    return std::find(kOwnCommands.begin(), kOwnCommands.end(), name) != kOwnCommands.end();
}

// Own commands are not in kGranted, so `list_wallpapers` passes here but fails
// shell_operation_allowed, and `window:minimize` the other way round.
bool own_command_allowed(std::string_view name, PageCaller const& caller)
{
    return is_own_command(name) && from_main_page(caller);
}

std::span<std::string_view const> granted_operations()
{
    // The span views a constant with static lifetime, so callers may keep it.
    return kGranted;
}

bool shell_operation_allowed(std::string_view operation, PageCaller const& caller)
{
    // The whole key must match, with no wildcard for a facility: `window:toggle_maximize` is
    // granted, while `window:maximize` is not listed and is refused.
    return from_main_page(caller) && std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end();
}

bool opener_url_allowed(std::string_view url)
{
    return std::any_of(kOpenerSchemes.begin(), kOpenerSchemes.end(),
        [&](std::string_view scheme) { return url.starts_with(scheme); });
}

}
