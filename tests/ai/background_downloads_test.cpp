/*
 * Checks that the download starter is called with the name as given, and that its task id or its
 * error comes back to the caller, with a fixed error when no starter is set.
 */
#include "ai/background_downloads.h"

#include <gtest/gtest.h>

namespace korvel::ai {
namespace {

TEST(AssistantDownload, StartsThroughTheDownloadsServiceOnceThereIsOne)
{
    EXPECT_EQ(start_download_with_auto_import(nullptr, "https://example.invalid/f.zip", "g", "Name").error(),
        "该功能尚未构建：start_background_download");
    model::WebModMetadataInput seen;
    StartBackgroundDownload start = [&seen](std::string const& url, std::string const& game_id,
                                        model::WebModMetadataInput const& metadata) -> Result<std::string> {
        seen = metadata;
        if (game_id == "bad")
            return fail_text("下载地址无效。");
        // The id is the last five characters, "f.zip" here. The address "u" is too short for that,
        // but its call returns at the "bad" check above.
        return "dl-" + url.substr(url.size() - 5);
    };
    EXPECT_EQ(start_download_with_auto_import(start, "https://example.invalid/f.zip", "g", "Name"),
        "已开始下载并会自动入库（任务 dl-f.zip）。");
    EXPECT_EQ(seen, (model::WebModMetadataInput {"Name", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(start_download_with_auto_import(start, "u", "bad", std::nullopt).error(), "下载地址无效。");
    EXPECT_EQ(seen.name, std::nullopt);
}

}
}
