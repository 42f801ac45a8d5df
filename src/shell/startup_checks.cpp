/*
 * Builds the startup report from replaceable service functions and runs it for a command, for the
 * tray and after the main page's first load. run_now() works on the caller's thread and returns
 * the report; the tray and page-load runs go through the background function and announce what
 * they stored. Their tasks hold the shared state instead of the StartupChecks object, so they may
 * finish after it is gone.
 */
#include "shell/startup_checks.h"

#include <chrono>

#include "base/log.h"
#include "commands/register_shell_services.h"
#include "games/validation.h"
#include "model/codecs.h"
#include "games/mod_manager_state.h"
#include "shell/shell_log.h"
#include "storage/desktop_settings.h"
#include "storage/storage_health.h"
#include "storage/storage_root.h"
#include "storage/store_migration.h"

namespace korvel::shell {

namespace {

constexpr char kMainWindowLabel[] = "main";

}

StartupCheckServices startup_check_services(platform::Machine const& machine)
{
    // Each function keeps its own copy of what it needs from the machine, so the caller's
    // reference may end first. settled_at_start stays unset here, which the report builder
    // accepts.
    StartupCheckServices services;
    services.mod_manager_state = [machine] { return games::build_mod_manager_state(storage::StorageContext::from(machine)); };
    services.validate_game_setup = [machine](std::string const& game_id) {
        return games::validate_game_setup(storage::StorageContext::from(machine), game_id);
    };
    services.now_unix = [clock = machine.clock] {
        auto since = clock->now().time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        // A time before the epoch, say -5 seconds, gives 0; a plain cast would wrap it to a huge
        // unsigned number.
        return seconds < 0 ? std::uint64_t {0} : static_cast<std::uint64_t>(seconds);
    };
    services.clean_legacy_app_data = [machine] { return storage::migrate_legacy_app_data_dirs(storage::StorageContext::from(machine)); };
    services.load_settings = [machine] { return storage::load_desktop_shell_settings(storage::settings_places(machine)); };
    services.storage_issues = [machine] { return storage::storage_health_issues(storage::StorageContext::from(machine)); };
    return services;
}

Result<StartupCheckReport> build_startup_check_report(StartupCheckServices const& services)
{
    StartupCheckReport report;
    // Said even when the rest cannot be read: a full disk or an unusable
    // store is why it cannot.
    if (services.storage_issues)
        report.issues = services.storage_issues();
    if (services.settled_at_start) {
        auto settled = services.settled_at_start();
        report.issues.insert(report.issues.end(), settled.begin(), settled.end());
    }
    auto state = services.mod_manager_state();
    // If issues are already known, an unreadable library still gives a report, with just those
    // issues and the time. Without any, the library's error is returned, so that the cause is not
    // lost.
    if (!state && !report.issues.empty()) {
        report.checkedAtUnix = services.now_unix();
        return report;
    }
    if (!state)
        return fail_text(state.error());
    report.runtimeDiagnostics = state->runtime_diagnostics;
    // One game whose validation fails outright fails the whole report; warnings inside a finished
    // check do not.
    for (auto const& game : state->games)
        report.gameChecks.push_back(TRY(services.validate_game_setup(game.id)));

    auto const& runtime = report.runtimeDiagnostics;
    // Adds at most one runtime issue: where dotnet itself is missing, the missing desktop runtime
    // is not mentioned as well.
    if (runtime.dotnet_available && !runtime.desktop_runtime8_installed)
        report.issues.emplace_back("已检测到 dotnet，但缺少 Windows Desktop Runtime 8.x。");
    else if (!runtime.dotnet_available)
        report.issues.emplace_back("未检测到 dotnet 运行时。");
    // Game warnings come last, after the storage, settled and runtime issues. Two games with two
    // and one warnings add three lines, each led by its game's id.
    for (auto const& check : report.gameChecks)
        for (auto const& warning : check.warnings)
            report.issues.push_back(check.game_id + ": " + warning);
    report.checkedAtUnix = services.now_unix();
    return report;
}

StartupChecks::StartupChecks(StartupCheckServices services, EventSink& events, Background background)
    : m_shared(std::make_shared<Shared>())
    , m_background(std::move(background))
{
    m_shared->services = std::move(services);
    m_shared->events = &events;
}

void StartupChecks::Shared::store(StartupCheckReport report)
{
    std::lock_guard lock(mutex);
    last = std::move(report);
}

void StartupChecks::Shared::announce(StartupCheckReport const& report)
{
    events->emit_json_text(kStartupChecksFinishedEvent, json::write_compact(report));
}

Result<StartupCheckReport> StartupChecks::run_now()
{
    // A failed build returns here, so the earlier report stays in place.
    auto report = TRY(build_startup_check_report(m_shared->services));
    m_shared->store(report);
    return report;
}

std::optional<StartupCheckReport> StartupChecks::last() const
{
    // The copy is made under the lock, so a background run cannot replace the report halfway
    // through it. It is empty until something has been stored.
    std::lock_guard lock(m_shared->mutex);
    return m_shared->last;
}

void StartupChecks::store(StartupCheckReport report)
{
    m_shared->store(std::move(report));
}

void StartupChecks::tray_run()
{
    m_background([shared = m_shared] {
        auto report = build_startup_check_report(shared->services);
        if (!report)
            return;
        // Stored before announcing, so a page that reacts to the event by asking for the last
        // report finds this one or a newer one.
        shared->store(*report);
        shared->announce(*report);
    });
}

void StartupChecks::on_page_load(std::string const& window_label)
{
    // Tested before the flag below, so that another window's load does not use up the single
    // deferred run.
    if (window_label != kMainWindowLabel)
        return;
    // exchange() sets the flag and returns its old value in one step, so of two loads at once just
    // one sees false. The flag is not cleared again, even if the task fails.
    if (m_shared->deferred_started.exchange(true))
        return;
    m_background([shared = m_shared] { shared->deferred_task(); });
}

void StartupChecks::deferred_task()
{
    m_shared->deferred_task();
}

void StartupChecks::Shared::deferred_task()
{
    // Runs whether or not the settings want the checks, and a failure is logged without stopping
    // them.
    if (auto cleaned = services.clean_legacy_app_data(); !cleaned)
        logger()->warn("legacy app_data cache cleanup failed: {}", cleaned.error());
    auto settings = services.load_settings();
    if (!settings) {
        logger()->warn("failed to read startup check setting: {}", settings.error());
        return;
    }
    if (!settings->runStartupChecksOnLaunch)
        return;
    auto report = build_startup_check_report(services);
    if (!report) {
        logger()->warn("deferred startup checks failed: {}", report.error());
        return;
    }
    for (auto const& issue : report->issues)
        logger()->warn("startup check: {}", log::outside(issue));
    store(*report);
    announce(*report);
}

void register_startup_check_commands(commands::HandlerRegistry& handlers, StartupChecks& checks)
{
    commands::register_startup_check_commands(handlers,
        {[&checks] { return checks.run_now(); }, [&checks] { return checks.last(); }});
}

}
