#pragma once

// korvel's shell on top of a Host: the setup of the running program, its main
// window (build, show with its three cases, hide, close to tray, the
// new-window policy), the tray and its menu, the ready handshake with the
// page and the splash's end. Everything goes through the Host, so the rules
// are tested with FakeHost.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/host/host.h"
#include "platform/machine.h"
#include "storage/desktop_settings.h"

namespace korvel::shell {

inline constexpr char kMainLabel[] = "main";
inline constexpr char kBrowseLabel[] = "browse-webview";
inline constexpr char kFrontendReadyEvent[] = "desktop://frontend-ready";
inline constexpr char kMainWindowShownEvent[] = "desktop://main-window-shown";
// Every log record, forwarded to the page: { level, target, message }.
inline constexpr char kLogEvent[] = "desktop://log";
// Files dropped onto the main window: { paths }.
inline constexpr char kFileDropEvent[] = "desktop://file-drop";
// An nxm link the program was started with, or a later start handed over: { url }.
inline constexpr char kNxmLinkEvent[] = "desktop://nxm-link";
inline constexpr char kTrayId[] = "main-tray";
inline constexpr auto kSplashFallback = std::chrono::seconds(15);

// Process-wide state of the shell.
struct DesktopShellRuntime {
    std::atomic<bool> quitting {false};
    // Set by a start into the tray; the ready signal and the fallback then
    // leave the window hidden until the user asks for it.
    std::atomic<bool> hidden_start {false};
};

// The parts of the program the shell calls but does not own; each later area
// fills its own seam.
struct ShellServices {
    std::function<Result<std::filesystem::path>()> logs_dir;
    std::function<Result<void>(std::filesystem::path const&)> start_file_logging;
    std::function<Result<storage::DesktopShellSettings>()> load_settings;
    // Adds or removes the start-with-system entry as launchOnStartup says.
    std::function<Result<void>(bool enabled)> apply_autostart;
    // The tray's "run the startup checks now" (the startup-checks area).
    std::function<void()> run_startup_checks;
    std::function<Result<void>(std::string const& url)> open_external;
    std::function<void()> close_splash;
    std::string tray_icon_png; // the program's icon: the tray's and the main window's
    // The main window's web inspector port (MOD_REMOTE_DEBUGGING_PORT).
    std::optional<std::uint16_t> remote_debugging_port;
};

// The services that read the machine: its logs folder and settings, its
// start-with-system entry and its opener. The rest is the program's to fill.
ShellServices shell_services(platform::Machine const& machine);

WindowConfig main_window_config();
// MOD_REMOTE_DEBUGGING_PORT, taken only when it is a port number (1 to 65535).
std::optional<std::uint16_t> remote_debugging_port(std::optional<std::string> const& value);
// "--autostart", exactly and as a whole argument.
bool is_autostart_start(std::vector<std::string> const& args);
// The arguments that are nxm links (the scheme in any case), in their order.
std::vector<std::string> nxm_links(std::vector<std::string> const& args);
std::vector<TrayItem> tray_items();

class DesktopShell {
public:
    DesktopShell(Host& host, ShellServices services, std::vector<std::string> args);
    ~DesktopShell();
    DesktopShell(DesktopShell const&) = delete;
    DesktopShell& operator=(DesktopShell const&) = delete;

    DesktopShellRuntime& runtime() { return m_runtime; }
    Host& host() { return m_host; }

    // The setup of the running program, in order: logs (the file, standard
    // output and the page), the main window, the ready listener, the splash
    // fallback, the tray and the hidden start.
    Result<void> setup_app();

    Result<void> build_main_window();
    Result<void> show_main_window();
    // Hidden to the tray while its icon is visible, else minimised.
    Result<void> hide_main_window();
    CloseAction on_main_window_event(std::string const& label);
    void on_embedded_new_window(std::string const& url);

    void on_frontend_ready();
    void splash_fallback_close();
    // A later start of the program: the window is shown and its nxm links
    // go to the page; its other arguments are not used.
    void on_second_instance(std::vector<std::string> const& args);
    // The nxm links among a start's arguments reach the page as kNxmLinkEvent,
    // at once when it is ready, else once it says so. Any thread.
    void take_nxm_links(std::vector<std::string> const& args);
    void handle_tray_menu_event(std::string const& id);
    void on_files_dropped(std::string const& label, std::vector<std::string> const& paths);

private:
    Result<void> init_desktop_shell();
    // Hidden while a tray icon can bring the window back, else minimised.
    Result<void> put_away(std::string const& label);

    Host& m_host;
    ShellServices m_services;
    std::vector<std::string> m_args;
    DesktopShellRuntime m_runtime;
    std::mutex m_links_mutex;
    bool m_page_ready = false;
    std::vector<std::string> m_held_links;
};

}
