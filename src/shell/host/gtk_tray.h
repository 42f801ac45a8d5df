#pragma once

// The tray icon of the desktop host: an indicator whose icon is written into
// a folder of the user's own, with the program's menu.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "base/result.h"
#include "platform/machine.h"
#include "shell/host/host.h"

namespace korvel::shell {

// Each menu item's "activate" reaches `on_item` with `data`; the item's id is
// its "korvel-item" object data.
// Whether a status-notifier host shows tray icons on the session bus: the
// watcher's name has an owner and it says a host is registered. Follows the
// watcher and its hosts as they come and go; without a session bus it stays
// false.
class TrayHostWatch {
public:
    TrayHostWatch();
    ~TrayHostWatch();
    TrayHostWatch(TrayHostWatch const&) = delete;
    TrayHostWatch& operator=(TrayHostWatch const&) = delete;

    bool visible() const { return m_visible; }

private:
    static void on_appeared(GDBusConnection* bus, gchar const* name, gchar const* owner, gpointer self);
    static void on_vanished(GDBusConnection* bus, gchar const* name, gpointer self);
    static void on_host_signal(GDBusConnection* bus, gchar const* sender, gchar const* path, gchar const* interface,
        gchar const* signal, GVariant* parameters, gpointer self);
    void read_host(GDBusConnection* bus);
    void set(bool visible);

    GDBusConnection* m_bus = nullptr;
    guint m_watch = 0;
    guint m_subscription = 0;
    bool m_visible = false;
};

Result<AppIndicator*> make_tray_indicator(TrayConfig const& tray, platform::Environment const& environment, GCallback on_item, gpointer data);

}
