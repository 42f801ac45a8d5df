#include <gtest/gtest.h>

#include "shell/browse_view.h"
#include "shell/host/fake_host.h"

using namespace korvel;
using namespace korvel::shell;
using Requests = std::vector<std::string>;

namespace {

struct BrowseView : ::testing::Test {
    BrowseView()
    {
        host.add_window("main", {});
        browse_translate_flag().store(true);
    }
    ~BrowseView() override { browse_translate_flag().store(true); }

    void build_view(bool visible = true)
    {
        ChildViewConfig config;
        config.label = kBrowseViewLabel;
        config.parent = "main";
        config.url = "https://www.nexusmods.com/";
        config.bounds = {0, 0, 800, 600};
        config.visible = visible;
        ASSERT_TRUE(host.create_child_webview(std::move(config)));
        host.clear_requests();
    }
    std::vector<std::string> const& evaluated() { return host.find_child(kBrowseViewLabel)->evaluated; }

    FakeHost host;
    commands::BrowseViewCommandServices view = browse_view_services(host);
};

TEST_F(BrowseView, WithoutAViewTheViewCommandsAnswerNullAndThePageCommandsRefuse)
{
    EXPECT_TRUE(view.update_bounds({1, 2, 300, 400}));
    EXPECT_TRUE(view.show());
    EXPECT_TRUE(view.hide());
    EXPECT_TRUE(view.destroy());
    view.check_auth();
    EXPECT_TRUE(view.set_translate(false));
    EXPECT_FALSE(browse_translate_flag().load());
    EXPECT_EQ(host.requests(), Requests {});

    EXPECT_EQ(view.reload().error(), "浏览窗口尚未创建");
    for (auto direction : {"back", "Back", "sideways"})
        EXPECT_EQ(view.history(direction).error(), "浏览窗口尚未创建") << direction;
}

TEST_F(BrowseView, BoundsAreRaisedToTheMinimumAndThePositionKeptAsSent)
{
    build_view();
    struct Case {
        model::WebviewBounds sent;
        ChildViewBounds placed;
    };
    for (auto const& [sent, placed] : std::initializer_list<Case> {
             {{10, 20, 50, 20}, {10, 20, 100, 100}},
             {{-8000, -5.5, 1200, 99.5}, {-8000, -5.5, 1200, 100}},
             {{0, 0, 100, 700}, {0, 0, 100, 700}},
         }) {
        ASSERT_TRUE(view.update_bounds(sent));
        EXPECT_EQ(host.find_child(kBrowseViewLabel)->bounds, placed);
    }
}

TEST_F(BrowseView, AFailedPositionSkipsTheSizeAndEachStepNamesItsFailure)
{
    build_view();
    host.fail_request("child-position browse-webview 1,2", "gone");
    EXPECT_EQ(view.update_bounds({1, 2, 300, 400}).error(), "定位浏览窗口失败: gone");
    EXPECT_EQ(host.requests(), Requests {"child-position browse-webview 1,2"});

    host.fail_request("child-size browse-webview 300x400", "gone");
    EXPECT_EQ(view.update_bounds({1, 2, 300, 400}).error(), "调整浏览窗口大小失败: gone");
    host.fail_request("child-show browse-webview", "gone");
    EXPECT_EQ(view.show().error(), "显示浏览窗口失败: gone");
    host.fail_request("hide-webview browse-webview", "gone");
    EXPECT_EQ(view.hide().error(), "隐藏浏览窗口失败: gone");
    host.fail_request("child-evaluate browse-webview", "gone");
    EXPECT_EQ(view.reload().error(), "刷新浏览窗口失败: gone");
    host.fail_request("child-evaluate browse-webview", "gone");
    EXPECT_EQ(view.history("forward").error(), "历史导航失败: gone");
    host.fail_request("child-evaluate browse-webview", "gone");
    EXPECT_EQ(view.set_translate(true).error(), "切换网页翻译失败: gone");
    host.fail_request("close-webview browse-webview", "gone");
    EXPECT_EQ(view.destroy().error(), "关闭浏览窗口失败: gone");
    EXPECT_TRUE(host.has_child_webview(kBrowseViewLabel));
}

TEST_F(BrowseView, PageStepsAreScriptsInThePage)
{
    build_view(false);
    EXPECT_EQ(view.history("Back").error(), "不支持的历史导航方向: Back");
    ASSERT_TRUE(view.history("back"));
    ASSERT_TRUE(view.history("forward"));
    ASSERT_TRUE(view.reload());
    ASSERT_TRUE(view.set_translate(false));
    view.check_auth();
    EXPECT_EQ(evaluated(), (Requests {"window.history.back();", "window.history.forward();", "window.location.reload();", "window.__mmTranslate && window.__mmTranslate(false);", "try{window.__mmAuthReport&&window.__mmAuthReport();}catch(e){}"}));
    EXPECT_FALSE(browse_translate_flag().load());
    EXPECT_FALSE(host.find_child(kBrowseViewLabel)->visible);

    ASSERT_TRUE(view.show());
    EXPECT_TRUE(host.find_child(kBrowseViewLabel)->visible);
    ASSERT_TRUE(view.hide());
    EXPECT_FALSE(host.find_child(kBrowseViewLabel)->visible);
    ASSERT_TRUE(view.destroy());
    EXPECT_FALSE(host.has_child_webview(kBrowseViewLabel));
}

}
