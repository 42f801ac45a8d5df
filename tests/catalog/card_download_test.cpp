/*
 * Turns a card's source, domain, mod id and optional file id into a download address, a
 * missing-key outcome, a web authorization or a failure text, and checks each result.
 * CardResolution adds a store server to the Nexus mock it inherits, and resolve() hands the shared
 * context and cache to resolve_card_download_url. Tests compare the outcome and often the requests
 * the mocks recorded. Mock answers and recorded requests last until replaced or cleared, so steps
 * within a test depend on the ones before them.
 */
#include "catalog/card_download.h"

#include "catalog/thunderstore.h"
#include "catalog_fixture.h"
#include "support/manual_clock.h"

namespace korvel::catalog {

// Readable outcomes in failure messages.
void PrintTo(DownloadUrl const& value, std::ostream* out)
{
    *out << "url " << value.url;
}
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads stay in korvel::catalog
// rather than in the unnamed namespace below.
void PrintTo(MissingApiKey const&, std::ostream* out)
{
    *out << "missing key";
}
void PrintTo(NeedsWebAuthorization const& value, std::ostream* out)
{
    *out << "web authorization " << value.game_domain << " " << value.mod_id << " " << value.file_id;
}
void PrintTo(Failed const& value, std::ostream* out)
{
    *out << "failed " << value.error;
}

namespace {

TEST(CardDownload, EachFailureHasItsText)
{
    // A Failed text comes back unchanged, while the other two outcomes have fixed texts; the ids
    // in NeedsWebAuthorization do not show up in its message.
    EXPECT_EQ(card_download_error_text(MissingApiKey {}), "尚未配置 Nexus Mods API Key，请在弹出的窗口中填写免费 Key。");
    EXPECT_EQ(card_download_error_text(NeedsWebAuthorization {"skyrim", "1", "2"}), "免费账号需要在网页中确认一次下载授权。");
    EXPECT_EQ(card_download_error_text(Failed {"Nexus 未返回下载地址。"}), "Nexus 未返回下载地址。");
}

// Each [^/]+ covers one path segment. The list pattern needs files.json right after the mod id, so
// /files/13/download_link.json matches only the link pattern and the two answers can be set
// separately.
constexpr char kLinkPath[] = R"(/v1/games/[^/]+/mods/[^/]+/files/[^/]+/download_link\.json)";
constexpr char kFilesPath[] = R"(/v1/games/[^/]+/mods/[^/]+/files\.json)";
// No test here sets a successful link answer, so this must equal the address the Nexus mock serves
// by default.
constexpr char kCdnUrl[] = "https://cdn.test/a.zip?md5=x&expires=9";

class CardResolution : public CatalogTest {
protected:
    CardResolution()
    {
        m_context.endpoints.thunderstore = m_store.base_url();
        // Serves the same listing for whatever community is asked for, with 2.0.0 ahead of 1.0.0.
        m_store.on("GET", "/c/[^/]+/api/v1/package/", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(R"([{"name":"Low","owner":"ann","date_updated":"2024-03-01T00:00:00Z",
                "versions":[{"version_number":"2.0.0","download_url":"https://dl/low2","is_active":true},
                            {"version_number":"1.0.0","download_url":"https://dl/low1","is_active":true}]}])",
                "application/json");
        });
        // Status and body are read when a request arrives, so a test changes the answer by
        // assigning the two fields, without registering the route again.
        m_store.on("GET", "/api/experimental/package/.*", [this](httplib::Request const&, httplib::Response& response) {
            response.status = m_latest_status;
            response.set_content(m_latest_body, "application/json");
        });
    }

    CardDownloadResolution resolve(std::string_view source, std::string_view domain, std::string_view mod_id,
        std::optional<std::string> const& file_id = std::nullopt)
    {
        return resolve_card_download_url(m_context, m_cache, source, domain, mod_id, file_id);
    }

    std::vector<std::string> nexus_targets() const
    {
        std::vector<std::string> out;
        for (auto const& request : m_nexus.requests())
            out.push_back(request.target);
        return out;
    }

    test::MockHttpServer m_store;
    test::ManualClock m_clock;
    // Built from m_clock, so the clock has to stay declared before it.
    ThunderstoreCache m_cache {m_clock};
    int m_latest_status = 200;
    std::string m_latest_body = R"({"latest":{"download_url":"https://dl/latest.zip"}})";
};

TEST_F(CardResolution, NexusCardsListTheFilesAndAskForTheChosenOne)
{
    EXPECT_EQ(resolve("nexus", "skyrim", "7"), CardDownloadResolution {MissingApiKey {}});
    store_key("   ");
    EXPECT_EQ(resolve("nexus", "skyrim", "7"), CardDownloadResolution {MissingApiKey {}});
    // Neither an absent key nor one of spaces gets as far as a request.
    EXPECT_TRUE(m_nexus.requests().empty());

    store_key("k");
    EXPECT_EQ(resolve("nexus", "skyrim", "7"), CardDownloadResolution {DownloadUrl {kCdnUrl}});
    // The list is fetched first and its choice, file 13, goes into the second request.
    EXPECT_EQ(nexus_targets(), (std::vector<std::string> {"/v1/games/skyrim/mods/7/files.json", "/v1/games/skyrim/mods/7/files/13/download_link.json"}));

    // With no primary file the first entry is taken, here 21.
    m_nexus.answer(kFilesPath, 200, R"({"files":[{"file_id":21,"is_primary":false},{"file_id":22,"is_primary":false}]})");
    m_nexus.clear_requests();
    // ASSERT rather than EXPECT: after a failure there may be just one recorded request, and at(1)
    // would throw.
    ASSERT_EQ(resolve("nexus", "skyrim", "7"), CardDownloadResolution {DownloadUrl {kCdnUrl}});
    EXPECT_EQ(nexus_targets().at(1), "/v1/games/skyrim/mods/7/files/21/download_link.json");

    m_nexus.clear_requests();
    // An explicit file id wins even though 99 is not among the listed 21 and 22; the list is still
    // requested first, which is why the link is at index 1.
    ASSERT_EQ(resolve("nexus", "skyrim", "7", "99"), CardDownloadResolution {DownloadUrl {kCdnUrl}});
    EXPECT_EQ(nexus_targets().at(1), "/v1/games/skyrim/mods/7/files/99/download_link.json");

    m_nexus.answer(kFilesPath, 200, R"({"files":[]})");
    EXPECT_EQ(resolve("nexus", "skyrim", "7"), CardDownloadResolution {Failed {"该模组没有可下载的文件。"}});

    // A failed list ends the call even when the caller names the file. The single request shows
    // that no link was asked for.
    m_nexus.answer(kFilesPath, 500, "");
    m_nexus.clear_requests();
    EXPECT_EQ(resolve("nexus", "skyrim", "7", "99"),
        CardDownloadResolution {Failed {"Nexus 返回 HTTP 500 Internal Server Error"}});
    EXPECT_EQ(m_nexus.requests().size(), 1u);
}

TEST_F(CardResolution, ARefusedLinkAsksForWebAuthorizationOfTheChosenFile)
{
    store_key("k");
    // Only the link route is refused, so the list still supplies 13 when no file is named. A given
    // id such as 42 is carried into the outcome instead.
    for (int status : {401, 403}) {
        m_nexus.answer(kLinkPath, status, "");
        EXPECT_EQ(resolve("nexus", "skyrim", "7"), (CardDownloadResolution {NeedsWebAuthorization {"skyrim", "7", "13"}}));
        EXPECT_EQ(resolve("nexus", "skyrim", "7", "42"), (CardDownloadResolution {NeedsWebAuthorization {"skyrim", "7", "42"}}));
    }
    // A 429 on the link is an ordinary failure with its HTTP status, not a reason for web
    // authorization.
    m_nexus.answer(kLinkPath, 429, "");
    EXPECT_EQ(resolve("nexus", "skyrim", "7"), CardDownloadResolution {Failed {"Nexus 返回 HTTP 429 Too Many Requests"}});
}

TEST_F(CardResolution, ThunderstoreCardsComeFromTheCommunityOrTheLatestVersion)
{
    // A non-empty domain selects the community listing. Without a version this yields 2.0.0, and
    // the file id argument serves as the version number to look up.
    EXPECT_EQ(resolve("thunderstore", "riskofrain2", "ann/Low"), CardDownloadResolution {DownloadUrl {"https://dl/low2"}});
    EXPECT_EQ(resolve("thunderstore", "riskofrain2", "ann/Low", "1.0.0"),
        CardDownloadResolution {DownloadUrl {"https://dl/low1"}});
    EXPECT_EQ(resolve("thunderstore", "riskofrain2", "zed/None"),
        CardDownloadResolution {Failed {"在 Thunderstore 缓存中找不到该模组，请刷新列表。"}});

    m_store.clear_requests();
    // An empty domain goes to the latest-version route, where the file id has no effect.
    EXPECT_EQ(resolve("thunderstore", "", "ann/Low", "ignored"), CardDownloadResolution {DownloadUrl {"https://dl/latest.zip"}});
    // The id splits at its first slash: owner ann, name Low/Extra. The remaining slash is sent as
    // %2F, so the name stays one path segment.
    EXPECT_EQ(resolve("thunderstore", "", "ann/Low/Extra"), CardDownloadResolution {DownloadUrl {"https://dl/latest.zip"}});
    // Encoding ? and = keeps them in the path; sent raw, the question mark would start a query.
    EXPECT_EQ(resolve("thunderstore", "", "ann/x?y=1"), CardDownloadResolution {DownloadUrl {"https://dl/latest.zip"}});
    std::vector<std::string> targets;
    for (auto const& request : m_store.requests())
        targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string> {"/api/experimental/package/ann/Low/", "/api/experimental/package/ann/Low%2FExtra/", "/api/experimental/package/ann/x%3Fy%3D1/"}));

    EXPECT_EQ(resolve("thunderstore", "", "annLow"), CardDownloadResolution {Failed {"Thunderstore 模组标识格式不正确。"}});
    // Percent-encoding leaves dots as they are, so a name of .. is refused instead of being sent
    // as a step up the path.
    EXPECT_EQ(resolve("thunderstore", "", "ann/.."), CardDownloadResolution {Failed {"无效的路径参数：.."}});

    // An outcome starting with "url " stands for a DownloadUrl; other texts are the error of a
    // Failed.
    struct Row {
        int status;
        char const* body;
        char const* outcome;
    };
    for (auto const& row : {
             // A readable address is accepted even with status 404. An empty address, a number,
             // null and an array share one failure text, while a web page has its own.
             Row {404, R"({"latest":{"download_url":"https://dl/from-404"}})", "url https://dl/from-404"},
             Row {200, R"({"latest":{"download_url":""}})", "Thunderstore 未返回最新版下载地址。"},
             Row {200, R"({"latest":{"download_url":5}})", "Thunderstore 未返回最新版下载地址。"},
             Row {200, R"({"latest":null})", "Thunderstore 未返回最新版下载地址。"},
             Row {200, R"([])", "Thunderstore 未返回最新版下载地址。"},
             Row {200, "<html>", "Thunderstore 返回了网页而不是数据，可能被网络或验证页面拦截。"},
         }) {
        m_latest_status = row.status;
        m_latest_body = row.body;
        // The same id is resolved for each row and has to show that row's body, so an earlier
        // latest-version answer must not be reused.
        auto outcome = resolve("thunderstore", "", "ann/Low");
        auto text = std::holds_alternative<DownloadUrl>(outcome) ? "url " + std::get<DownloadUrl>(outcome).url
                                                                 : std::get<Failed>(outcome).error;
        EXPECT_EQ(text, row.outcome) << row.body;
    }

    // Replaces the endpoint for the rest of the test, so this step comes last. The message names
    // the host without its port.
    m_context.endpoints.thunderstore = "http://127.0.0.1:1";
    auto unreachable = resolve("thunderstore", "", "ann/Low");
    ASSERT_TRUE(std::holds_alternative<Failed>(unreachable));
    EXPECT_EQ(std::get<Failed>(unreachable).error, "请求 Thunderstore 失败: 无法连接到 Thunderstore（127.0.0.1），请检查网络或代理设置。");
}

TEST_F(CardResolution, SourcesAreMatchedExactly)
{
    // With a key stored, a missing key cannot be what stops these calls; the source name is
    // compared with its case, and an empty one is unknown too.
    store_key("k");
    EXPECT_EQ(resolve("Nexus", "skyrim", "7"), CardDownloadResolution {Failed {"未知的模组来源: Nexus"}});
    EXPECT_EQ(resolve("", "skyrim", "7"), CardDownloadResolution {Failed {"未知的模组来源: "}});
    EXPECT_TRUE(m_nexus.requests().empty());
}

}
}
