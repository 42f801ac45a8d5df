#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "downloads/page_metadata.h"
#include "net/public_address.h"
#include "support/log_capture.h"
#include "support/archive_fixtures.h"
#include "support/media_bytes.h"
#include "support/mock_http_server.h"
#include "support/temp_tree.h"

namespace korvel::downloads {
namespace {

namespace fs = std::filesystem;

std::string page_fixture(std::string const& name)
{
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/data/downloads/pages/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

class PageScraping : public ::testing::Test {
protected:
    void serve(std::string const& path, std::string body, std::string type = "text/html", int status = 200)
    {
        m_server.on("GET", path, [body = std::move(body), type, status](auto const&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, type);
        });
    }
    std::string url(std::string const& path) const { return m_server.base_url() + path; }
    // The mock stands for a configured service; any other address a page names must be public.
    WebFetchOptions served() const
    {
        WebFetchOptions chosen;
        net::Endpoints endpoints;
        endpoints.nexusWeb = m_server.base_url();
        chosen.service_origins = net::service_origins(endpoints);
        return chosen;
    }

    test::MockHttpServer m_server;
};

TEST_F(PageScraping, ThePagesTitleDescriptionAndPicture)
{
    auto const long_text = repeated("字", 1500);
    struct Case {
        std::string fixture;
        PageMetadata expected;
    } const cases[] = {
        {"container-over-metas.html",
            {"Cool Mod", "Better lighting for every town.\nWorks with & without patches.\nInstallation is simple.",
                "https://img.example/first.png"}},
        {"short-container.html", {"Short Mod", "The second container is long enough.", std::nullopt}},
        {"void-container.html", {"Void Pack", "A picture tag is followed by the description text.", std::nullopt}},
        {"generic-blurb.html", {std::nullopt, "First-choice \"description\"", "https://img.example/only.png"}},
        {"name-attributes.html", {"Cool Mod at Nexus Mods", "Read from the name attribute", std::nullopt}},
    };
    for (auto const& c : cases) {
        serve("/" + c.fixture, page_fixture(c.fixture));
        EXPECT_EQ(fetch_page_metadata(url("/" + c.fixture), served()), c.expected) << c.fixture;
    }

    serve("/long", "<meta property=\"og:description\" content=\"" + long_text + "\">");
    auto long_page = fetch_page_metadata(url("/long"), served());
    ASSERT_TRUE(long_page && long_page->description);
    EXPECT_EQ(*long_page->description, repeated("字", 1200) + "…");

    serve("/missing", page_fixture("container-over-metas.html"), "text/html", 404);
    EXPECT_EQ(fetch_page_metadata(url("/missing"), served()), std::nullopt);
    EXPECT_EQ(fetch_page_metadata("ftp://127.0.0.1/page.html"), std::nullopt);
    EXPECT_EQ(fetch_page_metadata("not an address"), std::nullopt);
}

TEST_F(PageScraping, OnlyThePagesFirstThreeMebibytesAreRead)
{
    std::string page = "<meta property=\"og:description\" content=\"From the meta tag\">";
    page += repeated(" ", kPageTextLimit - page.size());
    page += R"(<div id="mod-description">A container that lies past the limit.</div>)";
    serve("/big", page);
    auto scraped = fetch_page_metadata(url("/big"), served());
    ASSERT_TRUE(scraped);
    EXPECT_EQ(scraped->description, "From the meta tag");
}

TEST(HtmlAttributeValue, FindsAnAttributeWhereItsNameStarts)
{
    struct Case {
        std::string_view tag;
        std::string_view name;
        std::optional<std::string> value;
    } const cases[] = {
        {R"(<meta name="og:title" content="x">)", "name", "og:title"},
        {R"(<meta data-name="a" name='b'>)", "name", "b"},
        {R"(<meta data-name="a">)", "name", std::nullopt},
        {R"(<META NAME=Title content=x>)", "name", "Title"},
        {R"(<meta content=plain>)", "content", "plain"},
        {R"(<meta content="">)", "content", std::nullopt},
        {R"(<meta content=)", "content", std::nullopt},
        {R"(<meta content="open to the end)", "content", "open to the end"},
        {R"(<meta property="og:image">)", "content", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(html_attribute_value(c.tag, c.name), c.value) << c.tag;
}

class PreviewImages : public PageScraping {
protected:
    PreviewImages() { fs::create_directories(m_tree.path("tmp")); }

    WebFetchOptions options() const
    {
        auto chosen = served();
        chosen.temp_root = [root = m_tree.path("tmp")]() -> Result<fs::path> { return root; };
        return chosen;
    }

    test::TempTree m_tree;
};

TEST_F(PreviewImages, ThePictureIsWrittenUnderItsExtension)
{
    struct Case {
        std::string path;
        std::string type;
        std::string extension;
    } const cases[] = {
        {"/shots/Main.JPEG", "image/png", "jpeg"},
        {"/shots/image", "image/webp", "webp"},
        {"/shots/raw", "application/octet-stream", "jpg"},
        {"/shots/pic.png/", "text/plain", "png"},
        {"/shots/anim?format=x.gif", "image/GIF", "gif"},
    };
    for (auto const& c : cases) {
        serve(c.path.substr(0, c.path.find('?')), test::png_bytes(), c.type);
        auto written = download_preview_image(url(c.path), std::nullopt, options());
        ASSERT_TRUE(written) << c.path;
        EXPECT_EQ(written->parent_path(), m_tree.path("tmp") / kPreviewImageFolderName);
        EXPECT_TRUE(written->filename().string().starts_with("web-preview-"));
        EXPECT_EQ(written->extension(), "." + c.extension) << c.path;
        EXPECT_EQ(test::file_bytes(*written), test::png_bytes());
    }
}

TEST_F(PreviewImages, EmptyTooLargeOrRefusedPicturesAnswerNothing)
{
    serve("/empty.png", "", "image/png");
    serve("/limit.png", std::string(kPreviewImageLimit, 'x'), "image/png");
    serve("/over.png", std::string(kPreviewImageLimit + 1, 'x'), "image/png");
    m_server.on("GET", "/elsewhere.png", [](auto const&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "file:///etc/hostname");
    });
    serve("/gone.png", "", "image/png", 404);

    EXPECT_EQ(download_preview_image(url("/empty.png"), std::nullopt, options()), std::nullopt);
    EXPECT_TRUE(download_preview_image(url("/limit.png"), std::nullopt, options()));
    EXPECT_EQ(download_preview_image(url("/over.png"), std::nullopt, options()), std::nullopt);
    EXPECT_EQ(download_preview_image(url("/elsewhere.png"), std::nullopt, options()), std::nullopt);
    EXPECT_EQ(download_preview_image(url("/gone.png"), std::nullopt, options()), std::nullopt);
    EXPECT_EQ(download_preview_image("ftp://127.0.0.1/a.png", std::nullopt, options()), std::nullopt);
}

TEST_F(PreviewImages, ThePageGoesAlongAsRefererUnlessItCouldBreakTheHeader)
{
    serve("/p.png", test::png_bytes(), "image/png");
    struct Case {
        std::optional<std::string> page;
        std::string referer;
    } const cases[] = {
        {"https://mods.example/page/1", "https://mods.example/page/1"},
        {"https://mods.example/page\n1", ""},
        {"https://mods.example/\x7f", ""},
        {"   ", ""},
        {std::nullopt, ""},
    };
    for (auto const& c : cases) {
        m_server.clear_requests();
        EXPECT_TRUE(download_preview_image(url("/p.png"), c.page, options()));
        ASSERT_EQ(m_server.requests().size(), 1u);
        EXPECT_EQ(m_server.requests()[0].header("Referer"), c.referer);
    }
}

// A page's own picture or address on this machine is never fetched: the
// request stops where its socket would open and the server sees nothing.
TEST_F(PreviewImages, AnAddressAPageNamesOnThisMachineIsNeverFetched)
{
    serve("/p.png", test::png_bytes(), "image/png");
    serve("/page", "<html><head><title>T</title></head></html>");
    test::LogCapture logs;
    auto page_named = options();
    page_named.service_origins.clear();
    EXPECT_EQ(download_preview_image(url("/p.png"), std::nullopt, page_named), std::nullopt);
    EXPECT_EQ(fetch_page_metadata(url("/page"), page_named), std::nullopt);
    // A name that the test resolves to loopback fares the same.
    page_named.resolve = {fmt::format("cdn.test:{}:127.0.0.1", m_server.port())};
    EXPECT_EQ(download_preview_image(fmt::format("http://cdn.test:{}/p.png", m_server.port()), std::nullopt, page_named), std::nullopt);
    EXPECT_EQ(m_server.request_count(), 0u);
    EXPECT_TRUE(logs.contains("korvel_lib::net", "connection refused: 127.0.0.1 is not a public address")) << logs.text();
    EXPECT_TRUE(download_preview_image(url("/p.png"), std::nullopt, options())) << "the configured service is fetched";
}

}
}
