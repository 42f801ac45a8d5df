/*
 * Runs the program's main window, its tray and its nxm links through the Host. `setup_app` wires
 * the log, the window and the tray in a fixed order; after that the work arrives through
 * callbacks, tray clicks and later starts of the program. Two flags steer it: `quitting` lets
 * close requests through, and `hidden_start` keeps the ready signal and the splash fallback from
 * showing the window. Links found before the page is ready wait in a list guarded by a mutex and
 * are sent when it reports in.
 */
#include "shell/desktop_shell.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "base/version.h"
#include "commands/app_summary.h"
#include "platform/autostart.h"

namespace korvel::shell {

namespace {

auto root_log()
{
    return log::get("korvel_lib");
}
auto shell_log()
{
    return log::get("korvel_lib::desktop_shell");
}

template <typename T>
std::string outcome(Result<T> const& value)
{
    if (!value)
        return "Err(" + value.error() + ")";
    if constexpr (std::is_same_v<T, PixelSize>)
        return fmt::format("{}x{}", value->width, value->height);
    else
        return fmt::format("{}", *value);
}

std::string lower_scheme(std::string const& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return {};
    std::string scheme = url.substr(0, colon);
    bool valid = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front()))
        && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    if (!valid)
        return {};
    return ascii_lower(scheme);
}

// The link's key and expiry never reach the log, so the line names no link.
void emit_nxm_link(Host& host, std::string const& link)
{
    root_log()->info("nxm_link: handed to the page");
    host.emit(kNxmLinkEvent, {{"url", link}});
}

}

WindowConfig main_window_config()
{
    WindowConfig config;
    config.label = kMainLabel;
    config.page = "index.html";
    config.title = "Korvel";
    config.width = 1440;
    config.height = 880;
    config.decorations = false;
    // Built invisible; `on_frontend_ready`, or the splash fallback when the page stays silent,
    // brings it up.
    config.visible = false;
    config.background = {7, 17, 31, 255};
    return config;
}

std::optional<std::uint16_t> remote_debugging_port(std::optional<std::string> const& value)
{
    if (!value)
        return std::nullopt;
    unsigned port = 0;
    auto const& text = *value;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character it cannot use, so the end check refuses `9222x`; it
    // takes neither leading spaces nor a plus sign. `0` and `70000` parse but fall outside the
    // port range, and a number too large for unsigned comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        root_log()->warn("remote_debugging: ignored MOD_REMOTE_DEBUGGING_PORT={:?}, not a port number", text);
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

bool is_autostart_start(std::vector<std::string> const& args)
{
    return std::find(args.begin(), args.end(), platform::kAutostartArgument) != args.end();
}

std::vector<std::string> nxm_links(std::vector<std::string> const& args)
{
    std::vector<std::string> links;
    for (auto const& arg : args) {
        if (lower_scheme(arg) != "nxm")
            continue;
        // The page reads JSON text; a link that is not UTF-8 is no link it could open.
        if (!is_valid_utf8(arg)) {
            root_log()->warn("nxm_link: ignored a link that is not UTF-8 text");
            continue;
        }
        links.push_back(arg);
    }
    return links;
}

std::vector<TrayItem> tray_items()
{
    // The ids are the strings `handle_tray_menu_event` compares against, so an id changed here
    // must change there too; one it does not know does nothing.
    return {
        {"tray_show_main", "显示主窗口"},
        {"tray_hide_main", "隐藏主窗口"},
        {"tray_run_startup_checks", "执行启动检查"},
        TrayItem::separator(),
        {"tray_quit_app", "退出"},
    };
}

ShellServices shell_services(platform::Machine const& machine)
{
    // The closures hold copies, not the `machine` reference. Settings are loaded on each call,
    // while the debugging port is read once, here. The fields left unset are the program's to
    // fill: the shell tests the functions among them before calling, but an empty tray icon makes
    // `init_desktop_shell` fail.
    ShellServices services;
    services.logs_dir = [machine] { return storage::storage_logs_dir(storage::StorageContext::from(machine)); };
    services.load_settings = [machine] { return storage::load_desktop_shell_settings_naming_file(machine); };
    services.apply_autostart = [folders = machine.folders](bool enabled) { return platform::apply_autostart(*folders, enabled); };
    services.open_external = [opener = machine.opener](std::string const& url) { return opener->open(url); };
    services.remote_debugging_port = remote_debugging_port(machine.environment->get("MOD_REMOTE_DEBUGGING_PORT"));
    return services;
}

// `m_held_links` is read from `m_args` and not from `args`, which has been moved from by then.
// This relies on `m_args` being declared before `m_held_links`.
DesktopShell::DesktopShell(Host& host, ShellServices services, std::vector<std::string> args)
    : m_host(host)
    , m_services(std::move(services))
    , m_args(std::move(args))
    , m_held_links(nxm_links(m_args))
{
}

DesktopShell::~DesktopShell()
{
    // The host may outlive the shell; the page sink must not reach it then.
    log::clear_page_callback();
}

Result<void> DesktopShell::setup_app()
{
    auto logs = TRY(m_services.logs_dir());
    if (m_services.start_file_logging)
        TRY(m_services.start_file_logging(logs));
    // Records come from any thread and may still arrive while the shell goes
    // away, so the callback holds the host (which outlives the shell), not the shell.
    log::set_page_callback([&host = m_host](log::PageLogRecord const& record) {
        auto level = spdlog::level::to_string_view(record.level);
        // Records can hold bytes that are not UTF-8, which nlohmann json by default refuses to
        // write out, so both texts are converted first.
        host.emit(kLogEvent, {{"level", std::string_view(level.data(), level.size())}, {"target", utf8_lossy(record.target)}, {"message", utf8_lossy(record.message)}});
    });
    root_log()->info("korvel v{} 启动 ({} {})", kVersion, commands::kPlatformOs, commands::kPlatformArch);

    // These handlers are in place before the window is built, so its first events already find
    // them.
    m_host.set_close_request_handler([this](std::string const& label) { return on_main_window_event(label); });
    m_host.set_new_window_handler([this](std::string const& url) { on_embedded_new_window(url); });
    m_host.set_file_drop_handler([this](std::string const& label, std::vector<std::string> const& paths) {
        on_files_dropped(label, paths);
    });
    TRY(build_main_window());
    m_host.set_page_event_handler([this](std::string const& name, std::string const&) {
        root_log()->info("page_event: name={}", log::outside(name));
        if (name == kFrontendReadyEvent)
            on_frontend_ready();
    });
    // Not cancelled when the page reports ready, so an ordinary start calls `close_splash` twice;
    // that service must accept a second call.
    m_host.post_delayed(kSplashFallback, [this] { splash_fallback_close(); });
    // Comes after the window is built, because a hidden or minimised start acts on the existing
    // window.
    TRY(init_desktop_shell());
    return {};
}

Result<void> DesktopShell::build_main_window()
{
    auto config = main_window_config();
    config.remote_debugging_port = m_services.remote_debugging_port;
    // The program's icon marks its window in the task bar and the window switcher, as it marks the tray.
    config.icon_png = m_services.tray_icon_png;
    return m_host.build_window(config);
}

Result<void> DesktopShell::show_main_window()
{
    // Ends a hidden start: if the page reports ready later, `on_frontend_ready` may then show and
    // focus the window.
    m_runtime.hidden_start = false;
    auto hide_browse_and_announce = [this] {
        if (m_host.has_child_webview(kBrowseLabel))
            (void)m_host.hide_webview(kBrowseLabel);
        m_host.emit(kMainWindowShownEvent, nullptr);
    };

    if (m_host.has_webview_window(kMainLabel)) {
        TRY(m_host.show_window(kMainLabel));
        (void)m_host.unminimize_window(kMainLabel);
        // Read before the resize below, which can end the maximised state, and put back
        // afterwards. The nudge takes 1440x880 to 1440x879 and back; a side of 1 or less is
        // skipped, as the height would reach 0.
        auto maximized = m_host.window_is_maximized(kMainLabel).value_or(false);
        // A one-pixel nudge makes the web view lay itself out again after the
        // window was hidden or minimised.
        if (auto size = m_host.window_inner_size(kMainLabel); size && size->width > 1 && size->height > 1) {
            (void)m_host.set_window_size(kMainLabel, {size->width, size->height - 1});
            (void)m_host.set_window_size(kMainLabel, *size);
        }
        if (maximized)
            (void)m_host.maximize_window(kMainLabel);
        (void)m_host.focus_window(kMainLabel);
        hide_browse_and_announce();
        // The level is tested first so that the four window queries are not made for a line that
        // is not written.
        if (shell_log()->should_log(spdlog::level::info)) {
            shell_log()->info("show_main_window: 已显示 (visible={}, minimized={}, maximized={}, size={})",
                outcome(m_host.window_is_visible(kMainLabel)), outcome(m_host.window_is_minimized(kMainLabel)),
                outcome(m_host.window_is_maximized(kMainLabel)), outcome(m_host.window_inner_size(kMainLabel)));
        }
        return {};
    }

    if (m_host.has_bare_window(kMainLabel)) {
        shell_log()->warn("show_main_window: 只剩裸 Window（webview 注册掉了），直接显示它");
        TRY(m_host.show_window(kMainLabel));
        (void)m_host.unminimize_window(kMainLabel);
        (void)m_host.focus_window(kMainLabel);
        hide_browse_and_announce();
        shell_log()->info("show_main_window: 已显示（裸 Window 路径）");
        return {};
    }

    // Reached when neither kind of window is left. A failed close is only logged; the rebuild is
    // tried regardless and its result decides.
    if (m_host.has_child_webview(kMainLabel)) {
        shell_log()->warn("show_main_window: 发现残留的同名 webview，先销毁再重建");
        // Our hosts free the label when the close returns, so no wait is needed before the rebuild.
        if (auto closed = m_host.close_webview(kMainLabel); !closed)
            shell_log()->warn("show_main_window: 销毁残留 webview 失败：{}", closed.error());
    }
    shell_log()->warn("show_main_window: 主窗口已不存在，重建一个");
    TRY(build_main_window());
    if (!m_host.has_webview_window(kMainLabel))
        return fail_text("重建主窗口后仍然找不到窗口，请重启管理器。");
    // `main_window_config` makes the window invisible, so the rebuilt one has to be shown
    // explicitly.
    TRY(m_host.show_window(kMainLabel));
    (void)m_host.focus_window(kMainLabel);
    shell_log()->info("show_main_window: 已重建并显示");
    return {};
}

Result<void> DesktopShell::hide_main_window()
{
    if (m_host.has_child_webview(kBrowseLabel))
        (void)m_host.hide_webview(kBrowseLabel);
    if (!m_host.has_webview_window(kMainLabel) && !m_host.has_bare_window(kMainLabel))
        return fail_text("找不到主窗口。");
    return put_away(kMainLabel);
}

Result<void> DesktopShell::put_away(std::string const& label)
{
    // A hidden window comes back only through the tray icon; where none shows, the window is minimised instead
    // so that it stays reachable from the task bar.
    if (m_host.tray_visible())
        return m_host.hide_window(label);
    shell_log()->info("no tray icon is visible: minimising the window instead of hiding it");
    return m_host.minimize_window(label);
}

// Decides what a close request does. While quitting, the close passes without a look at the
// settings. Otherwise closeToTray, or settings that cannot be read, put the window away and refuse
// the close; with closeToTray off the program exits.
CloseAction DesktopShell::on_main_window_event(std::string const& label)
{
    if (m_runtime.quitting)
        return CloseAction::Allow;
    auto settings = m_services.load_settings();
    if (!settings) {
        shell_log()->warn("读取关闭行为设置失败，按『隐藏到托盘』处理：{}", settings.error());
        (void)put_away(label);
        return CloseAction::Prevent;
    }
    if (settings->closeToTray) {
        (void)put_away(label);
        return CloseAction::Prevent;
    }
    // Set before the exit, so that a close request raised during it is allowed by the check at the
    // top.
    m_runtime.quitting = true;
    m_host.exit(0);
    return CloseAction::Allow;
}

void DesktopShell::on_embedded_new_window(std::string const& url)
{
    auto scheme = lower_scheme(url);
    // Only web addresses go to the browser; anything else (file:, javascript:,
    // a custom handler) could start a program, so it is refused.
    if (scheme != "http" && scheme != "https") {
        root_log()->info("deny embedded page new-window request for non-web url: {}", log::outside(url));
        return;
    }
    root_log()->info("open embedded page new-window request externally: {}", log::outside(url));
    if (!m_services.open_external)
        return;
    if (auto opened = m_services.open_external(url); !opened)
        root_log()->warn("failed to open embedded page external target: {}", log::outside(opened.error()));
}

void DesktopShell::on_frontend_ready()
{
    root_log()->info("frontend_ready: hidden_start={}", m_runtime.hidden_start.load());
    {
        // Ready is set and the held links are sent under one lock: a link arriving on another
        // thread is either in this list or follows it, so none is left waiting or overtakes. The
        // exchange empties the list, so a second ready signal does not send the same links again.
        std::lock_guard lock(m_links_mutex);
        m_page_ready = true;
        for (auto const& link : std::exchange(m_held_links, {}))
            emit_nxm_link(m_host, link);
    }
    if (!m_runtime.hidden_start && m_host.has_webview_window(kMainLabel)) {
        (void)m_host.show_window(kMainLabel);
        (void)m_host.focus_window(kMainLabel);
    }
    if (m_services.close_splash)
        m_services.close_splash();
}

void DesktopShell::splash_fallback_close()
{
    // Stands in for the ready signal only as far as the window and the splash go: `m_page_ready`
    // is left alone, so held links go on waiting for the page.
    if (!m_runtime.hidden_start) {
        if (m_host.has_webview_window(kMainLabel) || m_host.has_bare_window(kMainLabel))
            (void)m_host.show_window(kMainLabel);
    }
    if (m_services.close_splash)
        m_services.close_splash();
}

void DesktopShell::on_second_instance(std::vector<std::string> const& args)
{
    if (auto shown = show_main_window(); !shown)
        root_log()->warn("single-instance show_main_window 失败：{}", shown.error());
    take_nxm_links(args);
}

void DesktopShell::take_nxm_links(std::vector<std::string> const& args)
{
    auto links = nxm_links(args);
    // The lock stays held across the emit, which keeps the links in order but means that emitting
    // must not lead back into this method on the same thread.
    std::lock_guard lock(m_links_mutex);
    for (auto& link : links) {
        if (m_page_ready) {
            emit_nxm_link(m_host, link);
        } else {
            root_log()->info("nxm_link: held until the page is ready");
            m_held_links.push_back(std::move(link));
        }
    }
}

Result<void> DesktopShell::init_desktop_shell()
{
    if (m_services.tray_icon_png.empty())
        return fail_text("缺少默认窗口图标，无法创建托盘。");
    TrayConfig tray;
    tray.id = kTrayId;
    tray.tooltip = "Korvel";
    tray.items = tray_items();
    tray.icon_png = m_services.tray_icon_png;
    tray.on_item = [this](std::string const& id) { handle_tray_menu_event(id); };
    // The tray must exist before `tray_visible` is asked below, since the answer decides between a
    // hidden and a minimised start.
    TRY(m_host.create_tray(std::move(tray)));

    // Setup fails when the settings cannot be read, unlike a close request, which then puts the
    // window away. The start-with-system entry is brought in line with them at each start.
    auto settings = TRY(m_services.load_settings());
    if (m_services.apply_autostart)
        TRY(m_services.apply_autostart(settings.launchOnStartup));
    if (is_autostart_start(m_args) || settings.startMinimized) {
        if (m_host.tray_visible()) {
            m_runtime.hidden_start = true;
            (void)hide_main_window();
        } else {
            // Without a tray icon a hidden start could not be undone: the window starts minimised instead.
            shell_log()->info("no tray icon is visible: starting minimised instead of hidden");
            (void)m_host.minimize_window(kMainLabel);
        }
    }
    return {};
}

void DesktopShell::handle_tray_menu_event(std::string const& id)
{
    if (id == "tray_show_main") {
        if (auto shown = show_main_window(); !shown)
            shell_log()->warn("tray_show_main 失败：{}", shown.error());
    } else if (id == "tray_hide_main") {
        if (auto hidden = hide_main_window(); !hidden)
            shell_log()->warn("tray_hide_main 失败：{}", hidden.error());
    } else if (id == "tray_run_startup_checks") {
        if (m_services.run_startup_checks)
            m_services.run_startup_checks();
    } else if (id == "tray_quit_app") {
        // Without this flag, closeToTray could turn a close request that comes with the exit into
        // a hide.
        m_runtime.quitting = true;
        m_host.exit(0);
    }
}

void DesktopShell::on_files_dropped(std::string const& label, std::vector<std::string> const& paths)
{
    // Only the page of the main window takes dropped files (the import dialog).
    if (label != kMainLabel || paths.empty())
        return;
    auto texts = nlohmann::json::array();
    for (auto const& path : paths)
        texts.push_back(path_to_string(std::filesystem::path(path)));
    // The log gets the number of files and not their paths, which go to the page in the order they
    // were given.
    root_log()->info("file_drop: window={} count={}", label, paths.size());
    m_host.emit(kFileDropEvent, {{"paths", std::move(texts)}});
}

}
