#pragma once

// The desktop host's child web views (the browsing view): WebKit views placed
// at exact bounds over a window's own view, in a web context of their own.
// That context keeps its data (cookies included, so site logins survive a
// restart) in "browse-webview-data" beside the main view's data folder; it has
// no korvel scheme and no bridge, so its pages can reach nothing of the
// program. What the pages do comes out through the view's ChildViewHandlers:
// navigations and downloads wait for their answer, new windows are refused
// and reported, finished loads reported. Everything here runs on the GTK main
// thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "base/result.h"
#include "platform/machine.h"
#include "shell/host/host.h"

namespace korvel::shell {

inline constexpr char kChildViewDataFolderName[] = "browse-webview-data";

// The folder of the child views' web data: beside the main view's
// (WEBVIEW2_USER_DATA_FOLDER when it is set and not empty), else under the
// storage root.
Result<std::filesystem::path> child_view_data_folder(platform::Machine const& machine);

class GtkChildViews {
public:
    // The web context is made with the first view, from the machine's
    // environment and endpoints file (its `browseProxy` becomes the proxy).
    explicit GtkChildViews(platform::Machine machine);
    ~GtkChildViews();
    GtkChildViews(GtkChildViews const&) = delete;
    GtkChildViews& operator=(GtkChildViews const&) = delete;

    // Builds the view in `parent`, the overlay that holds its window's own
    // view; the view starts loading at once, shown or hidden.
    Result<void> create(ChildViewConfig config, GtkOverlay* parent);
    bool contains(std::string_view label) const;
    Result<void> move(std::string_view label, double x, double y);
    Result<void> resize(std::string_view label, double width, double height);
    Result<void> show(std::string_view label);
    Result<void> hide(std::string_view label);
    Result<void> close(std::string_view label);
    Result<void> navigate(std::string_view label, std::string const& url);
    Result<void> evaluate(std::string_view label, std::string const& script);
    Result<void> step_history(std::string_view label, int step);
    Result<void> reload(std::string_view label);
    std::optional<std::string> url(std::string_view label) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}
