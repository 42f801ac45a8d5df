/*
 * Checks how a download address is obtained from the service: the file list is read, a file is
 * chosen, and its link is asked for, with each failure turned into its own text. The shared
 * fixture's server has standard answers in which file 13 is the primary one, and a test replaces
 * them by path pattern. Requests pile up between calls, so a test clears them before it looks at
 * one by index. Most calls take the key as an argument, while the nxm route reads the stored one.
 */
#include "catalog/nexus_downloads.h"

#include "catalog_fixture.h"

namespace korvel::catalog {
namespace {

using NexusDownloads = CatalogTest;

// Patterns for replacing the server's answers. `[^/]+` stands for one path segment, so a pattern
// holds for whichever domain, mod and file a test asks for.
constexpr char kLinkPath[] = R"(/v1/games/[^/]+/mods/[^/]+/files/[^/]+/download_link\.json)";
constexpr char kFilesPath[] = R"(/v1/games/[^/]+/mods/[^/]+/files\.json)";

// Flattens the outcome to one string so that tables can compare it. The prefix "url " keeps an
// address from passing as an error text, and `std::get` throws if the outcome is none of the three
// kinds.
std::string text_of(NexusLinkOutcome const& outcome)
{
    if (auto const* url = std::get_if<DownloadUrl>(&outcome))
        return "url " + url->url;
    if (std::holds_alternative<LinkRefused>(outcome))
        return "refused";
    return std::get<Failed>(outcome).error;
}

TEST_F(NexusDownloads, NxmValuesAreSentTrimmedAndOnlyWhenPlain)
{
    struct Row {
        std::optional<std::string> key;
        std::optional<std::string> expires;
        char const* target;
    };
    std::string const path = "/v1/games/skyrim/mods/7/files/13/download_link.json";
    // Each value is judged by itself: "a+b" is left out while the expiry beside it is still sent.
    // Blank values count as absent, and the non-ASCII "é" is left out as well.
    for (auto const& row : {
             Row {std::nullopt, std::nullopt, ""},
             Row {"  Ab-9_z ", " 1700000000 ", "?key=Ab-9_z&expires=1700000000"},
             Row {"a+b", "1700000000", "?expires=1700000000"},
             Row {"a b", "x/y", ""},
             Row {"k1", "", "?key=k1"},
             Row {"k1", "   ", "?key=k1"},
             Row {"é", std::nullopt, ""},
         }) {
        m_nexus.clear_requests();
        auto outcome = fetch_nexus_download_link(m_context, "k", "skyrim", "7", "13", row.key, row.expires);
        // A value that is left out does not fail the call; the link is asked for without it.
        EXPECT_EQ(text_of(outcome), "url https://cdn.test/a.zip?md5=x&expires=9");
        EXPECT_EQ(m_nexus.requests().at(0).target, path + row.target);
    }
}

TEST_F(NexusDownloads, OnlyTheFirstLinkCountsAndStatusesHaveTheirOutcomes)
{
    struct Row {
        int status;
        char const* body;
        char const* outcome;
    };
    // An empty first address is not made good by the second link. The error columns point at the
    // end of the offending token: in `[{"URI":null}]` the null fills columns 9 to 12, and in the
    // duplicate row the second key ends at column 17. 401 and 403 are a refusal of their own kind,
    // apart from other HTTP errors.
    for (auto const& row : {
             Row {200, R"([{"URI":""},{"URI":"https://second.test/a.zip"}])", "Nexus 未返回下载地址。"},
             Row {200, "[]", "Nexus 未返回下载地址。"},
             // The form of a recorded premium answer: the file name's blank as it is.
             Row {200, R"([{"URI":"https://cf-files.test/cdn/1704/1/Scrollable Storage-1-1.zip?md5=Ab_c&expires=1"}])",
                 "url https://cf-files.test/cdn/1704/1/Scrollable%20Storage-1-1.zip?md5=Ab_c&expires=1"},
             Row {200, R"([{"name":"CDN"}])", "Nexus 未返回下载地址。"},
             Row {200, R"([{"URI":null}])", "解析 Nexus 下载地址失败: invalid type: null, expected a string at line 1 column 12"},
             Row {200, R"([{"URI":"a","URI":"b"}])", "解析 Nexus 下载地址失败: duplicate field `URI` at line 1 column 17"},
             Row {401, "[]", "refused"},
             Row {403, "[]", "refused"},
             Row {429, "[]", "Nexus 返回 HTTP 429 Too Many Requests"},
             Row {404, "[]", "Nexus 返回 HTTP 404 Not Found"},
         }) {
        // The new answer holds for the requests that follow, so each row replaces the one before.
        m_nexus.answer(kLinkPath, row.status, row.body);
        EXPECT_EQ(text_of(fetch_nexus_download_link(m_context, "k", "skyrim", "7", "13")), row.outcome) << row.body;
    }
}

TEST_F(NexusDownloads, AFileDownloadReadsTheListAndAsksForTheChosenFile)
{
    // Without an id the list decides: the standard list's primary file is 13, so the second
    // request asks for that file's link.
    auto primary = resolve_nexus_file_download(m_context, "k", "skyrim", "7", std::nullopt);
    EXPECT_EQ(primary, "https://cdn.test/a.zip?md5=x&expires=9");
    ASSERT_EQ(m_nexus.requests().size(), 2u);
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/skyrim/mods/7/files.json");
    EXPECT_EQ(m_nexus.requests().at(1).target, "/v1/games/skyrim/mods/7/files/13/download_link.json");

    // A (not primary, newest) and B (primary, older): B is asked for.
    m_nexus.answer(kFilesPath, 200,
        R"({"files":[{"file_id":21,"is_primary":false,"uploaded_timestamp":1710000000},{"file_id":22,"is_primary":true,"uploaded_timestamp":1600000000}]})");
    m_nexus.clear_requests();
    ASSERT_TRUE(resolve_nexus_file_download(m_context, "k", "skyrim", "7", std::nullopt));
    EXPECT_EQ(m_nexus.requests().at(1).target, "/v1/games/skyrim/mods/7/files/22/download_link.json");

    // A given id is asked for even when it is not listed.
    m_nexus.clear_requests();
    ASSERT_TRUE(resolve_nexus_file_download(m_context, "k", "skyrim", "7", "999"));
    // The list is read even when the id is given, which is why the link request is at index 1.
    EXPECT_EQ(m_nexus.requests().at(1).target, "/v1/games/skyrim/mods/7/files/999/download_link.json");

    m_nexus.answer(kLinkPath, 403, "");
    auto refused = resolve_nexus_file_download(m_context, "k", "skyrim", "7", "999");
    // An unexpected success becomes an empty string here, so the comparison fails instead of
    // reading an error that is not there.
    EXPECT_EQ(refused ? std::string() : refused.error(), kDirectLinkRefusedText);

    m_nexus.answer(kFilesPath, 200, R"({"files":[]})");
    auto none = resolve_nexus_file_download(m_context, "k", "skyrim", "7", std::nullopt);
    EXPECT_EQ(none ? std::string() : none.error(), "该模组没有可下载的文件。");

    m_nexus.answer(kFilesPath, 500, "");
    m_nexus.clear_requests();
    // The given id would be enough to ask for the link, yet a failed list ends the call: one
    // request, and the list's error comes back.
    auto list_failed = resolve_nexus_file_download(m_context, "k", "skyrim", "7", "13");
    EXPECT_EQ(list_failed ? std::string() : list_failed.error(), "Nexus 返回 HTTP 500 Internal Server Error");
    EXPECT_EQ(m_nexus.requests().size(), 1u);
}

TEST_F(NexusDownloads, AnNxmLinkResolvesWithTheStoredKey)
{
    // With no stored key the answer is `MissingApiKey`, a kind of its own and not a `Failed` text,
    // and it comes before any request.
    auto no_key = resolve_nxm_download(m_context, "skyrim", "7", "13", "abc", "1700000000");
    EXPECT_EQ(no_key, CardDownloadResolution {MissingApiKey {}});
    EXPECT_TRUE(m_nexus.requests().empty());

    // The key is stored with blanks around it and must reach the header trimmed.
    store_key(" stored ");
    auto resolved = resolve_nxm_download(m_context, "skyrim", "7", "13", "abc", "1700000000");
    EXPECT_EQ(resolved, CardDownloadResolution {DownloadUrl {"https://cdn.test/a.zip?md5=x&expires=9"}});
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/skyrim/mods/7/files/13/download_link.json?key=abc&expires=1700000000");
    EXPECT_EQ(m_nexus.requests().at(0).header("apikey"), "stored");

    m_nexus.answer(kLinkPath, 401, "");
    // A 401 on the nxm route has a text of its own, different from the `kDirectLinkRefusedText` of
    // the route by file id.
    EXPECT_EQ(resolve_nxm_download(m_context, "skyrim", "7", "13", "abc", "1"),
        CardDownloadResolution {Failed {kNxmAuthorizationRefusedText}});
    m_nexus.answer(kLinkPath, 500, "");
    EXPECT_EQ(resolve_nxm_download(m_context, "skyrim", "7", "13", "abc", "1"),
        CardDownloadResolution {Failed {"Nexus 返回 HTTP 500 Internal Server Error"}});
}

TEST_F(NexusDownloads, TheFilePageNamesThePrimaryFileWhenThereIsOne)
{
    EXPECT_EQ(nexus_file_page_url(m_context, "k", "skyrim", "7"), "https://www.nexus.test/skyrim/mods/7?tab=files&file_id=13");
    // Neither file is marked primary, so the first one listed is named.
    m_nexus.answer(kFilesPath, 200, R"({"files":[{"file_id":21},{"file_id":22}]})");
    EXPECT_EQ(nexus_file_page_url(m_context, "k", "skyrim", "7"), "https://www.nexus.test/skyrim/mods/7?tab=files&file_id=21");
    // An empty list is no error here: the page address simply carries no `file_id`. The download
    // of the same mod would fail instead.
    m_nexus.answer(kFilesPath, 200, R"({"files":[]})");
    EXPECT_EQ(nexus_file_page_url(m_context, "k", "skyrim", "7"), "https://www.nexus.test/skyrim/mods/7?tab=files");
    m_nexus.answer(kFilesPath, 429, "");
    auto failed = nexus_file_page_url(m_context, "k", "skyrim", "7");
    // A 429 on the file list gets this advice to wait, whereas on the link request it is reported
    // as a plain HTTP status.
    EXPECT_EQ(failed ? std::string() : failed.error(), "Nexus API 请求过于频繁（429），请稍候再试。");
}

TEST_F(NexusDownloads, LinkPathPiecesAreRefusedBeforeAnyRequest)
{
    // ".." would climb out of its place in the path, and encoding cannot help because it holds
    // nothing to encode. It is refused instead.
    EXPECT_EQ(text_of(fetch_nexus_download_link(m_context, "k", "skyrim", "7", "..")), "无效的路径参数：..");
    EXPECT_TRUE(m_nexus.requests().empty());
    EXPECT_EQ(text_of(fetch_nexus_download_link(m_context, "k", "a b", "12?x=1#y", "3")), "url https://cdn.test/a.zip?md5=x&expires=9");
    // "?" and "#" are encoded as %3F and %23; left as they are, they would start a query or
    // fragment and cut the path short.
    EXPECT_EQ(m_nexus.requests().at(0).target, "/v1/games/a%20b/mods/12%3Fx%3D1%23y/files/3/download_link.json");
}

TEST(PickCatalogFile, TheWantedIdElseThePrimaryElseTheFirst)
{
    auto file = [](std::string id, std::string url, bool primary) {
        model::CatalogFile f;
        f.id = std::move(id);
        f.download_url = std::move(url);
        f.is_primary = primary;
        return f;
    };
    // Id "d" is there twice, first without an address and then with one. The search stops at the
    // first match, so asking for "d" fails even though the second entry could serve.
    std::vector<model::CatalogFile> const files {file("a", "https://x/a", false), file("b", "https://x/b", true),
        file("c", "", false), file("d", "", false), file("d", "https://x/d", false)};
    struct Row {
        std::vector<model::CatalogFile> files;
        std::optional<std::string> id;
        char const* expected;
    };
    // Ids are compared with case, so "A" is not "a". An empty list gives two texts: with no id
    // there is nothing to download, with an id the version was not found.
    for (auto const& row : {
             Row {files, std::nullopt, "https://x/b"},
             Row {files, "a", "https://x/a"},
             Row {files, "A", "找不到对应版本的下载地址。"},
             Row {files, "c", "找不到对应版本的下载地址。"},
             Row {files, "d", "找不到对应版本的下载地址。"},
             Row {{file("a", "https://x/a", false), file("b", "https://x/b", false)}, std::nullopt, "https://x/a"},
             Row {{}, std::nullopt, "该模组没有可下载的文件。"},
             Row {{}, "a", "找不到对应版本的下载地址。"},
         }) {
        auto picked = pick_catalog_file_download(row.files, row.id);
        EXPECT_EQ(picked ? *picked : picked.error(), row.expected) << row.id.value_or("(none)");
    }
}

}
}
