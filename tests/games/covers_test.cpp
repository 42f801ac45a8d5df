#include <gtest/gtest.h>

#include "base/crypto/base64.h"
#include "base/text/utf8.h"
#include "games/covers.h"
#include "games_fixture.h"
#include "platform/file_layer.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/mock_http_server.h"

namespace korvel::games {

namespace fs = std::filesystem;

std::string const kNotAPicture = "封面文件不是图片，只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO 图片。";

class Covers : public test_support::GamesFixture {
protected:
    Covers()
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("root").string();
        folder(m_tree.path("root"));
    }
    fs::path covers(std::string const& id) const { return m_tree.path("root/covers") / id; }
};

TEST_F(Covers, FindsPicturesInTheInstallFolderThenSteamsCache)
{
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::optional<std::string> found;
    };
    std::vector<Case> const cases {
        {{"cover.jpg", "header.png"}, {}, "header.png"},
        {{"poster.png", "Game.ico"}, {}, "poster.png"},
        {{"GAME.ICO"}, {}, "GAME.ICO"},
        {{}, {"header.jpg"}, "header.jpg"},
        {{}, {"x.ico"}, std::nullopt},
    };
    int n = 0;
    for (auto const& c : cases) {
        fs::path install = folder(m_tree.path("games/" + std::to_string(n++)));
        for (auto const& f : c.files)
            file(install / f);
        for (auto const& d : c.folders)
            folder(install / d);
        auto found = find_game_cover(install);
        EXPECT_EQ(found, c.found.transform([&](std::string const& name) { return path_to_string(install / name); }));
    }

    fs::path library = m_tree.path("lib");
    manifest(library, "610", "Foo Bar", "Foo Bar");
    manifest(library, "620", "Foo", "Foo");
    manifest(library, "630", "Foo Again", "Foo");
    fs::path install = folder(library / "steamapps/common/Foo");
    folder(library / "appcache/librarycache/620");
    file(library / "appcache/librarycache/630/library_hero.jpg");
    file(library / "appcache/librarycache/610/library_600x900.jpg");
    EXPECT_EQ(find_game_cover(install), path_to_string(library / "appcache/librarycache/630/library_hero.jpg"));
    file(library / "appcache/librarycache/620/library_600x900.png");
    EXPECT_EQ(find_game_cover(install), path_to_string(library / "appcache/librarycache/620/library_600x900.png"));

    fs::path odd = m_tree.path("odd");
    manifest(odd, "1", "Foo", "Foo");
    fs::rename(odd / "steamapps", odd / "SteamApps");
    folder(odd / "SteamApps/common/Foo");
    file(odd / "appcache/librarycache/1/header.jpg");
    EXPECT_EQ(find_game_cover(odd / "SteamApps/common/Foo"), std::nullopt);

    EXPECT_EQ(*detect_game_cover("  "), std::nullopt);
    EXPECT_EQ(detect_game_cover(m_tree.path("missing").string()).error(), "安装目录不存在。");
    EXPECT_EQ(*detect_game_cover(" " + install.string() + " "), find_game_cover(install));
}

TEST_F(Covers, ResetAndRemoveTheCachedCover)
{
    file(covers("g") / "cover.png");
    folder(covers("g") / "old");
    auto next = reset_game_cover_file(m_context, "g", "webp");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, covers("g") / "cover.webp");
    EXPECT_TRUE(fs::is_empty(covers("g")));
    ASSERT_TRUE(remove_game_covers_dir(m_context, "g"));
    EXPECT_FALSE(fs::exists(covers("g")));
    EXPECT_TRUE(remove_game_covers_dir(m_context, "never"));
    EXPECT_EQ(game_covers_dir(m_context, "../x").error(), "文件名包含 Windows 不允许的字符。");
}

TEST_F(Covers, DataUrlsAndLocalFiles)
{
    struct Case {
        std::string input;
        std::optional<std::string> file_name;
        std::string content;
        std::string error;
    };
    std::vector<Case> const cases {
        {"data:image/gif;base64,R0lGODlh", "cover.gif", "GIF89a", ""},
        {"data:image/x-icon;base64,AAABAAEA", "cover.png", std::string("\0\0\1\0\1\0", 6), ""},
        {" data:text/plain,GIF87a ", "cover.png", "GIF87a", ""},
        {"data:text/plain,a%20b", std::nullopt, "", kNotAPicture},
        {"data:image/png;base64,AAEC", std::nullopt, "", kNotAPicture},
        {"data:image/png;base64", std::nullopt, "", "无效的 data URL 封面"},
        {"data:image/png;base64,AB=C", std::nullopt, "", "Invalid symbol 61, offset 2."},
        {"data:image/svg+xml;base64,PHN2Zz4=", std::nullopt, "", "封面不支持 SVG 图片。"},
    };
    for (auto const& c : cases) {
        test::LogCapture logs;
        auto stored = persist_game_cover(m_context, "g", c.input);
        EXPECT_EQ(logs.text().find(c.input), std::string::npos);
        if (!c.error.empty()) {
            EXPECT_EQ(stored.error(), c.error) << c.input;
            continue;
        }
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, path_to_string(covers("g") / *c.file_name));
        EXPECT_EQ(read(covers("g") / *c.file_name), c.content);
    }

    fs::path picture = file(m_tree.path("pics/Cover"), kPngHead + "bytes");
    auto copied = persist_game_cover(m_context, "g", picture.string());
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, path_to_string(covers("g") / "cover.png"));
    EXPECT_EQ(read(covers("g") / "cover.png"), kPngHead + "bytes");

    test::LogCapture logs;
    EXPECT_EQ(*persist_game_cover(m_context, "g", *copied), *copied);
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "keep existing cached cover: game_id=g, source="));
    EXPECT_EQ(persist_game_cover(m_context, "g", file(m_tree.path("pics/a.SVG")).string()).error(), "封面不支持 SVG 图片。");

    EXPECT_EQ(*persist_game_cover(m_context, "g", std::nullopt), std::nullopt);
    EXPECT_TRUE(fs::exists(covers("g")));
    EXPECT_EQ(*persist_game_cover(m_context, "g", m_tree.path("pics/missing.png").string()), std::nullopt);
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "drop missing local cover path: "));
    EXPECT_FALSE(fs::exists(covers("g")));
    file(covers("g") / "cover.png");
    EXPECT_EQ(*persist_game_cover(m_context, "g", " 　"), std::nullopt);
    EXPECT_FALSE(fs::exists(covers("g")));
}

// A page names any file it likes as a cover; only pictures may be copied into
// the covers folder, which the page can read back.
TEST_F(Covers, OnlyPicturesAreCopiedAndARefusalKeepsTheCover)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> stored;
    };
    std::vector<Case> const cases {
        {"id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n", std::nullopt},
        {"user.key", std::string(32, '\x7f'), std::nullopt},
        {"settings.png", "{\"openaiApiKey\":\"sk\"}", std::nullopt},
        {"vector.png", "<svg onload=\"x()\"/>", std::nullopt},
        {"empty.jpg", "", std::nullopt},
        {"half.webp", "RIFF\x10\0\0\0WAVE", std::nullopt},
        {"photo", "\xff\xd8\xff\xe0 jpeg", "cover.png"},
        {"Photo.JPEG", "\xff\xd8\xff\xe0 jpeg", "cover.jpeg"},
        {"anim.gif", "GIF87a....", "cover.gif"},
        {"shot.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "cover.webp"},
        {"old.bmp", "BM....", "cover.bmp"},
        {"Game.ico", std::string("\0\0\1\0\1\0\x10\x10", 8), "cover.ico"},
    };
    fs::path const current = covers("g") / "cover.gif";
    for (auto const& c : cases) {
        ASSERT_TRUE(persist_game_cover(m_context, "g", "data:image/gif;base64,R0lGODlh"));
        fs::path source = file(m_tree.path("src") / c.name, c.bytes);
        auto stored = persist_game_cover(m_context, "g", source.string());
        std::vector<fs::path> left;
        for (auto const& entry : fs::directory_iterator(covers("g")))
            left.push_back(entry.path().filename());
        if (!c.stored) {
            EXPECT_EQ(stored.error(), kNotAPicture) << c.name;
            EXPECT_EQ(read(current), "GIF89a") << c.name;
            EXPECT_EQ(left, std::vector<fs::path> {"cover.gif"}) << c.name;
            continue;
        }
        ASSERT_TRUE(stored) << c.name << ": " << stored.error();
        EXPECT_EQ(*stored, path_to_string(covers("g") / *c.stored)) << c.name;
        EXPECT_EQ(read(covers("g") / *c.stored), c.bytes) << c.name;
        EXPECT_EQ(left.size(), 1u) << c.name;
    }
    fs::remove_all(covers("g"));
    EXPECT_EQ(persist_game_cover(m_context, "g", file(m_tree.path("src/plain"), "text").string()).error(), kNotAPicture);
    EXPECT_TRUE(fs::is_empty(covers("g")));
}

TEST_F(Covers, AFailedWriteKeepsTheCoverTheGameHad)
{
    std::string const big = "\xff\xd8\xff" + std::string(4093, 'p');
    fs::path picture = file(m_tree.path("pics/big.jpg"), big);
    std::string const big_url = "data:image/webp;base64,R0lGODlh" + std::string(4088, 'A');
    fs::path const old_cover = covers("g") / "cover.gif";
    ASSERT_TRUE(persist_game_cover(m_context, "g", "data:image/gif;base64,R0lGODlh"));
    for (auto const& source : {picture.string(), big_url}) {
        {
            test::FileSizeLimit limit(1024);
            auto stored = persist_game_cover(m_context, "g", source);
            EXPECT_FALSE(stored) << source.substr(0, 40);
        }
        EXPECT_EQ(read(old_cover), "GIF89a") << source.substr(0, 40);
        std::vector<fs::path> left;
        for (auto const& entry : fs::directory_iterator(covers("g")))
            left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<fs::path> {old_cover});
    }
    // Once it can be written the new picture replaces the old one.
    EXPECT_EQ(*persist_game_cover(m_context, "g", picture.string()), path_to_string(covers("g") / "cover.jpg"));
    EXPECT_EQ(read(covers("g") / "cover.jpg"), big);
    EXPECT_FALSE(fs::exists(old_cover));
}

// A cover change failing or stopping at any file call: the game's cover is
// the old picture or the new one, each whole, and a failed change leaves no
// temp beside them.
TEST_F(Covers, AChangeFailingOrStoppingAtAnyCallKeepsAWholeCover)
{
    std::string const jpeg = "\xff\xd8\xff" + std::string(300, 'p');
    fs::path picture = file(m_tree.path("pics/new.jpg"), jpeg);
    std::string const payload = "R0lGODlh" + std::string(400, 'A');
    std::string const webp = crypto::decode_base64(payload).value_or("");
    std::string const webp_url = "data:image/webp;base64," + payload;
    fs::path const old_cover = covers("g") / "cover.gif";
    test::FaultFileLayer files;
    struct Row {
        std::string source;
        fs::path cover;
        std::string bytes;
    };
    Row const rows[] = {{picture.string(), covers("g") / "cover.jpg", jpeg}, {webp_url, covers("g") / "cover.webp", webp}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.cover.filename().string());
        Result<std::optional<std::string>> stored;
        auto prepare = [&] {
            m_context.files = &platform::posix_file_layer();
            fs::remove_all(covers("g"));
            ASSERT_TRUE(persist_game_cover(m_context, "g", "data:image/gif;base64,R0lGODlh"));
            m_context.files = &files;
        };
        auto whole = [&](int k) {
            bool old_whole = fs::exists(old_cover) && read(old_cover) == "GIF89a";
            bool new_whole = fs::exists(row.cover) && read(row.cover) == row.bytes;
            EXPECT_TRUE(old_whole || new_whole) << "call " << k;
        };
        int failures = 0;
        test::sweep_failures(files, ENOSPC, {
                                                .prepare = prepare,
                                                .operation = [&] { stored = persist_game_cover(m_context, "g", row.source); },
                                                .check = [&](int k, bool) {
                whole(k);
                if (stored) {
                    EXPECT_EQ(*stored, path_to_string(row.cover)) << "call " << k;
                    EXPECT_EQ(read(row.cover), row.bytes) << "call " << k;
                    return;
                }
                ++failures;
                std::vector<fs::path> left;
                for (auto const& entry : fs::directory_iterator(covers("g")))
                    left.push_back(entry.path());
                EXPECT_EQ(left, std::vector<fs::path> {old_cover}) << "call " << k; },
                                            });
        EXPECT_GE(failures, 4);
        test::sweep_crashes(files, {
                                       .prepare = prepare,
                                       .operation = [&] { (void)persist_game_cover(m_context, "g", row.source); },
                                       .check = [&](int k, bool) { whole(k); },
                                   });
    }
}

TEST_F(Covers, WebAddressesAreCachedOrKeptAsTheAddress)
{
    test::MockHttpServer server;
    std::string const webp("RIFF\x10\0\0\0WEBPVP8 webp", 20);
    std::string const jpeg = "\xff\xd8\xff jpeg";
    server.on("GET", "/img/pic.webp", [&](auto const& req, auto& res) {
        if (req.has_param("typed"))
            res.set_content(webp, "image/jpeg; charset=utf-8");
        else
            res.body = webp;
    });
    server.on("GET", "/pic.jpeg", [&](auto const&, auto& res) { res.set_content(jpeg, "image/gif"); });
    server.on("GET", "/page.png", [](auto const&, auto& res) { res.set_content("<html>secret</html>", "image/png"); });
    server.on("GET", "/big.png", [](auto const&, auto& res) { res.set_content(std::string(4096, 'x'), "image/png"); });
    server.on("GET", "/vector", [](auto const&, auto& res) { res.set_content("<svg/>", "image/svg+xml"); });

    auto plain = persist_game_cover(m_context, "g", "  " + server.base_url() + "/img/pic.webp?size=big#top ");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, path_to_string(covers("g") / "cover.webp"));
    EXPECT_EQ(read(covers("g") / "cover.webp"), webp);
    auto typed = persist_game_cover(m_context, "g", server.base_url() + "/img/pic.webp?typed=1");
    EXPECT_EQ(*typed, path_to_string(covers("g") / "cover.webp"));
    EXPECT_EQ(*persist_game_cover(m_context, "g", server.base_url() + "/pic.jpeg"), path_to_string(covers("g") / "cover.gif"));

    struct Case {
        std::string address;
        std::string warning;
    };
    std::vector<Case> const kept {
        {server.base_url() + "/missing.png", "(404)"},
        {server.base_url() + "/big.png", "封面图片太大（上限 20 MB）。"},
        {server.base_url() + "/vector", "封面不支持 SVG 图片。"},
        {server.base_url() + "/page.png", kNotAPicture},
    };
    for (auto const& c : kept) {
        test::LogCapture logs;
        CoverDownloadLimits limits;
        limits.max_bytes = 1024;
        auto stored = persist_game_cover(m_context, "g", c.address, limits);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, c.address);
        EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "persist cover failed for game_id=g, fallback to remote url: "));
        EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", c.warning)) << logs.text();
    }
}

}
