// korvel: the desktop window on the page packed into the program, or with
// --serve the same program serving its page on 127.0.0.1 for a browser.

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async_runtime.h"
#include "base/log.h"
#include "base/version.h"
#include "browse/card_requests.h"
#include "commands/dispatcher.h"
#include "downloads/partial_downloads.h"
#include "games/save_backups.h"
#include "storage/desktop_settings.h"
#include "storage/root_lock.h"
#include "storage/storage_root.h"
#include "platform/machine.h"
#include "platform/nxm_handler.h"
#include "shell/desktop_shell.h"
#include "shell/exit_signals.h"
#include "deploy/deploy_journal.h"
#include "deploy/pure_baseline.h"
#include "library/import_leftovers.h"
#include "library/integrated_pack.h"
#include "library/mod_trash.h"
#include "net/endpoints.h"
#include "shell/host/asset_table.h"
#include "storage/write_locks.h"
#include "shell/host/gtk_host.h"
#include "shell/host/loopback_host.h"
#include "shell/host/window_toolkit.h"
#include "shell/shell_commands.h"
#include "shell/single_instance.h"
#include "shell/splash.h"
#include "shell/startup_checks.h"
#include "workshop/login_script.h"

namespace korvel::assets {
std::span<shell::PackedAsset const> korvel_page();
std::span<shell::PackedAsset const> korvel_resources();
}

namespace {

using namespace korvel;

struct Options {
    bool version = false;
    bool serve = false;
    std::uint16_t port = 0;
    std::string error;
};

Options parse_options(std::vector<std::string> const& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") {
            options.version = true;
        } else if (args[i] == "--serve") {
            options.serve = true;
        } else if (args[i] == "--port") {
            unsigned value = 0;
            std::string_view text = i + 1 < args.size() ? std::string_view(args[++i]) : std::string_view();
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
                options.error = fmt::format("--port needs a port number, not '{}'", text);
            else
                options.port = static_cast<std::uint16_t>(value);
        }
    }
    return options;
}

std::string resource(std::string_view path)
{
    auto asset = shell::AssetTable(assets::korvel_resources()).lookup(path);
    return asset && asset->path == path ? asset->bytes : std::string();
}

// A second start may knock before the shell exists; it is then answered, with
// its arguments, as soon as the shell is there.
class SecondStartRelay {
public:
    using Target = std::function<void(std::vector<std::string> args)>;
    void knock(std::vector<std::string> args)
    {
        std::lock_guard lock(m_mutex);
        if (m_target)
            m_target(std::move(args));
        else
            m_pending.push_back(std::move(args));
    }
    void connect(Target target)
    {
        std::lock_guard lock(m_mutex);
        m_target = std::move(target);
        if (m_target) {
            for (auto& args : std::exchange(m_pending, {}))
                m_target(std::move(args));
        }
    }

private:
    std::mutex m_mutex;
    Target m_target;
    std::vector<std::vector<std::string>> m_pending;
};

// The desktop window, or the page served to a browser (no window to show).
enum class Face { Window,
    Served };

// Runs its action when the scope ends, however it ends.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action)
        : m_action(std::move(action))
    {
    }
    ~ScopeExit() { m_action(); }
    ScopeExit(ScopeExit const&) = delete;
    ScopeExit& operator=(ScopeExit const&) = delete;

private:
    std::function<void()> m_action;
};

// What the start's settles did, for the startup report: set once the journals
// are settled, while a served page may already run the checks.
class SettledAtStart {
public:
    void set(std::vector<std::string> texts)
    {
        std::lock_guard lock(m_mutex);
        m_texts = std::move(texts);
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// nxm links opened anywhere on the desktop start korvel with the link, unless
// the user has another program for them.
void register_nxm_links(platform::Machine const& machine)
{
    auto executable = machine.folders->executable_path();
    if (!executable) {
        log::get("korvel_lib")->warn("nxm_handler: not registered: the program's path is unknown");
        return;
    }
    auto state = platform::register_nxm_handler(machine, *executable);
    if (!state)
        log::get("korvel_lib")->warn("nxm_handler: not registered: {}", state.error());
    else if (state->ours)
        log::get("korvel_lib")->info("nxm_handler: korvel opens nxm links");
    else
        log::get("korvel_lib")->info("nxm_handler: nxm links stay with {}", log::outside(state->default_handler));
}

int run_program(platform::Machine const& machine, shell::Host& host, Face face, std::vector<std::string> const& args,
    std::function<void()> close_splash, SecondStartRelay& relay, std::function<void()> on_settled = {})
{
    auto services = shell::shell_services(machine);
    services.start_file_logging = [files = machine.files](std::filesystem::path const& logs) { return log::init_file_logging(*files, logs); };
    services.tray_icon_png = resource("/icon.png");
    services.close_splash = std::move(close_splash);

    AsyncRuntime runtime;
    // Filled by the start's settles below, read by every later report.
    auto settled_at_start = std::make_shared<SettledAtStart>();
    auto check_services = shell::startup_check_services(machine);
    check_services.settled_at_start = [settled_at_start] { return settled_at_start->texts(); };
    shell::StartupChecks startup_checks(std::move(check_services), host, [&runtime](std::function<void()> task) {
        runtime.blocking().submit([task = std::move(task)](bool cancelled) {
            if (!cancelled)
                task();
        });
    });
    services.run_startup_checks = [&startup_checks] { startup_checks.tray_run(); };
    host.set_page_load_handler([&startup_checks](std::string const& label) { startup_checks.on_page_load(label); });

    shell::DesktopShell shell(host, std::move(services), args);
    commands::HandlerRegistry handlers;
    commands::register_all(handlers, machine);
    shell::register_shell_commands(handlers, shell, machine);
    shell::register_startup_check_commands(handlers, startup_checks);
    if (auto registered = handlers.verified(); !registered) {
        fmt::print(stderr, "korvel: 启动失败：{}\n", registered.error());
        return 1;
    }
    commands::Dispatcher dispatcher(host, runtime, std::move(handlers));
    // The browsing view's flows reach the program through this handle, before the page can call.
    browse::store_browse_app_handle(browse::browse_app(runtime, host, machine));
    // Runs first on every way out (it is declared after every service a job uses): the
    // runtime's coroutines and the pool's jobs end while the dispatcher, the shell, the
    // startup checks and the storage they reach still exist, and a later second start
    // no longer reaches the shell.
    ScopeExit release_services([&runtime, &relay] {
        relay.connect(nullptr);
        runtime.stop();
    });
    // A deployment or baseline swap cut off by a crash is finished or undone
    // before any command runs, and every later holder of a game's lock settles
    // that game's first. The settles share one context, so the storage root is
    // resolved once here and again only after its setting changes.
    auto const storage_context = storage::StorageContext::from(machine);
    // A mods-folder swap cut off the same way goes first: the folder the
    // deployment records live in is put back before they are read.
    storage::set_game_lock_entry_step([storage_context](std::string_view game_id) -> Result<void> {
        TRY(library::settle_pack_swap(storage_context, game_id));
        TRY(deploy::settle_deploy_journal(storage_context, game_id));
        TRY(library::settle_mod_trash(storage_context, game_id));
        return deploy::settle_pure_baseline(storage_context, game_id);
    });
    for (auto const& failure : library::settle_pack_swaps(storage_context))
        fmt::print(stderr, "korvel: {}\n", failure);
    std::vector<std::string> settled_journals;
    for (auto const& failure : deploy::settle_deploy_journals(storage_context, &settled_journals))
        fmt::print(stderr, "korvel: {}\n", failure);
    settled_at_start->set(std::move(settled_journals));
    for (auto const& failure : library::settle_mod_trashes(storage_context))
        fmt::print(stderr, "korvel: {}\n", failure);
    for (auto const& failure : deploy::settle_pure_baselines(storage_context))
        fmt::print(stderr, "korvel: {}\n", failure);
    for (auto const& failure : library::settle_import_leftovers(storage_context))
        fmt::print(stderr, "korvel: {}\n", failure);
    // A Steam sign-in script a killed korvel left behind holds a password.
    workshop::remove_leftover_login_scripts();
    if (on_settled)
        on_settled();
    host.set_command_port(dispatcher);
    auto signals = shell::exit_on_signals(host);
    relay.connect([&host, &shell, face](std::vector<std::string> second_args) {
        host.post([&shell, face, second_args = std::move(second_args)] {
            if (face == Face::Window) {
                shell.on_second_instance(second_args);
            } else {
                log::get("korvel_lib")->info("single_instance: serving; no window to show");
                shell.take_nxm_links(second_args);
            }
        });
    });

    if (auto started = shell.setup_app(); !started) {
        fmt::print(stderr, "korvel: 启动失败：{}\n", started.error());
        host.show_error_dialog("Korvel 启动失败", started.error());
        return 1;
    }
    // A save backup that was held open when it was deleted was moved aside; now nothing holds it.
    games::sweep_pending_backup_deletes(storage_context);
    downloads::sweep_stale_partial_downloads(machine);
    if (face == Face::Window) {
        runtime.blocking().submit([machine](bool cancelled) {
            if (!cancelled)
                register_nxm_links(machine);
        });
    }
    return host.run();
}

// The page's offline translation model lives under the storage root, wherever the user has moved it.
// One context serves every request: the root is resolved at the first and again after the setting changes.
shell::StorageRootSource storage_root_source(platform::Machine const& machine)
{
    return [context = storage::StorageContext::from(machine)] { return storage::resolve_storage_root(context); };
}

// The endpoints file is read once before anything starts: a typo in it stops
// the start and names the file, instead of showing later as a service that
// cannot be reached.
Result<net::Endpoints> check_endpoints_file(platform::Machine const& machine)
{
    auto endpoints = net::load_endpoints(machine);
    if (!endpoints) {
        fmt::print(stderr, "korvel: 启动失败：{}\n", endpoints.error());
        return fail_text(endpoints.error());
    }
    return endpoints;
}

int serve(platform::Machine const& machine, Options const& options, std::vector<std::string> const& args)
{
    auto endpoints = check_endpoints_file(machine);
    if (!endpoints)
        return 1;
    SecondStartRelay relay;
    auto guard = shell::SingleInstance::acquire_alone(*machine.environment, [&relay](std::vector<std::string> second_args) { relay.knock(std::move(second_args)); });
    if (!guard) {
        fmt::print(stderr, "korvel: {}\n", guard.error());
        return 1;
    }
    if (auto locked = storage::lock_store_for_process(storage::StorageContext::from(machine)); !locked) {
        fmt::print(stderr, "korvel: {}\n", locked.error());
        return 1;
    }
    shell::LoopbackHost host(shell::AssetTable(assets::korvel_page()), machine.folders);
    host.set_storage_root_source(storage_root_source(machine));
    if (auto settings = machine.folders->roaming_app_data())
        host.set_chooser_own_folders({*settings / storage::kAppIdentifier});
    host.set_page_endpoints(*endpoints);
    if (machine.environment->get("KORVEL_TEST_DIALOGS") == "1")
        host.enable_test_dialog_answers();
    if (auto started = host.start(options.port); !started) {
        fmt::print(stderr, "korvel: {}\n", started.error());
        return 1;
    }
    // The address is given out once the journals a cut-off run left are settled.
    return run_program(machine, host, Face::Served, args, {}, relay, [&host] {
        fmt::print("korvel: serving {}\n", host.page_url());
        std::fflush(stdout);
    });
}

int desktop(platform::Machine const& machine, std::vector<std::string> const& args, int argc, char** argv)
{
    if (auto folder = storage::web_data_folder_for_start(storage::StorageContext::from(machine)))
        machine.environment->set(storage::kWebDataFolderEnv, folder->native());

    // A second start hands its arguments to the first and ends before it shows anything.
    SecondStartRelay relay;
    std::unique_ptr<shell::SingleInstance> guard;
    if (auto folder = shell::SingleInstance::default_folder(*machine.environment); folder) {
        auto role = shell::SingleInstance::Role::First;
        auto acquired = shell::SingleInstance::acquire(
            *folder, args, [&relay](std::vector<std::string> second_args) { relay.knock(std::move(second_args)); }, role);
        if (role == shell::SingleInstance::Role::Second) {
            if (!acquired) {
                fmt::print(stderr, "korvel: {}\n", acquired.error());
                return 1;
            }
            fmt::print("korvel: already running; asked it to show its window\n");
            return 0;
        }
        if (acquired)
            guard = std::move(*acquired);
        else
            log::get("korvel_lib")->warn("single_instance: not guarded: {}", acquired.error());
    } else {
        log::get("korvel_lib")->warn("single_instance: not guarded: {}", folder.error());
    }

    if (auto locked = storage::lock_store_for_process(storage::StorageContext::from(machine)); !locked) {
        fmt::print(stderr, "korvel: {}\n", locked.error());
        return 1;
    }
    auto splash = shell::StartupSplash::spawn();
    if (!shell::start_window_toolkit(argc, argv)) {
        fmt::print(stderr, "korvel: no display to open the window on; `korvel --serve` serves the page to a browser instead\n");
        return 1;
    }
    shell::GtkHost host(shell::AssetTable(assets::korvel_page()), machine);
    host.set_storage_root_source(storage_root_source(machine));
    auto endpoints = check_endpoints_file(machine);
    if (!endpoints) {
        splash.request_close();
        host.show_error_dialog("Korvel 启动失败", endpoints.error());
        return 1;
    }
    host.set_page_endpoints(*endpoints);
    int code = run_program(
        machine, host, Face::Window, args, [splash] { splash.request_close(); }, relay);
    splash.request_close();
    return code;
}

}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options.error.empty()) {
        fmt::print(stderr, "korvel: {}\n", options.error);
        return 2;
    }
    if (options.version) {
        fmt::print("{} {}\n", kProductName, kVersion);
        return 0;
    }
    shell::catch_exit_signals();
    // The one machine of this run; everything below reaches the system through it.
    auto const machine = platform::linux_machine();
    if (options.serve)
        return serve(machine, options, args);
    return desktop(machine, args, argc, argv);
}
