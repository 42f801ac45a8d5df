#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/host/bridge_script.h"
#include "shell/host/page_caller.h"

namespace korvel::shell {
namespace {

constexpr std::string_view kOwn = "korvel://app";
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(PageCaller, BridgeCallsPassOnlyFromTheTopFrameOfOurOwnPage)
{
    struct Case {
        char const* what;
        PageCall call;
        std::optional<std::string> refusal;
    };
    std::string const wrong_length(kSecret.substr(1));
    std::string other(kSecret);
    other.back() = '0';
    Case const cases[] = {
        {"top frame, our origin", {true, kOwn, kSecret, kSecret}, std::nullopt},
        {"top frame, origin left out", {true, std::nullopt, kSecret, kSecret}, std::nullopt},
        {"top frame, origin null", {true, "null", kSecret, kSecret}, std::nullopt},
        {"frame of our origin without the secret", {true, kOwn, std::nullopt, kSecret},
            "the request does not come from the top frame of the page"},
        {"sandboxed frame without the secret", {true, "null", std::nullopt, kSecret},
            "the request does not come from the top frame of the page"},
        {"a guessed secret", {true, kOwn, std::string_view(other), kSecret},
            "the request does not come from the top frame of the page"},
        {"a secret of another length", {true, kOwn, std::string_view(wrong_length), kSecret},
            "the request does not come from the top frame of the page"},
        {"an empty secret against a window without one", {true, kOwn, "", ""},
            "the request does not come from the top frame of the page"},
        {"a document of another site, even with the secret", {true, "https://docs.example.com", kSecret, kSecret},
            "the request comes from another origin (https://docs.example.com)"},
        {"a view that is not one of our windows", {false, kOwn, kSecret, kSecret},
            "the request does not come from a window of this program"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(refuse_bridge_call(c.call, kOwn), c.refusal) << c.what;
}

TEST(PageCaller, LocalFilesNeedOurWindowAndOriginButNoSecret)
{
    EXPECT_EQ(refuse_local_file({true, std::nullopt, std::nullopt, kSecret}, kOwn), std::nullopt);
    EXPECT_EQ(refuse_local_file({true, kOwn, std::nullopt, kSecret}, kOwn), std::nullopt);
    EXPECT_TRUE(refuse_local_file({true, "https://docs.example.com", std::nullopt, kSecret}, kOwn).has_value());
    EXPECT_TRUE(refuse_local_file({false, std::nullopt, std::nullopt, kSecret}, kOwn).has_value());
}

TEST(PageCaller, EachWindowGetsItsOwnSecretAndOnlyTheDesktopBridgeHoldsIt)
{
    auto first = new_frame_token();
    auto second = new_frame_token();
    EXPECT_EQ(first.size(), 48u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);

    auto desktop = bridge_script(BridgeTransport::Desktop, first);
    EXPECT_NE(desktop.find("'" + first + "'"), std::string::npos);
    EXPECT_EQ(desktop.find("@FRAME_TOKEN@"), std::string::npos);
    auto loopback = bridge_script(BridgeTransport::Loopback, first);
    EXPECT_EQ(loopback.find(first), std::string::npos);
}

}
}
