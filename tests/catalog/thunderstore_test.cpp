/*
 * Runs the Thunderstore catalogue functions against a local mock store and pins down what they
 * return, cache and report. Each test gets a fresh fixture: a server whose answer is built from
 * members the test can change, a clock moved by hand, and one cache. The calls go through that
 * cache, so the server's request count shows whether a list came from memory or over the network.
 * A test that changes the answer has to do so before the call, and forces a refresh where a cached
 * list would hide the change.
 */
#include "catalog/thunderstore.h"

#include <atomic>
#include <latch>
#include <thread>

#include "catalog_fixture.h"
#include "support/manual_clock.h"

namespace korvel::catalog {
namespace {

using namespace std::chrono_literals;

// The default answer, in which each package stands for its own case. `Low` has an inactive version
// between two active ones, `Tie` and `TieRated` share 50 downloads, `Old` is deprecated but has an
// active version, `Gone` has no active version, and `NoRating` leaves its rating out. The expected
// orders below depend on these dates, ratings and download counts.
constexpr char kPackages[] = R"([
  {"name":"Low","owner":"ann","date_updated":"2024-03-01T00:00:00Z","rating_score":9,"categories":["Tools"],
   "versions":[{"version_number":"2.0.0","full_name":"ann-Low-2.0.0","downloads":5,"file_size":100,
                "description":"low one","icon":"low.png","download_url":"https://dl/low2","is_active":true,
                "date_created":"2024-03-01"},
               {"version_number":"1.0.0","full_name":"ann-Low-1.0.0","downloads":900,"is_active":false},
               {"version_number":"0.9.0","full_name":"ann-Low-0.9.0","download_url":"https://dl/low09","is_active":true}]},
  {"name":"Tie","owner":"bob","package_url":"https://site/tie","date_updated":"2024-05-01T00:00:00Z","rating_score":3,
   "versions":[{"version_number":"1.0.0","downloads":50,"is_active":true}]},
  {"name":"TieRated","owner":"cat","package_url":"","date_updated":"2024-01-01T00:00:00Z","rating_score":7,
   "versions":[{"version_number":"1.0.0","downloads":50,"is_active":true}]},
  {"name":"Old","owner":"dan","date_updated":"2023-01-01T00:00:00Z","rating_score":1,"is_deprecated":true,
   "versions":[{"version_number":"3.1.0","full_name":"dan-Old-3.1.0","download_url":"https://dl/old","is_active":true}]},
  {"name":"Gone","owner":"eve","date_updated":"2024-06-01T00:00:00Z","rating_score":1,
   "versions":[{"version_number":"1.0.0","is_active":false}]},
  {"name":"NoRating","owner":"fay","date_updated":"2022-01-01T00:00:00Z",
   "versions":[{"version_number":"1.0.0","downloads":1,"is_active":true}]}
])";

class Thunderstore : public CatalogTest {
protected:
    Thunderstore()
    {
        m_context.endpoints.thunderstore = m_store.base_url();
        // The handler reads the members anew for each request, so assigning them changes the next
        // answer. While a latch is set, a request is held until enough others have arrived to
        // bring the latch to zero.
        m_store.on("GET", "/c/[^/]+/api/v1/package/", [this](httplib::Request const&, httplib::Response& response) {
            if (m_hold)
                m_hold->arrive_and_wait();
            response.status = m_status;
            response.set_content(m_body, "application/json");
        });
    }

    std::vector<std::string> ids(TsSortedCards const& sorted) const
    {
        std::vector<std::string> out;
        for (auto const& card : sorted.cards())
            out.push_back(card.id);
        return out;
    }

    std::size_t fetches() const { return m_store.request_count(); }

    test::MockHttpServer m_store;
    test::ManualClock m_clock;
    // Initialised with the clock, which therefore has to stay declared above it.
    ThunderstoreCache m_cache {m_clock};
    int m_status = 200;
    std::string m_body = kPackages;
    // Borrowed from the test that sets it, so it must be null again before that test's latch goes
    // out of scope.
    std::latch* m_hold = nullptr;
};

TEST_F(Thunderstore, CardsSkipInactiveAndDeprecatedPackagesAndSortStably)
{
    auto hot = thunderstore_catalog_page(m_context, m_cache, "riskofrain2", "downloads", false);
    ASSERT_TRUE(hot) << hot.error();
    // Equal downloads fall back to the higher rating; the first version's downloads count.
    EXPECT_EQ(ids(*hot), (std::vector<std::string> {"cat/TieRated", "bob/Tie", "ann/Low", "fay/NoRating"}));
    // The same list by date: May, March and January 2024, then 2022. Only the order differs, so
    // the fetch count stays at 1.
    auto newest = thunderstore_catalog_page(m_context, m_cache, "riskofrain2", "new", false);
    ASSERT_TRUE(newest);
    EXPECT_EQ(ids(*newest), (std::vector<std::string> {"bob/Tie", "ann/Low", "cat/TieRated", "fay/NoRating"}));
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(m_store.requests().at(0).header("User-Agent"), "QuorinModManager/2.6 (desktop mod manager)");

    auto cards = newest->cards();
    auto const& low = cards[1];
    EXPECT_EQ(low.source, "thunderstore");
    EXPECT_EQ(low.summary, "low one");
    EXPECT_EQ(low.icon_url, "low.png");
    // Adding up the versions would give 905; the inactive version's 900 must not show up here.
    EXPECT_EQ(low.downloads, 5);
    EXPECT_EQ(low.rating, 9);
    EXPECT_EQ(low.file_size, 100u);
    EXPECT_EQ(low.version, "2.0.0");
    EXPECT_EQ(low.categories, (std::vector<std::string> {"Tools"}));
    EXPECT_EQ(low.updated_at, "2024-03-01T00:00:00Z");
    EXPECT_EQ(low.page_url, m_store.base_url() + "/c/riskofrain2/p/ann/Low/");
    EXPECT_EQ(cards[0].page_url, "https://site/tie");
    // An empty `package_url` counts as absent: the page address is then built from community,
    // owner and name, as it is for `Low`, which has no such field.
    EXPECT_EQ(cards[2].page_url, m_store.base_url() + "/c/riskofrain2/p/cat/TieRated/");
    EXPECT_EQ(cards[3].rating, 0);
}

TEST_F(Thunderstore, FilesAreTheActiveVersionsWithTheFirstPrimary)
{
    auto files = find_thunderstore_package(m_context, m_cache, "riskofrain2", "ann/Low");
    ASSERT_TRUE(files) << files.error();
    // Version 1.0.0 is inactive and drops out, so index 1 holds 0.9.0.
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0], (model::CatalogFile {"2.0.0", "ann-Low-2.0.0", "2.0.0", "最新版本", "2024-03-01", "https://dl/low2", 100, true}));
    EXPECT_EQ((*files)[1].id, "0.9.0");
    EXPECT_EQ((*files)[1].category, "历史版本");
    EXPECT_FALSE((*files)[1].is_primary);

    // Deprecation hides a package from the cards only; a lookup by key still finds its files.
    auto deprecated = find_thunderstore_package(m_context, m_cache, "riskofrain2", "dan/Old");
    ASSERT_TRUE(deprecated) << deprecated.error();
    EXPECT_EQ(deprecated->at(0).download_url, "https://dl/old");
    // The key must match owner and name exactly. A package without active versions, a cut-off
    // name, an owner alone, other letter case and a leading slash all give the same error, and
    // none of these misses causes a new fetch.
    for (auto const* key : {"eve/Gone", "ann/Lo", "ann", "ANN/Low", "/ann/Low"}) {
        auto missing = find_thunderstore_package(m_context, m_cache, "riskofrain2", key);
        ASSERT_FALSE(missing) << key;
        EXPECT_EQ(missing.error(), kThunderstorePackageMissingText);
    }
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(Thunderstore, CacheHoldsOneCommunityFor599Seconds)
{
    auto page = [&](char const* community, bool force = false) {
        auto got = thunderstore_catalog_page(m_context, m_cache, community, "", force);
        EXPECT_TRUE(got) << got.error();
    };
    page("a");
    // At 599.999 s the list is still served from the cache. The forced call below then restarts
    // the age from zero, so the next 599 s are a hit again and the one further second, making 600
    // s, is a miss.
    m_clock.advance(599s + 999ms);
    page("a");
    EXPECT_EQ(fetches(), 1u);
    page("a", true);
    EXPECT_EQ(fetches(), 2u);
    m_clock.advance(599s);
    page("a");
    EXPECT_EQ(fetches(), 2u);
    m_clock.advance(1s);
    page("a");
    EXPECT_EQ(fetches(), 3u);
    // The cache has room for one community, so going to `b` and back to `a` costs a fetch each
    // time. `A` is another community than `a`, because the identifier is compared and sent with
    // its case kept: 3 + 3 = 6.
    page("b");
    page("a");
    page("A");
    EXPECT_EQ(fetches(), 6u);
    EXPECT_EQ(m_store.requests().at(5).path, "/c/A/api/v1/package/");

    // A failed fetch leaves the cached list in place.
    m_status = 500;
    // This forced call is the seventh request. Afterwards `A` is still served without an eighth,
    // although the failure was for `a`.
    auto failed = thunderstore_catalog_page(m_context, m_cache, "a", "", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Thunderstore 返回 HTTP 500 Internal Server Error");
    m_status = 200;
    page("A");
    EXPECT_EQ(fetches(), 7u);
}

TEST_F(Thunderstore, TwoConcurrentMissesBothFetch)
{
    // Each request waits in the handler until the other has arrived. If the cache let only one
    // miss fetch at a time, the second request would never come and the test would hang.
    std::latch both(2);
    m_hold = &both;
    std::atomic<int> ok = 0;
    auto fetch = [&] {
        if (thunderstore_packages(m_context, m_cache, "a", false))
            ++ok;
    };
    std::thread first(fetch);
    std::thread second(fetch);
    first.join();
    second.join();
    m_hold = nullptr;
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(fetches(), 2u);
    // Once either thread has stored its list, a third call needs no request.
    ASSERT_TRUE(thunderstore_packages(m_context, m_cache, "a", false));
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(Thunderstore, UnreadableListsAndFailuresHaveTheirTexts)
{
    struct Row {
        char const* body;
        char const* error;
    };
    for (auto const& row : {
             Row {R"([{"name":"a","name":"b","owner":"o","date_updated":"d"}])", "解析 Thunderstore 数据失败: duplicate field `name`"},
             Row {R"([{"owner":"o","date_updated":"d"}])", "解析 Thunderstore 数据失败: missing field `name`"},
             Row {R"({"packages":[]})", "解析 Thunderstore 数据失败: "},
         }) {
        m_body = row.body;
        auto got = thunderstore_catalog_page(m_context, m_cache, "a", "", true);
        ASSERT_FALSE(got) << row.body;
        // Only the start is compared, so whatever follows it, such as a position in the text, is
        // free to differ.
        EXPECT_TRUE(got.error().starts_with(row.error)) << got.error();
    }
    m_context.endpoints.thunderstore = "http://127.0.0.1:1";
    auto unreachable = thunderstore_catalog_page(m_context, m_cache, "a", "", true);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(),
        "请求 Thunderstore 失败（游戏标识 a，可能不支持）: 无法连接到 Thunderstore（127.0.0.1），请检查网络或代理设置。");
    EXPECT_FALSE(thunderstore_catalog_page(m_context, m_cache, "..", "", true));
}

// A large community's list arrives compressed and slowly: it is read whole as
// long as bytes keep coming. Scaled down from a list that took 3 minutes with
// bytes every 20 seconds: here pieces every 300 ms for 1.5 s, against a whole
// catalogue limit of 500 ms (what the list was bound by before) and a stall
// limit of 3 s.
TEST_F(Thunderstore, ALargeListServedCompressedAndSlowlyIsReadWhole)
{
    constexpr int kPieces = 5;
    constexpr int kPerPiece = 400;
    // The fixture's pattern matches this path too. The 2000 packages expected below can only come
    // from this handler, so it has to win over the earlier one.
    m_store.on("GET", "/c/slow/api/v1/package/", [](httplib::Request const&, httplib::Response& response) {
        // One call of the provider writes the whole body, which is why the offset plays no part.
        response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
            (void)offset;
            for (int piece = 0; piece < kPieces; ++piece) {
                std::this_thread::sleep_for(300ms);
                // The opening bracket or the comma between pieces comes first, so that the pieces
                // join into one JSON array.
                std::string text = piece == 0 ? "[" : ",";
                for (int i = 0; i < kPerPiece; ++i) {
                    // Numbers run on across pieces: piece 1 starts at 400 and the last package is
                    // 1999, so no name occurs twice.
                    auto const n = piece * kPerPiece + i;
                    text += fmt::format(R"({}{{"name":"P{}","owner":"o","date_updated":"2024-01-01T00:00:00Z",)"
                                        R"("rating_score":{},"versions":[{{"version_number":"1.0.{}","is_active":true}}]}})",
                        i == 0 ? "" : ",", n, n * 7919 % 1000, n);
                }
                // A failed write means that the client has gone, and returning false ends the
                // answer early.
                if (!sink.write(text.data(), text.size()))
                    return false;
            }
            sink.write("]", 1);
            sink.done();
            return true;
        });
    });
    m_context.timeout = 500ms;
    m_context.thunderstore_stall_limit = 3s;
    m_context.thunderstore_whole_limit = 30s;
    auto packages = thunderstore_packages(m_context, m_cache, "slow", true);
    ASSERT_TRUE(packages) << packages.error();
    EXPECT_EQ((*packages)->packages.size(), std::size_t(kPieces * kPerPiece));
    EXPECT_NE(m_store.requests().back().header("Accept-Encoding").find("gzip"), std::string::npos);
}

// The limit counts the decoded bytes: a small compressed answer that decodes
// beyond it is refused.
TEST_F(Thunderstore, TheSizeLimitCountsDecodedBytes)
{
    // Spaces between the brackets keep this a valid empty list, so its size is the only reason to
    // refuse it: 2097154 bytes against a limit of 1048576.
    m_body = "[" + std::string(2 * 1024 * 1024, ' ') + "]";
    m_context.thunderstore_answer_limit = 1024 * 1024;
    auto packages = thunderstore_packages(m_context, m_cache, "big", true);
    ASSERT_FALSE(packages);
    EXPECT_EQ(packages.error(), "解析 Thunderstore 数据失败: 数据超过 1048576 字节的上限");
    EXPECT_NE(m_store.requests().back().header("Accept-Encoding").find("gzip"), std::string::npos);
}

}
}
