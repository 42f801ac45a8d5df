#include "net/outbound_address.h"

#include <gtest/gtest.h>

namespace korvel::net {
namespace {

TEST(OutboundAddress, AddressesAsServicesSendThemBecomeAddressesLibcurlTakes)
{
    struct Case {
        char const* given;
        char const* sent;
    };
    Case const cases[] = {
        // The form of a recorded premium download answer: the file name's blank as it is.
        {"https://cf-files.nexusmods.com/cdn/1704/1/Scrollable Storage-1-1-0-1700000000.zip?md5=abc&expires=1&user_id=7",
            "https://cf-files.nexusmods.com/cdn/1704/1/Scrollable%20Storage-1-1-0-1700000000.zip?md5=abc&expires=1&user_id=7"},
        // An escape already there is kept, not encoded twice.
        {"https://h/Scrollable%20Storage.zip", "https://h/Scrollable%20Storage.zip"},
        {"https://h/%e6%a8%a1.zip", "https://h/%e6%a8%a1.zip"},
        // Non-ASCII as UTF-8, in the path and the query.
        {"https://h/模组 包.zip?name=模组", "https://h/%E6%A8%A1%E7%BB%84%20%E5%8C%85.zip?name=%E6%A8%A1%E7%BB%84"},
        // Every character outside the URL syntax; a lone "%" is a literal one.
        {"https://h/a\"<>\\^`{|}b", "https://h/a%22%3C%3E%5C%5E%60%7B%7C%7Db"},
        {"https://h/100%.zip?q=50%", "https://h/100%25.zip?q=50%25"},
        // The host in punycode, the port and user part kept, the fragment dropped.
        {"https://bücher.example:8443/x#part", "https://xn--bcher-kva.example:8443/x"},
        {"http://u@BÜCHER.example/", "http://u@xn--bcher-kva.example/"},
        // Blanks around the address are no part of it.
        {"  https://h/a b \n", "https://h/a%20b"},
        {"HTTPS://h/x", "https://h/x"},
    };
    for (auto const& c : cases) {
        auto sent = outbound_address(c.given);
        ASSERT_TRUE(sent) << c.given << ": " << sent.error();
        EXPECT_EQ(*sent, c.sent) << c.given;
    }
    for (auto refused : {"ftp://h/x.zip", "file:///etc/passwd", "h/x.zip", "https:///x", "javascript:alert(1)"})
        EXPECT_FALSE(outbound_address(refused)) << refused;
}

TEST(OutboundAddress, ASegmentIsDecodedForTheNameItGives)
{
    EXPECT_EQ(percent_decoded_segment("Scrollable%20Storage-1.0.zip"), "Scrollable Storage-1.0.zip");
    EXPECT_EQ(percent_decoded_segment("%E6%A8%A1%E7%BB%84.7z"), "模组.7z");
    EXPECT_EQ(percent_decoded_segment("100%.zip"), "100%.zip");
    EXPECT_EQ(percent_decoded_segment("%FF.zip"), "\xEF\xBF\xBD.zip");
}

}
}
