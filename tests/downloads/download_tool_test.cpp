#include <gtest/gtest.h>

#include "downloads/download_tool.h"
#include "support/file_size_limit.h"
#include "support/temp_tree.h"

namespace korvel::downloads {
namespace {

namespace fs = std::filesystem;

class DownloadTool : public ::testing::Test {
protected:
    std::string root() const { return m_tree.path("root").string(); }
    std::vector<fs::path> places() const
    {
        return {m_tree.path("res/tools"), m_tree.path("res/resources/tools"), m_tree.path("exe/tools"),
            m_tree.path("exe/resources/tools"), m_tree.path("src/resources/tools")};
    }
    ProgramStarter recorder()
    {
        return [this](fs::path const& program) -> Result<void> {
            m_started.push_back(program);
            return {};
        };
    }

    test::TempTree m_tree;
    std::vector<fs::path> m_started;
};

TEST_F(DownloadTool, ShippedCopyIsTheFirstPlaceThatHoldsIt)
{
    EXPECT_FALSE(shipped_download_tool_path(places()));
    for (auto rel : {"src/resources/tools", "exe/resources/tools", "exe/tools", "res/resources/tools", "res/tools"}) {
        m_tree.write(std::string(rel) + "/" + kDownloadToolFileName, rel);
        EXPECT_EQ(shipped_download_tool_path(places()), m_tree.path(rel) / kDownloadToolFileName) << rel;
    }
    auto real = download_tool_search_dirs(platform::linux_machine());
    ASSERT_GE(real.size(), 4U);
    EXPECT_EQ(real[2].filename(), "tools");
    EXPECT_EQ(real[3].parent_path().filename(), "resources");
}

TEST_F(DownloadTool, WithoutAnyCopyNothingIsCreated)
{
    auto status = download_tool_status(root(), places());
    EXPECT_EQ(status.expectedDir, (m_tree.path("root") / "download-tools" / "pcl2").string());
    EXPECT_EQ(status.expectedFilePath, (m_tree.path("root") / "download-tools" / "pcl2" / kDownloadToolFileName).string());
    EXPECT_FALSE(status.installed);
    EXPECT_FALSE(status.bundledAvailable);
    auto launched = launch_download_tool(root(), places(), recorder());
    EXPECT_EQ(launched.error(), "未检测到下载工具，请先把 Plain Craft Launcher 2.exe 放到：" + status.expectedDir);
    EXPECT_FALSE(fs::exists(m_tree.path("root/download-tools")));
    EXPECT_TRUE(m_started.empty());
}

TEST_F(DownloadTool, ShippedCopyIsInstalledOnceThenStarted)
{
    m_tree.write(std::string("exe/tools/") + kDownloadToolFileName, "pcl2");
    EXPECT_TRUE(download_tool_status(root(), places()).bundledAvailable);
    auto first = launch_download_tool(root(), places(), recorder());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(m_tree.read(std::string("root/download-tools/pcl2/") + kDownloadToolFileName), "pcl2");
    m_tree.write(std::string("exe/tools/") + kDownloadToolFileName, "newer");
    auto second = launch_download_tool(root(), places(), recorder());
    ASSERT_TRUE(second);
    EXPECT_EQ(m_tree.read(std::string("root/download-tools/pcl2/") + kDownloadToolFileName), "pcl2");
    EXPECT_EQ(m_started, (std::vector<fs::path> {*first, *first}));
    EXPECT_TRUE(download_tool_status(root(), places()).installed);

    // A tool placed by hand starts without any shipped copy.
    fs::remove(m_tree.path(std::string("exe/tools/") + kDownloadToolFileName));
    EXPECT_TRUE(launch_download_tool(root(), places(), recorder()));
    EXPECT_FALSE(download_tool_status(root(), places()).bundledAvailable);
}

TEST_F(DownloadTool, ACopyCutShortIsNotTakenAsInstalled)
{
    m_tree.write(std::string("exe/tools/") + kDownloadToolFileName, std::string(4096, 'p'));
    {
        test::FileSizeLimit limit(1024);
        auto launched = launch_download_tool(root(), places(), recorder());
        ASSERT_FALSE(launched);
        EXPECT_TRUE(launched.error().starts_with("准备下载工具失败：")) << launched.error();
    }
    EXPECT_TRUE(m_started.empty());
    EXPECT_FALSE(download_tool_status(root(), places()).installed);
    EXPECT_TRUE(fs::is_empty(m_tree.path("root/download-tools/pcl2")));
    auto launched = launch_download_tool(root(), places(), recorder());
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(m_tree.read(std::string("root/download-tools/pcl2/") + kDownloadToolFileName), std::string(4096, 'p'));
}

TEST_F(DownloadTool, StartFailureIsTheUsersText)
{
    m_tree.write(std::string("root/download-tools/pcl2/") + kDownloadToolFileName, "x");
    auto launched = launch_download_tool(root(), places(), [](fs::path const&) -> Result<void> {
        return fail_text("启动下载工具失败：未找到 wine，无法在本系统上启动 Windows 程序。");
    });
    EXPECT_EQ(launched.error(), "启动下载工具失败：未找到 wine，无法在本系统上启动 Windows 程序。");
}

}
}
