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
Result<AppIndicator*> make_tray_indicator(TrayConfig const& tray, platform::Environment const& environment, GCallback on_item, gpointer data);

}
