#include "shell/browse_view.h"

#include <algorithm>
#include <string>

namespace korvel::shell {

std::atomic<bool>& browse_translate_flag()
{
    static std::atomic<bool> flag {true};
    return flag;
}

ChildViewBounds browse_view_bounds(model::WebviewBounds const& bounds)
{
    return {bounds.x, bounds.y, std::max(bounds.width, kBrowseViewMinimumSide), std::max(bounds.height, kBrowseViewMinimumSide)};
}

namespace {

// Runs `script` in the view's page; false when there is no view.
Result<bool> evaluate_if_present(Host& host, std::string const& script)
{
    if (!host.has_child_webview(kBrowseViewLabel))
        return false;
    TRY(host.evaluate_in_child_webview(kBrowseViewLabel, script));
    return true;
}

}

commands::BrowseViewCommandServices browse_view_services(Host& host)
{
    commands::BrowseViewCommandServices services;
    services.update_bounds = [&host](model::WebviewBounds const& sent) -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        auto bounds = browse_view_bounds(sent);
        if (auto placed = host.set_child_webview_position(kBrowseViewLabel, bounds.x, bounds.y); !placed)
            return fail("定位浏览窗口失败: {}", placed.error());
        if (auto sized = host.set_child_webview_size(kBrowseViewLabel, bounds.width, bounds.height); !sized)
            return fail("调整浏览窗口大小失败: {}", sized.error());
        return {};
    };
    services.show = [&host]() -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        if (auto shown = host.show_child_webview(kBrowseViewLabel); !shown)
            return fail("显示浏览窗口失败: {}", shown.error());
        return {};
    };
    services.hide = [&host]() -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        if (auto hidden = host.hide_webview(kBrowseViewLabel); !hidden)
            return fail("隐藏浏览窗口失败: {}", hidden.error());
        return {};
    };
    services.destroy = [&host]() -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        if (auto closed = host.close_webview(kBrowseViewLabel); !closed)
            return fail("关闭浏览窗口失败: {}", closed.error());
        return {};
    };
    services.reload = [&host]() -> Result<void> {
        auto reloaded = evaluate_if_present(host, "window.location.reload();");
        if (!reloaded)
            return fail("刷新浏览窗口失败: {}", reloaded.error());
        if (!*reloaded)
            return fail("{}", kBrowseViewMissingText);
        return {};
    };
    services.history = [&host](std::string const& direction) -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return fail("{}", kBrowseViewMissingText);
        char const* script = direction == "back" ? "window.history.back();"
            : direction == "forward"             ? "window.history.forward();"
                                                 : nullptr;
        if (!script)
            return fail("不支持的历史导航方向: {}", direction);
        if (auto stepped = host.evaluate_in_child_webview(kBrowseViewLabel, script); !stepped)
            return fail("历史导航失败: {}", stepped.error());
        return {};
    };
    services.set_translate = [&host](bool enabled) -> Result<void> {
        browse_translate_flag().store(enabled);
        auto script = std::string("window.__mmTranslate && window.__mmTranslate(") + (enabled ? "true" : "false") + ");";
        if (auto switched = evaluate_if_present(host, script); !switched)
            return fail("切换网页翻译失败: {}", switched.error());
        return {};
    };
    services.check_auth = [&host] {
        (void)evaluate_if_present(host, "try{window.__mmAuthReport&&window.__mmAuthReport();}catch(e){}");
    };
    return services;
}

}
