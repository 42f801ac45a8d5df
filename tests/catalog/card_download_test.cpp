#include "catalog/card_download.h"

#include <gtest/gtest.h>

namespace korvel::catalog {
namespace {

TEST(CardDownload, EachFailureHasItsText)
{
    EXPECT_EQ(card_download_error_text(MissingApiKey {}), "尚未配置 Nexus Mods API Key，请在弹出的窗口中填写免费 Key。");
    EXPECT_EQ(card_download_error_text(NeedsWebAuthorization {"skyrim", "1", "2"}), "免费账号需要在网页中确认一次下载授权。");
    EXPECT_EQ(card_download_error_text(Failed {"Nexus 未返回下载地址。"}), "Nexus 未返回下载地址。");
}

}
}
