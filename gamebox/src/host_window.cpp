/*
 * Hands allowed URLs to the desktop's default application and turns the page's logo into the
 * default window icon. Failures are not reported to the caller; most are only logged.
 */
#include "host_window.h"

#include <gtk/gtk.h>

#include "base/log.h"
#include "page_permissions.h"

namespace korvel::gamebox {

void open_outside(std::string const& url)
{
    auto logger = log::get("zubgame::opener");
    if (!opener_url_allowed(url)) {
        logger->warn("open_url: refused: url={}", log::outside(url));
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        logger->warn("open_url: failed: url={} error={}", log::outside(url), error ? error->message : "unknown");
        g_clear_error(&error);
    }
}

void set_window_icon(shell::AssetTable const& page)
{
    auto logo = page.lookup("/assets/img/logo.jpg");
    // The path is compared as well, so a lookup that answers with another asset is not decoded as
    // the logo.
    if (!logo || logo->path != "/assets/img/logo.jpg")
        return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool const written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(logo->bytes.data()),
        logo->bytes.size(), nullptr);
    // The loader must be closed before its last reference goes, even after a failed write. It owns
    // `picture`, so it is released last.
    bool const closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        GdkPixbuf* small = gdk_pixbuf_scale_simple(picture, 32, 32, GDK_INTERP_BILINEAR);
        GdkPixbuf* opaque = gdk_pixbuf_add_alpha(small, FALSE, 0, 0, 0);
        gtk_window_set_default_icon(opaque);
        g_object_unref(opaque);
        g_object_unref(small);
    } else {
        log::get("zubgame")->warn("window_icon: the logo could not be decoded");
    }
    g_object_unref(loader);
}

}
