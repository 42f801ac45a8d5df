#include "shell/host/gtk_tray.h"

#include <filesystem>

#include "base/file_tree.h"
#include "base/log.h"
#include "platform/atomic_file.h"
#include "platform/temp_files.h"

namespace korvel::shell {

namespace {

auto logger()
{
    return log::get("korvel_lib::desktop_shell");
}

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

    // Without a status-notifier host (a bare X server, some desktops) the
    // indicator stays invisible; the program goes on without it.
    if (auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        auto* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean has_host = FALSE;
        if (answer) {
            g_variant_get(answer, "(b)", &has_host);
            g_variant_unref(answer);
        }
        if (!has_host)
            logger()->warn("tray: no status-notifier host on the session bus; the tray icon will not be visible");
        g_object_unref(bus);
    } else {
        logger()->warn("tray: no D-Bus session bus; the tray icon will not be visible");
    }

    auto* indicator = app_indicator_new_with_path(tray.id.c_str(), "korvel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    auto* menu = gtk_menu_new();
    for (auto const& item : tray.items) {
        GtkWidget* widget = item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.is_separator()) {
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
