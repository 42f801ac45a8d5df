#pragma once

// The startup checks: whether the machine (dotnet and the Windows Desktop
// Runtime 8) and every managed game are ready for modding, as one report with
// the issues in the page's words. A run starts from the page's command, from
// the tray, or once per program run after the main page's first load (when
// the user wants it); the last successful report is kept in memory for the
// page. Reports are built off the main thread; the slot's lock is held only
// to swap a report in or copy it out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/command_port.h"
#include "base/result.h"
#include "platform/machine.h"
#include "commands/handlers.h"
#include "model/game_answers.h"
#include "model/shell_answers.h"
#include "storage/desktop_settings.h"

namespace korvel::shell {

inline constexpr char kStartupChecksFinishedEvent[] = "desktop://startup-checks-finished";

using model::StartupCheckReport;

// What a run asks of the rest of the program; the set built from a machine
// reads that machine, tests inject their own.
struct StartupCheckServices {
    // The games of the library in their stored order, with the runtime diagnostics.
    std::function<Result<model::ModManagerState>()> mod_manager_state;
    std::function<Result<model::GameSetupCheck>(std::string const& game_id)> validate_game_setup;
    std::function<std::uint64_t()> now_unix;
    // For the run after the first page load.
    std::function<Result<void>()> clean_legacy_app_data;
    std::function<Result<storage::DesktopShellSettings>()> load_settings;
    // What is wrong with the storage root and the app data folder, first in the report.
    std::function<std::vector<std::string>()> storage_issues;
    // What the start finished or undid of runs a crash or a full disk cut
    // off ("<game id>: ..."), said after the store's issues.
    std::function<std::vector<std::string>()> settled_at_start;
};

StartupCheckServices startup_check_services(platform::Machine const& machine);

// Touches no state; the first failing step's text, unchanged.
Result<StartupCheckReport> build_startup_check_report(StartupCheckServices const& services);

class StartupChecks {
public:
    using Background = std::function<void(std::function<void()>)>;

    // `background` runs a task off the main thread (the blocking pool);
    // `events` outlives every task.
    StartupChecks(StartupCheckServices services, EventSink& events, Background background);

    // The command: builds and stores; announces nothing.
    Result<StartupCheckReport> run_now();
    std::optional<StartupCheckReport> last() const;
    void store(StartupCheckReport report);

    // The tray item: builds in the background, then stores and announces; a
    // failure does nothing further.
    void tray_run();

    // The page-load hook: the first finished load of the main window starts
    // the deferred task; every later load starts nothing.
    void on_page_load(std::string const& window_label);
    // The launch-time work: legacy clean-up, then the checks when the settings want them.
    void deferred_task();

private:
    // Shared with the background tasks, which may outlive this object on a
    // pool that shuts down after it.
    struct Shared {
        StartupCheckServices services;
        EventSink* events = nullptr;
        std::mutex mutex;
        std::optional<StartupCheckReport> last;
        std::atomic<bool> deferred_started {false};

        void store(StartupCheckReport report);
        void announce(StartupCheckReport const& report);
        void deferred_task();
    };

    std::shared_ptr<Shared> m_shared;
    Background m_background;
};

// run_startup_checks and get_last_startup_checks; `checks` outlives the handlers.
void register_startup_check_commands(commands::HandlerRegistry& handlers, StartupChecks& checks);

}
