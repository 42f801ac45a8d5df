#pragma once

// The desktop's own file chooser for the page's open and save dialogs.

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace korvel::shell {

// The chosen path, the chosen paths ("multiple"), or null when cancelled.
// The options are the page's: "title", "directory", "multiple", "filters".
nlohmann::json run_file_dialog(GtkWindow* parent, bool save, nlohmann::json const& options);

std::optional<std::string> string_option(nlohmann::json const& options, char const* key);

}
