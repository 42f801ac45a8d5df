#include <gtest/gtest.h>

#include "platform/system_proxy.h"
#include "support/test_machine.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

TEST(SystemProxy, NormalizesProxyAddresses)
{
    struct Case {
        std::string_view value;
        std::string_view expected;
    };
    Case const cases[] = {
        {"127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"http://p:80", "http://p:80"},
        {"https://p:443", "https://p:443"},
        {"socks5://h:1080", "socks5://h:1080"},
        {"socks5h://h:1080", "socks5h://h:1080"},
        {"HTTP://p:80", "http://HTTP://p:80"},
        {"", "http://"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_proxy_url(c.value), c.expected) << c.value;
}

// The shape `reg query` prints: a key line, then one indented line per value.
std::string reg_output(std::string_view values)
{
    // The blank line, the key line and an unrelated value come first, so the reader has to pass
    // over lines it does not know. The last value needs no line end of its own.
    return "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
           "    DisableCachingOfSSLPages    REG_DWORD    0x0\r\n"
        + std::string(values) + "\r\n";
}

// A server counts only if an enable line with 0x1 is present, and the two may stand in either
// order. The name is not compared as a whole word: "ProxyEnableX" with 0x1 switches the proxy on
// although the real line before it says 0x0.
TEST(SystemProxy, ReadsTheRegOutput)
{
    struct Case {
        std::string name;
        std::string output;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        {"disabled", reg_output("    ProxyEnable    REG_DWORD    0x0\r\n    ProxyServer    REG_SZ    127.0.0.1:7890"),
            std::nullopt},
        {"plain server", reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    127.0.0.1:7890"),
            "http://127.0.0.1:7890"},
        {"server before the switch",
            reg_output("    ProxyServer    REG_SZ    127.0.0.1:7890\r\n    ProxyEnable    REG_DWORD    0x1"),
            "http://127.0.0.1:7890"},
        {"per protocol, first match wins",
            reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    http=p:80;https=p:443"),
            "http://p:80"},
        {"per protocol, https first",
            reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    ftp=f:21;https=s:443;http=p:80"),
            "http://s:443"},
        {"only the last word of the line counts",
            reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    https=s:443 ;http=p:80"),
            "http://p:80"},
        {"socks only", reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    socks=h:1080"),
            std::nullopt},
        {"socks scheme kept",
            reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    socks5://h:1080"),
            "socks5://h:1080"},
        {"no server line", reg_output("    ProxyEnable    REG_DWORD    0x1"), std::nullopt},
        {"server line without a word",
            reg_output("    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer\r\n    ProxyServer    REG_SZ    q:3128"),
            "http://q:3128"},
        {"a later enable line with 0x1",
            reg_output("    ProxyEnable    REG_DWORD    0x0\r\n    ProxyEnableX    0x1\r\n    ProxyServer    REG_SZ    q:1"),
            "http://q:1"},
        {"names are case-sensitive",
            reg_output("    proxyenable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    q:1"), std::nullopt},
        {"line feeds only, Unicode blanks in front",
            "\n\u3000ProxyEnable    REG_DWORD    0x1\n\u3000ProxyServer    REG_SZ    q:8080\n", "http://q:8080"},
        {"empty output", "", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(proxy_from_reg_output(c.output), c.expected) << c.name;
}

TEST(SystemProxy, TakesTheFirstProxyVariableInOrder)
{
    test::TempTree home;
    test::TestMachine machine(home.root());
    auto& environment = machine.environment();
    // Starts from none of them set, so a value that was there before cannot decide the result.
    for (auto name : kProxyVariables)
        environment.clear(std::string(name));
    EXPECT_EQ(read_system_proxy(*machine.machine().environment), std::nullopt);

    // Set from the last to the first: each newly set variable must win.
    std::vector<std::string_view> const names(std::begin(kProxyVariables), std::end(kProxyVariables));
    // Pins the order itself, because the loop below takes its names from the same list and would
    // pass with any order.
    ASSERT_EQ(names, (std::vector<std::string_view> {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}));
    // ALL_PROXY is set first and stands alone; then all_proxy must win over it, and so on up to
    // https_proxy, with all the earlier ones still set.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        environment.set(std::string(*it), std::string(*it) + ".example:1");
        EXPECT_EQ(read_system_proxy(*machine.machine().environment), "http://" + std::string(*it) + ".example:1");
    }
    // An empty or blank value is passed over.
    environment.set("https_proxy", "");
    environment.set("HTTPS_PROXY", "  ");
    // The loop left all six variables set. The two before this one are now blank, so it comes
    // next, ahead of HTTP_PROXY, which still has its value.
    environment.set("http_proxy", "socks5://s:1080");
    EXPECT_EQ(read_system_proxy(*machine.machine().environment), "socks5://s:1080");
}

TEST(SystemProxy, LogsNoUserOrPassword)
{
    struct Case {
        std::string_view proxy;
        std::string_view shown;
    };
    // The login ends at an "@" before the first slash of the path, so "/path@x" stays whole. An
    // "@" inside a password is written %40 and goes with the rest of it. The login is also removed
    // when there is no scheme.
    Case const cases[] = {
        {"http://user:pass@p:8080", "http://p:8080"},
        {"http://user:p%40ss@p:8080/", "http://p:8080/"},
        {"socks5://u@h:1080", "socks5://h:1080"},
        {"http://p:8080", "http://p:8080"},
        {"http://p:8080/path@x", "http://p:8080/path@x"},
        {"user:pass@p:1", "p:1"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(proxy_for_log(c.proxy), c.shown) << c.proxy;
}

}
}
