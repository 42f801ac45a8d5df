#include <gtest/gtest.h>

#include "packed_fixture.h"
#include "shell/host/asset_table.h"
#include "shell/host/page_protocol.h"
#include "support/fifo.h"
#include "support/media_bytes.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::assets {
std::span<shell::PackedAsset const> korvel_page();
}

using namespace korvel;
using namespace korvel::shell;

TEST(AssetTable, LookupFallsBackToHtmlThenIndexThenEntryPage)
{
    test::PackedFixture fixture({
        {"/index.html", "<p>entry</p>"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/assets/app.js", "js"},
    });
    auto table = fixture.table();
    struct Case {
        char const* request;
        char const* served_path;
        char const* content_type;
    };
    Case const cases[] = {
        {"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/app.js?v=3#top", "/assets/app.js", "text/javascript; charset=utf-8"},
        {"/about", "/about.html", "text/html; charset=utf-8"},
        {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
        {"/mods", "/index.html", "text/html; charset=utf-8"},
        {"/games/", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/games/12", "/index.html", "text/html; charset=utf-8"},
    };
    for (auto const& c : cases) {
        auto served = table.lookup(c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served_path) << c.request;
        EXPECT_EQ(served->content_type, c.content_type) << c.request;
    }
    EXPECT_EQ(table.lookup("/docs")->bytes, "docs");
}

// A missing script, engine binary or model file answered with the page would
// be taken for itself; only the page's own addresses fall back to it.
TEST(AssetTable, AMissingFileIsNotFoundRatherThanThePage)
{
    test::PackedFixture fixture(std::vector<std::pair<std::string, std::string>> {{"/index.html", "<p>entry</p>"}, {"/assets/app.js", "js"}});
    auto table = fixture.table();
    for (auto const* missing : {"/assets/missing.js", "/assets/deep/x", "/translate/worker/bergamot-translator-worker.wasm",
             "/translate/models/model.enzh.intgemm.alphas.bin", "/favicon.ico", "/games/cover.png?v=2", "/about.html"}) {
        auto served = table.lookup(missing);
        ASSERT_FALSE(served) << missing;
        EXPECT_TRUE(served.error().starts_with("asset not found: /")) << served.error();
    }
    EXPECT_EQ(table.lookup("/mods")->path, "/index.html");
}

TEST(AssetTable, ARawEntryIsServedAsItsOwnBytes)
{
    std::string const binary("\0asm\x01\0\0\0\xff\x10", 10);
    test::PackedFixture fixture({{"/index.html", "<p>entry</p>"}, {"/translate/worker/engine.wasm", binary}}, {"/translate/worker/engine.wasm"});
    auto served = fixture.table().lookup("/translate/worker/engine.wasm");
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->bytes, binary);
    EXPECT_EQ(served->content_type, "application/wasm");
}

TEST(AssetTable, TableWithoutEntryPageAnswersNotFound)
{
    test::PackedFixture fixture(std::vector<std::pair<std::string, std::string>> {{"/a.css", "x"}});
    auto served = fixture.table().lookup("/b.css");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), "asset not found: /b.css");
}

TEST(AssetTable, ContentTypesByExtension)
{
    std::pair<char const*, char const*> const cases[] = {
        {"/favicon.svg", "image/svg+xml"},
        {"/x/ICON.JPG", "image/jpeg"},
        {"/translate/worker/bergamot-translator-worker.wasm", "application/wasm"},
        {"/translate/registry.json", "application/json"},
        {"/translate/models/srcvocab.enzh.spm", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/style.css", "text/css; charset=utf-8"},
        // Video wallpapers of every kind the wallpaper picker takes.
        {"/home/u/Videos/loop.mp4", "video/mp4"},
        {"/home/u/Videos/loop.WEBM", "video/webm"},
        {"/home/u/Videos/loop.mkv", "video/x-matroska"},
        {"/home/u/Videos/loop.mov", "video/quicktime"},
        {"/home/u/Videos/loop.avi?v=3", "video/x-msvideo"},
    };
    for (auto const& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetTable, PackedBootPageDecompresses)
{
    AssetTable table(korvel::assets::korvel_page());
    auto page = table.lookup("/index.html");
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->bytes.find("<title>Korvel</title>"), std::string::npos);
    EXPECT_TRUE(table.contains("/favicon.svg"));
}

TEST(AssetTable, DamagedEntryIsAnErrorNotGarbage)
{
    unsigned char junk[] = {1, 2, 3, 4, 5};
    PackedAsset entries[] = {{"/index.html", junk, sizeof junk, 100}};
    auto served = AssetTable(entries).lookup("/");
    ASSERT_FALSE(served);
    EXPECT_TRUE(served.error().starts_with("packed asset is damaged")) << served.error();
}

TEST(PageProtocol, AnswersBecomeReplies)
{
    auto json = reply_for(CommandAnswer::json(R"({"a":1})"));
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, R"({"a":1})");
    auto bytes = reply_for(CommandAnswer::bytes(std::string("\0\1", 2)));
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body.size(), 2u);
    auto error = reply_for(CommandAnswer::error("找不到主窗口。\"x\""));
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, R"("找不到主窗口。\"x\"")");
}

TEST(PageProtocol, PercentDecoding)
{
    EXPECT_EQ(percent_decode("get_app_summary"), "get_app_summary");
    EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b"), "/home/a b");
    EXPECT_EQ(percent_decode("%E4%B8%AD"), "中");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(PageProtocol, LocalFilesOnlyAbsoluteRegularFiles)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    auto const& folders = *machine.machine().folders;
    auto file = tree.write("pics/a b.png", test::png_bytes("x"));
    std::string escaped;
    for (char c : file.string())
        escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    auto served = open_local_file(escaped + "?_=7", folders);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->path, file.string());
    EXPECT_EQ(served->size, test::png_bytes("x").size());
    EXPECT_EQ(served->content_type, "image/png");
    EXPECT_FALSE(open_local_file("relative/a.png", folders));
    EXPECT_FALSE(open_local_file(tree.root().string(), folders));
    EXPECT_FALSE(open_local_file(tree.path("missing.png").string(), folders));
}

// The bytes decide what is served and with which type; the name decides nothing.
TEST(PageProtocol, LocalFilesArePicturesVideoAndAudioByTheirBytesOutsideTheKeyFolder)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    auto const& folders = *machine.machine().folders;
    tree.write("config/korvel/user.key", "secret");
    tree.write("config/korvel/copy.png", test::png_bytes());
    tree.write("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json", "{}");
    tree.write("media/clip.webm", test::webm_bytes());
    tree.write("media/clip.txt", test::mp4_bytes());
    tree.write("media/song", test::mp3_bytes());
    tree.write("media/photo.png", test::jpeg_bytes());
    tree.write("media/notes.txt", "text");
    tree.write("media/page.html", "<script></script>");
    tree.write("media/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    tree.write("media/x.png", std::string(32, 'k'));
    tree.write("media/empty.png", "");
    ASSERT_TRUE(test::make_fifo(tree.path("media/pipe.webm")));
    std::filesystem::create_symlink(tree.path("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json"), tree.path("media/settings.png"));
    std::filesystem::create_symlink(tree.path("media/clip.webm"), tree.path("media/clip-link.webm"));

    struct Served {
        char const* path;
        char const* content_type;
    };
    for (auto [path, content_type] : {Served {"media/clip.webm", "video/webm"}, Served {"media/clip.txt", "video/mp4"},
             Served {"media/song", "audio/mpeg"}, Served {"media/photo.png", "image/jpeg"},
             Served {"media/clip-link.webm", "video/webm"}}) {
        auto served = open_local_file(tree.path(path).string(), folders);
        ASSERT_TRUE(served) << path << ": " << served.error();
        EXPECT_EQ(served->content_type, content_type) << path;
    }
    EXPECT_EQ(open_local_file(tree.path("media/clip-link.webm").string(), folders)->path, tree.path("media/clip.webm").string());
    for (auto const* refused : {"config/korvel/user.key", "config/korvel/copy.png", "config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json",
             "media/notes.txt", "media/page.html", "media/settings.png", "media/id_rsa", "media/x.png", "media/empty.png",
             "media/pipe.webm"})
        EXPECT_FALSE(open_local_file(tree.path(refused).string(), folders)) << refused;
    // The name after a NUL would have picked the kind; the system reads the path up to it.
    auto with_nul = open_local_file(tree.path("config/korvel/user.key").string() + "%00.png", folders);
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error(), "a local-file path may not hold a NUL");
}

// The key is known by its identity and bytes, not by where it lies: a hard
// link or a copy of it elsewhere is not served, even when its first bytes
// look like an MPEG frame.
TEST(PageProtocol, TheUsersKeyIsNeverServedWhereverItLies)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    auto const& folders = *machine.machine().folders;
    auto const key = test::mp3_bytes("") + std::string(22, 'k');
    ASSERT_EQ(key.size(), 32U);
    tree.write("config/korvel/user.key", key);
    std::filesystem::create_directories(tree.path("media"));
    std::filesystem::create_hard_link(tree.path("config/korvel/user.key"), tree.path("media/linked.mp3"));
    tree.write("media/copied.mp3", key);
    tree.write("media/song.mp3", test::mp3_bytes());
    ASSERT_TRUE(open_local_file(tree.path("media/song.mp3").string(), folders));
    for (auto const* refused : {"media/linked.mp3", "media/copied.mp3"}) {
        auto served = open_local_file(tree.path(refused).string(), folders);
        EXPECT_EQ(served ? "<served>" : served.error(), tree.path(refused).string() + ": the user's key is never served");
    }
}

TEST(PageProtocol, TheMainFrameStaysOnOurPage)
{
    struct Case {
        char const* uri;
        MainFrameNavigation expected;
    };
    Case const cases[] = {
        {"korvel://app/index.html", MainFrameNavigation::Stay},
        {"korvel://app/games/1?tab=mods", MainFrameNavigation::Stay},
        {"korvel://app/local-file/%2Fhome%2Fu%2Fa.svg", MainFrameNavigation::Refuse},
        {"korvel://app.example/index.html", MainFrameNavigation::Refuse},
        {"korvel://apple/", MainFrameNavigation::Refuse},
        {"http://127.0.0.1:8080/away", MainFrameNavigation::OpenOutside},
        {"HTTPS://example.com/", MainFrameNavigation::OpenOutside},
        {"http:evil", MainFrameNavigation::Refuse},
        {"file:///etc/passwd", MainFrameNavigation::Refuse},
        {"steam://rungameid/1", MainFrameNavigation::Refuse},
        {"about:blank", MainFrameNavigation::Refuse},
        {"", MainFrameNavigation::Refuse},
    };
    for (auto const& [uri, expected] : cases)
        EXPECT_EQ(main_frame_navigation(uri, "korvel://app"), expected) << uri;
}

TEST(PageProtocol, ThePagePolicyAllowsOnlyOurScripts)
{
    EXPECT_EQ(page_content_security_policy(),
        "script-src 'self' blob: 'wasm-unsafe-eval'; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'");
    EXPECT_EQ(page_content_security_policy("'sha256-AA=='"),
        "script-src 'self' blob: 'wasm-unsafe-eval' 'sha256-AA=='; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'");
    EXPECT_EQ(page_content_security_policy().find("'unsafe-eval'"), std::string::npos);
}
