#pragma once

// The page served over http://127.0.0.1 for a browser or a test, with the same
// asset paths and bridge as the desktop window. Command calls and page events
// carry the per-run token in X-Korvel-Token (or ?token= where a browser cannot
// set a header: the event stream and local files); every request must name the
// loopback address in its Host header. Window operations are recorded and
// succeed; there is no tray and no browsing view.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoints.h"
#include "platform/machine.h"
#include "shell/host/asset_table.h"
#include "shell/host/host.h"
#include "shell/host/served_chooser.h"
#include "shell/host/task_loop.h"
#include "shell/host/translation_models.h"

namespace httplib {
class Server;
class Request;
class Response;
}

namespace korvel::shell {

inline constexpr char kNeedsDesktopWindowText[] = "此功能需要桌面窗口，网页模式下不可用。";

class LoopbackHost final : public Host {
public:
    // Local files are served from anywhere but the folder of the user's key
    // among these folders.
    LoopbackHost(AssetTable assets, std::shared_ptr<platform::KnownFolders const> folders,
        std::string token = random_token());
    ~LoopbackHost() override;

    // Binds 127.0.0.1 (port 0 picks a free one) and starts answering.
    Result<void> start(std::uint16_t port);
    std::uint16_t port() const { return m_port; }
    std::string const& token() const { return m_token; }
    std::string page_url() const;
    std::vector<std::string> recorded_operations() const;

    // For the page's flows in a browser: file dialogs take their answers, in
    // order, from what was posted to /ipc-test/dialog-answer (a path, a list of
    // paths, or null for a cancel); with the queue empty they fail as without
    // it. Off unless asked for, so a served program never answers a dialog for
    // a user.
    void enable_test_dialog_answers();
    // Where the offline translation model is looked for (translation_models.h);
    // set before start().
    void set_storage_root_source(StorageRootSource source) { m_storage_root = std::move(source); }
    // korvel's own folders besides the storage root and the user's key, which
    // the page's file chooser never lists; set before start().
    void set_chooser_own_folders(std::vector<std::filesystem::path> folders) { m_chooser_own = std::move(folders); }

    // The addresses the page reads at "/endpoints.json" (the built-in record's
    // until this is called).
    void set_page_endpoints(net::Endpoints const& endpoints);

    static std::string random_token();

    void set_command_port(CommandPort& port) override { m_commands = &port; }
    void set_page_event_handler(PageEventHandler handler) override { m_page_events = std::move(handler); }
    void set_close_request_handler(CloseRequestHandler handler) override { m_close_handler = std::move(handler); }
    void set_new_window_handler(NewWindowHandler) override { }
    void set_page_load_handler(PageLoadHandler handler) override { m_page_load = std::move(handler); }
    // A browser hands the page no local paths of dropped files, so none arrive here.
    void set_file_drop_handler(FileDropHandler) override { }

    Result<void> build_window(WindowConfig const& config) override;
    bool has_webview_window(std::string_view label) const override;
    bool has_bare_window(std::string_view) const override { return false; }
    bool has_child_webview(std::string_view) const override { return false; }
    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> minimize_window(std::string_view label) override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> maximize_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> set_window_size(std::string_view label, PixelSize size) override;
    Result<PixelSize> window_inner_size(std::string_view label) const override;
    Result<bool> window_is_visible(std::string_view label) const override;
    Result<bool> window_is_minimized(std::string_view label) const override;
    Result<bool> window_is_maximized(std::string_view label) const override;
    Result<void> hide_webview(std::string_view label) override;
    Result<void> close_webview(std::string_view label) override;
    Result<void> create_child_webview(ChildViewConfig config) override;
    Result<void> set_child_webview_position(std::string_view label, double x, double y) override;
    Result<void> set_child_webview_size(std::string_view label, double width, double height) override;
    Result<void> show_child_webview(std::string_view label) override;
    Result<void> navigate_child_webview(std::string_view label, std::string const& url) override;
    Result<void> evaluate_in_child_webview(std::string_view label, std::string const& script) override;
    Result<void> step_child_webview_history(std::string_view label, int step) override;
    Result<void> reload_child_webview(std::string_view label) override;
    std::optional<std::string> child_webview_url(std::string_view label) const override;

    Result<void> create_tray(TrayConfig config) override;
    bool tray_visible() const override;
    void show_error_dialog(std::string const& title, std::string const& text) override;

    void post(std::function<void()> task) override { m_loop.post(std::move(task)); }
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override { m_loop.post_delayed(delay, std::move(task)); }
    int run() override;
    void exit(int code) override;

    void emit_json_text(std::string const& name, std::string payload_json) override;

private:
    struct Window {
        WindowConfig config;
        bool visible = false;
        bool maximized = false;
        PixelSize size;
    };
    struct StreamClient;

    void install_routes();
    void answer_host_op(httplib::Request const& request, httplib::Response& response);
    void stream_events(httplib::Request const& request, httplib::Response& response);
    void serve_asset(httplib::Request const& request, httplib::Response& response);
    bool host_header_ok(httplib::Request const& request) const;
    bool token_ok(std::string_view given) const;
    void handle_command(std::string const& name, std::string body, httplib::Response& response);
    void record(std::string operation);
    std::optional<std::string> next_test_dialog_answer();
    // The places the page's file chooser may list, read afresh for each listing (volumes come and go).
    ChooserPlaces chooser_places() const;
    Result<Window*> window(std::string_view label);
    Result<Window const*> window(std::string_view label) const;

    AssetTable m_assets;
    std::shared_ptr<platform::KnownFolders const> m_folders;
    std::string m_token;
    std::uint16_t m_port = 0;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_page_policy;
    StorageRootSource m_storage_root;
    mutable std::mutex m_endpoints_mutex;
    std::string m_page_endpoints;
    std::thread m_server_thread;
    TaskLoop m_loop;
    std::atomic<bool> m_stopping {false};

    CommandPort* m_commands = nullptr;
    PageEventHandler m_page_events;
    CloseRequestHandler m_close_handler;
    PageLoadHandler m_page_load;

    std::map<std::string, Window, std::less<>> m_windows;
    mutable std::mutex m_record_mutex;
    std::vector<std::string> m_operations;
    std::atomic<bool> m_test_dialogs {false};
    std::mutex m_dialog_mutex;
    std::deque<std::string> m_dialog_answers;
    std::vector<std::filesystem::path> m_chooser_own;

    std::mutex m_clients_mutex;
    std::set<std::shared_ptr<StreamClient>> m_clients;
};

}
