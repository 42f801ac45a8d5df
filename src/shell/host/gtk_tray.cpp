/*
 * Tells whether the desktop session can show a tray icon, and builds that icon with its menu. The
 * watch asks the watcher for its state once while it is constructed, then listens to the watcher's
 * signals and to the owner of its bus name. Its callbacks lead either to read_host, which asks
 * again over D-Bus, or straight to set, which stores the answer and logs it. The indicator is
 * built apart from that state: the icon file must be on disk first, because the indicator is given
 * only a folder and an icon name.
 */
#include "shell/host/gtk_tray.h"

#include <filesystem>
#include <string_view>

#include "base/file_tree.h"
#include "base/log.h"
#include "platform/atomic_file.h"
#include "platform/temp_files.h"
#include "shell/shell_log.h"

namespace korvel::shell {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

}

TrayHostWatch::TrayHostWatch()
{
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_bus) {
        logger()->warn("tray: no D-Bus session bus; the tray icon will not be visible and closing minimises the window");
        return;
    }
    // Read once now, so the start of the program already knows; the watch then follows the changes.
    read_host(m_bus);
    // Sender and signal name are left open, so the handler gets whatever the watcher's interface
    // sends from this path and picks by name itself.
    m_subscription = g_dbus_connection_signal_subscribe(m_bus, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    m_watch = g_bus_watch_name_on_connection(m_bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished, this, nullptr);
}

TrayHostWatch::~TrayHostWatch()
{
    // Both registrations hold a raw pointer to this object and were made on m_bus, so they go
    // before the connection is released. An id of 0 means the constructor returned early.
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    if (m_bus)
        g_object_unref(m_bus);
}

void TrayHostWatch::on_appeared(GDBusConnection* bus, gchar const*, gchar const*, gpointer self)
{
    static_cast<TrayHostWatch*>(self)->read_host(bus);
}

void TrayHostWatch::on_vanished(GDBusConnection*, gchar const*, gpointer self)
{
    static_cast<TrayHostWatch*>(self)->set(false);
}

void TrayHostWatch::on_host_signal(GDBusConnection* bus, gchar const*, gchar const*, gchar const*, gchar const* signal,
    GVariant*, gpointer self)
{
    auto& watch = *static_cast<TrayHostWatch*>(self);
    // One registered host is enough for true. When one leaves, another may remain, so the watcher
    // is asked again instead of assuming false.
    if (std::string_view(signal) == "StatusNotifierHostRegistered")
        watch.set(true);
    else if (std::string_view(signal) == "StatusNotifierHostUnregistered")
        watch.read_host(bus);
}

void TrayHostWatch::read_host(GDBusConnection* bus)
{
    // This blocks the calling thread for up to 2000 ms. NO_AUTO_START keeps the question itself
    // from launching a watcher; a failed call gives null and counts as no host.
    auto* answer = g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    bool registered = false;
    if (answer) {
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            registered = g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        g_variant_unref(answer);
    }
    set(registered);
}

void TrayHostWatch::set(bool visible)
{
    // While the constructor makes its first read m_watch is still 0, so even an unchanged false
    // gets through and the starting state is logged. After that only a change is.
    if (visible == m_visible && m_watch)
        return;
    m_visible = visible;
    if (visible)
        logger()->info("tray: a status-notifier host shows the tray icon; closing hides the window to the tray");
    else
        logger()->warn("tray: no status-notifier host on the session bus; the tray icon is not visible and closing minimises the window");
}

Result<AppIndicator*> make_tray_indicator(TrayConfig const& tray, platform::Environment const& environment, GCallback on_item, gpointer data)
{
    // The indicator takes its icon from a file by theme name. The folder is
    // the user's own (the runtime folder, else our private temp folder), and
    // the file is replaced whole, so nothing planted there is written through.
    auto runtime = environment.get("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    if (runtime && !runtime->empty()) {
        folder = std::filesystem::path(*runtime) / "korvel" / "icons";
    } else {
        auto temp = platform::private_temp_dir();
        if (!temp)
            return fail("cannot make a folder for the tray icon: {}", temp.error());
        folder = *temp / "icons";
    }
    (void)make_dirs(platform::posix_file_layer(), folder);
    if (auto written = write_file_atomic(folder / "korvel-tray.png", tray.icon_png); !written)
        return fail("cannot write the tray icon into {}: {}", folder.string(), written.error());

    auto* indicator = app_indicator_new_with_path(tray.id.c_str(), "korvel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    auto* menu = gtk_menu_new();
    for (auto const& item : tray.items) {
        GtkWidget* widget = item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.is_separator()) {
            // The widget owns its own copy of the id and frees it with g_free, so the id does not
            // depend on the TrayConfig staying alive. A separator gets neither an id nor a
            // handler.
            g_object_set_data_full(G_OBJECT(widget), "korvel-item", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", on_item, data);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return indicator;
}

}
