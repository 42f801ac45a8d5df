/*
 * Turns the page's loosely typed JSON options into a native GTK chooser, runs it, and turns the
 * choice back into JSON. An option that is missing or of the wrong type counts as not given, so a
 * malformed request still opens a dialog. The call returns only when the user has answered; until
 * then a nested main loop goes on serving the rest of the program.
 */
#include "shell/host/gtk_file_dialog.h"

namespace korvel::shell {

std::optional<std::string> string_option(nlohmann::json const& options, char const* key)
{
    auto it = options.find(key);
    if (it == options.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

namespace {

bool flag_option(nlohmann::json const& options, char const* key)
{
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

}

nlohmann::json run_file_dialog(GtkWindow* parent, bool save, nlohmann::json const& options)
{
    bool directory = flag_option(options, "directory");
    bool multiple = flag_option(options, "multiple");
    auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto title = string_option(options, "title").value_or("");
    auto* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    // GTK doesn't allow multiple selection in save mode, so a save request drops the flag.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple && !save);
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (auto const& entry : *filters) {
            if (!entry.is_object())
                continue;
            auto* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, string_option(entry, "name").value_or("").c_str());
            if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
                for (auto const& extension : *extensions) {
                    // Extensions come without their dot: "png" becomes the pattern "*.png".
                    if (extension.is_string())
                        gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    // Stays null on cancel. With `multiple`, an accepted open is an array even for one file;
    // otherwise it is the bare path.
    nlohmann::json answer = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        nlohmann::json paths = nlohmann::json::array();
        for (GSList* it = files; it; it = it->next) {
            // The list and its names are ours to free; the JSON string is a copy, so the name can
            // go at once.
            paths.push_back(static_cast<char const*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        if (multiple && !save)
            answer = paths;
        else if (!paths.empty())
            answer = paths.front();
    }
    g_object_unref(chooser);
    return answer;
}

}
