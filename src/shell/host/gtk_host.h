#pragma once

// The desktop host: GTK 3 windows with WebKitGTK views. The page is served
// from the packed assets at korvel://app/<path>; its command calls and events
// are POSTs to the same origin, accepted only from this host's own window
// views. Back-end events are pushed into the page's bridge object. Child web
// views (the browsing view) lie over a window's own view at their bounds, in
// a web context of their own with no korvel scheme and no bridge, so they
// reach nothing here (gtk_child_views.h). gtk_init() must have run before one
// is made; one per process.

#include <map>
#include <memory>
#include <string>

#include "net/endpoints.h"
#include "shell/host/asset_table.h"
#include "platform/machine.h"
#include "shell/host/host.h"
#include "shell/host/translation_models.h"

namespace korvel::shell {

class GtkHost final : public Host {
public:
    // Local files are served from anywhere but the folder of the user's key
    // among the machine's folders; the web engine's settings, the child
    // views' data folder and their proxy come from its environment.
    GtkHost(AssetTable assets, platform::Machine const& machine);
    ~GtkHost() override;
    GtkHost(GtkHost const&) = delete;
    GtkHost& operator=(GtkHost const&) = delete;

    void set_command_port(CommandPort& port) override;
    void set_page_event_handler(PageEventHandler handler) override;
    void set_close_request_handler(CloseRequestHandler handler) override;
    void set_new_window_handler(NewWindowHandler handler) override;
    void set_page_load_handler(PageLoadHandler handler) override;
    void set_file_drop_handler(FileDropHandler handler) override;
    // Where the offline translation model is looked for (translation_models.h).
    void set_storage_root_source(StorageRootSource source);
    // The addresses the page reads at "/endpoints.json" (the built-in record's
    // until this is called); on the window's thread.
    void set_page_endpoints(net::Endpoints const& endpoints);

    Result<void> build_window(WindowConfig const& config) override;
    bool has_webview_window(std::string_view label) const override;
    bool has_bare_window(std::string_view label) const override;
    bool has_child_webview(std::string_view label) const override;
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
    void post(std::function<void()> task) override;
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override;
    int run() override;
    void exit(int code) override;
    void emit_json_text(std::string const& name, std::string payload_json) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}
