/*
 * Tests how service addresses are read from a JSON endpoints file and turned into the base
 * addresses the program calls. read_endpoints_file parses and checks a file into an Endpoints
 * value, load_endpoints finds that file through a machine's environment, and one function per
 * service picks the configured address or falls back. The list from accessors() drives the same
 * checks over empty settings and over the settings the test run itself uses. Files the tests make
 * go into a TempTree of the test's own.
 */
#include "net/endpoints.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::net {
namespace {

// Pairs a service's function with the address it must give for an Endpoints with nothing set; key
// is printed when a check fails.
struct Accessor {
    char const* key;
    std::function<std::string(Endpoints const&)> read;
    char const* public_default;
};

std::vector<Accessor> const& accessors()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // for both tests that loop over it.
    static std::vector<Accessor> const list {
        {"textTranslation", text_translation_url, "https://tmt.tencentcloudapi.com"},
        {"nexusWeb", nexus_web_url, "https://www.nexusmods.com"},
        {"nexusApi", nexus_rest_url, "https://api.nexusmods.com/v1"},
        {"nexusGraphql", nexus_graphql_url, "https://api.nexusmods.com/v2/graphql"},
        {"nexusUsers", nexus_users_url, "https://users.nexusmods.com"},
        {"thunderstore", thunderstore_url, "https://thunderstore.io"},
        {"steamStore", steam_store_url, "https://store.steampowered.com"},
        {"steamApi", steam_api_url, "https://api.steampowered.com"},
        {"steamCommunity", steam_community_url, "https://steamcommunity.com"},
        {"googleTranslate", google_translate_url, "https://translate.google.com"},
        {"deepseekApi", deepseek_api_url, "https://api.deepseek.com"},
        {"deepseekPlatform", deepseek_platform_url, "https://platform.deepseek.com"},
    };
    return list;
}

using MakerAccessor = std::optional<std::string> (*)(Endpoints const&);

TEST(Endpoints, EveryServiceHasItsPublicDefaultAndTheMakersHaveNone)
{
    // A default Endpoints means no configuration at all. The five maker addresses must then be
    // nullopt rather than some fallback, so callers have to handle their absence.
    Endpoints none;
    for (auto const& a : accessors())
        EXPECT_EQ(a.read(none), a.public_default) << a.key;
    for (MakerAccessor maker : {desktop_update_url, content_backend_url, resource_hub_url, community_forum_url, share_drive_url})
        EXPECT_EQ(maker(none), std::nullopt);
}

TEST(Endpoints, TheFileIsStrict)
{
    struct Row {
        char const* what;
        std::string text;
        // Empty: read; else the reason after "服务地址配置 <file> 无效：".
        std::string reason;
    };
    // Columns count from 1: in {"nexusSite": the closing quote of the key is character 12, and in
    // {"steamApi":5} the number is character 13. caFile may be relative because the address check
    // does not apply to it.
    std::vector<Row> const rows {
        {"every key", R"({"desktopUpdate":"https://u.test/api","nexusApi":"http://127.0.0.1:1/","caFile":"/etc/ca.pem","browseProxy":"127.0.0.1:3128","shareDrive":"https://s.test"})", ""},
        {"a typo of nexusWeb", R"({"nexusSite":"https://www.nexusmods.com"})", "unknown field `nexusSite` at line 1 column 12"},
        {"a key of another program", R"({"nexusWeb":"http://127.0.0.1:8080/","other":1})", "unknown field `other` at line 1 column 44"},
        {"a relative address", R"({"nexusApi":"api.nexusmods.com/v1"})", "`nexusApi` must be an absolute http or https address, not \"api.nexusmods.com/v1\""},
        {"an ftp address", R"({"thunderstore":"ftp://thunderstore.io"})", "`thunderstore` must be an absolute http or https address, not \"ftp://thunderstore.io\""},
        {"an empty address", R"({"desktopUpdate":""})", "`desktopUpdate` must be an absolute http or https address, not \"\""},
        {"a caFile is a path, not an address", R"({"caFile":"relative/ca.pem"})", ""},
        {"a number for an address", R"({"steamApi":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
    };
    test::TempTree tree;
    for (auto const& row : rows) {
        auto file = tree.write("endpoints.json", row.text);
        auto read = read_endpoints_file(file);
        if (row.reason.empty())
            EXPECT_TRUE(read) << row.what << ": " << read.error();
        else
            EXPECT_EQ(read ? std::string("read") : read.error(), "服务地址配置 " + file.string() + " 无效：" + row.reason)
                << row.what;
    }
}

TEST(Endpoints, AddressesComeFromTheFileWithoutTheirFinalSlash)
{
    test::TempTree tree;
    auto file = tree.write("endpoints.json", R"({"nexusWeb": "http://127.0.0.1:8080/", "nexusApi": "https://127.0.0.1:9/base/",)"
                                             R"( "nexusGraphql": "https://127.0.0.1:9/v2", "desktopUpdate": "https://u.test/update/"})");
    auto endpoints = read_endpoints_file(file);
    ASSERT_TRUE(endpoints) << endpoints.error();
    EXPECT_EQ(nexus_web_url(*endpoints), "http://127.0.0.1:8080");
    EXPECT_EQ(nexus_rest_url(*endpoints), "https://127.0.0.1:9/base/v1");
    EXPECT_EQ(nexus_graphql_url(*endpoints), "https://127.0.0.1:9/v2/graphql");
    EXPECT_EQ(desktop_update_url(*endpoints), "https://u.test/update");
    EXPECT_EQ(thunderstore_url(*endpoints), "https://thunderstore.io");
    EXPECT_EQ(endpoints->origin, Endpoints::Origin::NamedFile);
    EXPECT_EQ(endpoints->file, file);
}

TEST(Endpoints, TheBrowseProxyCountsOnlyFromTheNamedFile)
{
    test::TempTree tree;
    auto file = tree.write("endpoints.json", R"({"browseProxy": "127.0.0.1:3128"})");
    auto named = read_endpoints_file(file, Endpoints::Origin::NamedFile);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->browseProxy, "127.0.0.1:3128");
    // The same file read as a packaged one still succeeds; the proxy is dropped without an error.
    auto packaged = read_endpoints_file(file, Endpoints::Origin::PackagedFile);
    ASSERT_TRUE(packaged) << packaged.error();
    EXPECT_EQ(packaged->browseProxy, std::nullopt);
    EXPECT_EQ(packaged->origin, Endpoints::Origin::PackagedFile);

    test::TestMachine machine(tree.path("home"));
    // load_endpoints takes the path from this variable and treats the file as a named one, so the
    // proxy survives.
    machine.environment().set(kEndpointsEnv, file.string());
    auto loaded = load_endpoints(machine);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->browseProxy, "127.0.0.1:3128");
}

// Every test program runs with an endpoints file of its own home, so a test
// that forgets to name a mock is refused at once instead of reaching the internet.
TEST(Endpoints, TestsPointEveryServiceAtAClosedLocalPort)
{
    auto endpoints = load_endpoints(platform::linux_machine());
    ASSERT_TRUE(endpoints) << endpoints.error();
    EXPECT_EQ(endpoints->origin, Endpoints::Origin::NamedFile);
    for (auto const& a : accessors())
        EXPECT_TRUE(a.read(*endpoints).starts_with("https://127.0.0.1:1")) << a.key << " " << a.read(*endpoints);
    // value_or("") turns a missing address into a failed prefix check.
    for (MakerAccessor maker : {desktop_update_url, content_backend_url, resource_hub_url, community_forum_url, share_drive_url})
        EXPECT_TRUE(maker(*endpoints).value_or("").starts_with("https://127.0.0.1:1"));
    // libcurl reads these variables by itself; a proxy set there could carry a request off this
    // machine, past the closed port.
    EXPECT_EQ(std::getenv("HTTPS_PROXY"), nullptr);
    EXPECT_EQ(std::getenv("https_proxy"), nullptr);
    EXPECT_EQ(std::getenv("ALL_PROXY"), nullptr);
    EXPECT_STREQ(std::getenv("NO_PROXY"), "127.0.0.1,localhost");
}

TEST(Endpoints, ASitesDomainIsItsHostWithoutWww)
{
    EXPECT_EQ(site_domain("https://www.NexusMods.com/skyrim/mods/1"), "nexusmods.com");
    EXPECT_EQ(site_domain("https://thunderstore.io"), "thunderstore.io");
    EXPECT_EQ(site_domain("http://127.0.0.1:8080/x"), "127.0.0.1");
    EXPECT_FALSE(site_domain("not an address"));
}

}
}
