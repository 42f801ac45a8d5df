/*
 * Drives the Nexus download and domain-lookup actions, then the step that attaches a web page's
 * texts and picture to a mod. The catalogue and download fakes log their requests and answer from
 * fields that a test overwrites, so one step can be made to fail and the log shows how far the
 * action got. One NexusActions value ties the fakes and a recording event sink together. Logs and
 * events pile up within a test, so several checks clear the log or compare sizes before and after
 * a call. The metadata tests work on real files in a temporary tree and read the result back from
 * the sidecar database.
 */
#include "library/nexus_actions.h"

#include <fstream>

#include <gtest/gtest.h>

#include "library/web_metadata.h"
#include "platform/file_layer.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/fault_file_layer.h"
#include "support/recording_event_sink.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// Each override logs its call before returning the canned Result, so a step that fails still shows
// up in calls.
class FakeCatalog final : public NexusCatalog {
public:
    // The defaults let every step succeed; a test overwrites one field with fail_text(...) to stop
    // the action at that step.
    Result<std::string> key = std::string("KEY");
    Result<std::string> link = std::string("https://files.test/mod.zip");
    Result<std::string> file_page = std::string("https://nexus.test/skyrim/mods/12?tab=files&file_id=9");
    // Two levels of absence: the Result carries a failed lookup, the inner optional a lookup that
    // worked but found no domain.
    Result<std::optional<std::string>> domain = std::optional<std::string>("resolved");
    std::vector<std::string> calls;
    // Second argument of the latest resolve call. Clearing calls does not reset it; only another
    // resolve call overwrites it.
    std::optional<std::string> keyword;

    Result<std::string> require_nexus_api_key() override
    {
        calls.push_back("key");
        return key;
    }
    Result<std::string> resolve_nexus_file_download(std::string const& api_key, std::string const& d,
        std::string const& mod_id, std::optional<std::string> const& file_id) override
    {
        // A missing file id is logged as "-", so "link KEY skyrim 12 -" means that no particular
        // file was asked for.
        calls.push_back(fmt::format("link {} {} {} {}", api_key, d, mod_id, file_id.value_or("-")));
        return link;
    }
    Result<std::string> nexus_file_page_url(std::string const& api_key, std::string const& d, std::string const& mod_id) override
    {
        calls.push_back(fmt::format("page {} {} {}", api_key, d, mod_id));
        return file_page;
    }
    Result<std::optional<std::string>> resolve_nexus_domain_for_game(
        std::string const& game_name, std::optional<std::string> const& further) override
    {
        calls.push_back("resolve " + game_name);
        keyword = further;
        return domain;
    }
};

class FakeDownloads final : public BackgroundDownloads {
public:
    struct Started {
        std::string url;
        std::string game_id;
        model::WebModMetadataInput page;
    };
    Result<std::string> task = std::string("dl-1");
    std::vector<Started> started;

    Result<std::string> start_background_download(
        std::string const& url, std::string const& game_id, model::WebModMetadataInput const& page) override
    {
        // Logged before task is returned, so a start that is refused also adds an entry to
        // started.
        started.push_back({url, game_id, page});
        return task;
    }
};

class NexusActionsTest : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        m_actions.context = m_context;
        m_actions.catalog = &m_catalog;
        m_actions.downloads = &m_downloads;
        m_actions.events = &m_events;
        // The trailing slash is deliberate input: the expected page URLs have a single slash
        // before "skyrim", so it must be dropped when they are built.
        m_actions.web_url = "https://nexus.test/";
    }

    // ASSERT_TRUE returns from this helper only. After a failed save the calling test goes on,
    // with the failure already recorded.
    void games(std::vector<model::UserGame> const& list) { ASSERT_TRUE(storage::save_user_games(m_context, list)); }

    FakeCatalog m_catalog;
    FakeDownloads m_downloads;
    korvel::test::RecordingEventSink m_events;
    NexusActions m_actions;
};

TEST_F(NexusActionsTest, ADirectLinkIsQueuedWithTheModPage)
{
    auto done = ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::optional<std::string>("  名字 "));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "已开始下载并会自动入库（任务 dl-1）。mod 页面：https://nexus.test/skyrim/mods/12");
    // The key is fetched first and handed to the link request. No "page" entry follows, because
    // the file page is looked up only once a link is refused.
    EXPECT_EQ(m_catalog.calls, (std::vector<std::string> {"key", "link KEY skyrim 12 -"}));
    ASSERT_EQ(m_downloads.started.size(), 1u);
    EXPECT_EQ(m_downloads.started[0].url, "https://files.test/mod.zip");
    EXPECT_EQ(m_downloads.started[0].game_id, "g");
    EXPECT_EQ(m_downloads.started[0].page,
        (model::WebModMetadataInput {"名字", std::nullopt, std::nullopt, "https://nexus.test/skyrim/mods/12"}));
    EXPECT_TRUE(m_events.events().empty());

    // A blank name must arrive as no name, not as an empty string. This is the second start in the
    // test, hence started[1].
    ASSERT_TRUE(ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::optional<std::string>(" ")));
    EXPECT_FALSE(m_downloads.started[1].page.name);

    m_downloads.task = fail_text("任务创建失败");
    auto refused = ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "任务创建失败");
}

TEST_F(NexusActionsTest, AnAccountRefusalOpensTheFilePageInstead)
{
    // Each text must be recognised as a refusal by a fragment of its own wording, in Chinese or
    // English. PREMIUM and PerMission show that letter case does not matter.
    std::string const refusals[] = {
        "Nexus 拒绝提供直链（HTTP 403）：免费账号需要在网页中确认下载（nmm 授权）。",
        "Only PREMIUM members",
        "no PerMission here",
        "需要授权",
        "HTTP 401",
        "Forbidden",
        "UNAUTHORIZED",
        "免费账号",
    };
    for (auto const& refusal : refusals) {
        EXPECT_TRUE(is_account_refusal(refusal)) << refusal;
        m_catalog.link = fail_text(refusal);
        // Events from earlier rounds stay in the sink, so each round checks for exactly one more
        // than before.
        auto before = m_events.events().size();
        auto done = ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::optional<std::string>(" 名 "));
        ASSERT_TRUE(done) << refusal << ": " << done.error();
        EXPECT_EQ(*done,
            "N网免费账号不能通过 API 直接取下载链接（这是 N网的账户等级限制，不是程序问题）。\n"
            "已为你在内嵌浏览器里打开文件页：https://nexus.test/skyrim/mods/12?tab=files&file_id=9\n"
            "请在那个页面点一次「Mod manager download」或「Slow download」，管理器会拦截授权链接并自动完成下载入库。");
        auto events = m_events.events();
        ASSERT_EQ(events.size(), before + 1) << refusal;
        EXPECT_EQ(events.back().name, "ai-open-download-page");
        // The payload is compared as text, so the order of its keys counts too. The name keeps its
        // outer spaces here, while a queued download gets it trimmed.
        EXPECT_EQ(events.back().payload_json,
            R"({"url":"https://nexus.test/skyrim/mods/12?tab=files&file_id=9","domain":"skyrim","modId":"12",)"
            R"("gameId":"g","name":" 名 ","reason":"免费账号无法通过 API 直接取下载链接"})");
    }
    // Holds for all eight rounds together: a refused link never turns into a started download.
    EXPECT_TRUE(m_downloads.started.empty());

    // Without a file list the event names the file-list page, and no name is null.
    m_catalog.file_page = fail_text("文件列表读取失败");
    // link still holds the last refusal of the loop, so this call takes the same path. With the
    // page lookup failing as well, the URL becomes the mod page plus "?tab=files", without a
    // file_id.
    ASSERT_TRUE(ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::nullopt));
    EXPECT_EQ(m_events.events().back().payload_json,
        R"({"url":"https://nexus.test/skyrim/mods/12?tab=files","domain":"skyrim","modId":"12",)"
        R"("gameId":"g","name":null,"reason":"免费账号无法通过 API 直接取下载链接"})");
}

TEST_F(NexusActionsTest, OtherFailuresPassUnchangedAndBadNamesNeverReachTheCatalogue)
{
    // This text contains no refusal fragment, so the action returns it as it is and sends no
    // event.
    m_catalog.link = fail_text("网络连接失败");
    auto failed = ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "网络连接失败");
    EXPECT_FALSE(is_account_refusal("网络连接失败"));
    EXPECT_TRUE(m_events.events().empty());

    m_catalog.calls.clear();
    // The key step fails first, so "key" is the only call logged and no link is requested. The
    // text speaks of a free key, yet it is still returned unchanged.
    m_catalog.key = fail_text("尚未配置 Nexus Mods API Key，请在「模组库 → N网」中填写（可在 N网个人设置页免费生成）");
    auto no_key = ai_start_nexus_download(m_actions, "skyrim", "12", "g", std::nullopt);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), m_catalog.key.error());
    EXPECT_EQ(m_catalog.calls, std::vector<std::string> {"key"});

    struct Case {
        std::string domain;
        std::string mod_id;
        std::string error;
    };
    // Each row breaks one argument and keeps the other valid. Both become parts of a URL path, so
    // separators and dots are refused; "Skyrim" is refused as well, not lowered to "skyrim".
    Case const cases[] = {
        {"../x", "12", "N网游戏分区无效：../x"},
        {"Skyrim", "12", "N网游戏分区无效：Skyrim"},
        {"sky rim", "12", "N网游戏分区无效：sky rim"},
        {"", "12", "N网游戏分区无效："},
        {"skyrim", "12a", "N网模组 ID 无效：12a"},
        {"skyrim", "1/2", "N网模组 ID 无效：1/2"},
        {"skyrim", "", "N网模组 ID 无效："},
    };
    m_catalog.calls.clear();
    for (auto const& c : cases) {
        auto refused = ai_start_nexus_download(m_actions, c.domain, c.mod_id, "g", std::nullopt);
        ASSERT_FALSE(refused) << c.domain;
        EXPECT_EQ(refused.error(), c.error);
    }
    // Validation comes before even the key request. The catalogue's key still fails at this point,
    // so checking the names later would have given the key's error in the loop above.
    EXPECT_TRUE(m_catalog.calls.empty());
    // Both trailing slashes go, and the id is treated as text: "007" keeps its zeros.
    EXPECT_EQ(nexus_mod_page_url("https://h.test//", "fallout4", "007"), "https://h.test/fallout4/mods/007");
}

TEST_F(NexusActionsTest, ADomainLookupAddsALocalGamesExecutableAsCandidate)
{
    model::UserGame cyberpunk;
    cyberpunk.id = "c";
    cyberpunk.name = " Cyberpunk 2077 ";
    // The candidate is the file name after the last separator, and backslashes must count as
    // separators on every platform. Without ".exe" and in lower case this gives "cyberpunk2077".
    cyberpunk.executable_hint = "C:\\Games\\Cyberpunk 2077\\bin\\x64\\Cyberpunk2077.exe";
    model::UserGame tool;
    tool.id = "t";
    tool.name = "Tool Game";
    // The mixed-case ending is not cut off; only its dot goes, which gives "toolgameexe".
    tool.executable_hint = "/opt/tool/ToolGame.Exe";
    model::UserGame launcher;
    launcher.id = "l";
    launcher.name = "Launcher Only";
    // Used because this game has no executable hint. The outer spaces, the folder, ".EXE" and the
    // inner space all go, leaving "startgame".
    launcher.launcher_hint = " D:/Lau/Start Game.EXE ";
    model::UserGame halo;
    halo.id = "h";
    halo.name = "Halo";
    // Its file name yields "halo", the same word as the game's name, and the lookup is expected to
    // get no keyword.
    halo.executable_hint = "halo.exe";
    games({cyberpunk, tool, launcher, halo});

    struct Case {
        std::string asked;
        std::optional<std::string> keyword;
    };
    // Part of a name is enough and case is ignored: "cyberpunk" finds " Cyberpunk 2077 ". A name
    // without a local game is still looked up, just without a keyword. The capital in "Fallout4"
    // keeps it from passing as a finished domain, unlike "fallout4" below.
    Case const cases[] = {
        {"cyberpunk", "cyberpunk2077"},
        {"CYBERPUNK 2077", "cyberpunk2077"},
        {"Tool Game", "toolgameexe"},
        {"launcher only", "startgame"},
        {"Halo", std::nullopt},
        {"Unknown", std::nullopt},
        {"Fallout4", std::nullopt},
    };
    for (auto const& c : cases) {
        m_catalog.calls.clear();
        auto found = ai_resolve_nexus_domain(m_actions, "  " + c.asked + " ");
        ASSERT_TRUE(found) << c.asked << ": " << found.error();
        EXPECT_EQ(*found, "resolved") << c.asked;
        EXPECT_EQ(m_catalog.calls, std::vector<std::string> {"resolve " + c.asked});
        EXPECT_EQ(m_catalog.keyword, c.keyword) << c.asked;
    }

    // A domain already: no request at all.
    m_catalog.calls.clear();
    auto direct = ai_resolve_nexus_domain(m_actions, " fallout4 ");
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, "fallout4");
    // The ideographic space U+3000 counts as blank too. Blank input is a success without a domain,
    // not an error.
    auto blank = ai_resolve_nexus_domain(m_actions, " \u3000 ");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    EXPECT_TRUE(m_catalog.calls.empty());

    // An unreadable games file gives no candidate; the resolver's failure passes through.
    write(app_data() / "user_games.json", "{not json");
    m_catalog.domain = fail_text("分区解析失败");
    auto failed = ai_resolve_nexus_domain(m_actions, "cyberpunk");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "分区解析失败");
    // The same name gave "cyberpunk2077" while the games file was readable, so the missing keyword
    // shows that a broken file costs only the hint and not the lookup.
    EXPECT_FALSE(m_catalog.keyword);
}

class WebMetadata : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        // Points the sidecar storage into the temporary tree; it has to be set before a test opens
        // the database.
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        fs::create_directories(mods());
    }
    fs::path mods() const { return m_tree.path("mods"); }
    // Opens the database anew on each call, so it sees what was really saved. A missing row comes
    // back as an empty record, and a field checked against nullopt then holds as well.
    model::SidecarModMetadata record(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        auto row = storage::select_sidecar(**db, key);
        return row && row->state == storage::SidecarRow::State::Found ? row->record : model::SidecarModMetadata {};
    }
    Result<void> attach(fs::path const& mod, std::optional<std::string> title, std::optional<std::string> description,
        std::optional<fs::path> picture)
    {
        // All attachments go through m_files, so a rule set on it can make the copying of a cover
        // fail.
        return attach_web_download_metadata(m_files, "g", mod, title, description, picture);
    }

    korvel::test::FaultFileLayer m_files;
};

TEST_F(WebMetadata, AFolderModTakesThePagesTextsAndCover)
{
    write(mods() / "Mod/a.txt", "a");
    // The upper-case extension is lowered on the way: preview.PNG is stored as cover.png.
    auto picture = m_tree.write("dl/preview.PNG", "png bytes");
    auto done = attach(mods() / "Mod", " 标题 ", "  页面描述  ", picture);
    ASSERT_TRUE(done) << done.error();
    auto r = record("Mod");
    EXPECT_EQ(r.name, "标题");
    EXPECT_EQ(r.description, "页面描述");
    auto assets = mods() / "Mod/.mod-manager-assets/web-preview";
    EXPECT_EQ(r.image, (assets / "cover.png").string());
    EXPECT_EQ(m_tree.read((assets / "cover.png").string()), "png bytes");
    EXPECT_EQ(m_tree.read((assets / "description.txt").string()), "页面描述");

    struct Case {
        std::string picture;
        std::string cover;
    };
    // An extension that is not accepted, or none at all, falls back to cover.jpg. Only the name
    // changes; the bytes are copied as they are.
    Case const cases[] = {{"dl/preview.svg", "cover.jpg"}, {"dl/preview", "cover.jpg"}, {"dl/p.WebP", "cover.webp"}};
    for (auto const& c : cases) {
        auto path = m_tree.write(c.picture, "bytes of " + c.picture);
        ASSERT_TRUE(attach(mods() / "Mod", std::nullopt, std::nullopt, path));
        EXPECT_EQ(record("Mod").image, (assets / c.cover).string()) << c.picture;
        EXPECT_EQ(m_tree.read((assets / c.cover).string()), "bytes of " + c.picture);
    }
    // The texts stay when none are given; a missing picture changes nothing.
    ASSERT_TRUE(attach(mods() / "Mod", " ", std::nullopt, m_tree.path("dl/none.png")));
    EXPECT_EQ(record("Mod").name, "标题");
    EXPECT_EQ(record("Mod").description, "页面描述");
}

TEST_F(WebMetadata, ASloganAFileModAndRefusals)
{
    write(mods() / "Mod/a.txt", "a");
    ASSERT_TRUE(attach(mods() / "Mod", std::nullopt, "Real text", std::nullopt));
    // This description counts as the site's slogan and is ignored, so neither the record nor
    // description.txt loses the earlier text.
    ASSERT_TRUE(attach(mods() / "Mod", std::nullopt, "The Open-Source Mod Manager for you", std::nullopt));
    EXPECT_EQ(record("Mod").description, "Real text");
    EXPECT_EQ(m_tree.read((mods() / "Mod/.mod-manager-assets/web-preview/description.txt").string()), "Real text");

    // A mod that is a single file has no folder of its own for the assets. Its texts go into the
    // record, the picture is dropped, and no assets folder appears beside it.
    write(mods() / "one.pak", "x");
    auto picture = m_tree.write("dl/p.png", "png");
    ASSERT_TRUE(attach(mods() / "one.pak", "名", "说明", picture));
    EXPECT_EQ(record("one.pak").name, "名");
    EXPECT_EQ(record("one.pak").description, "说明");
    EXPECT_FALSE(record("one.pak").image);
    EXPECT_FALSE(fs::exists(mods() / ".mod-manager-assets"));

    // The mods folder is taken from the mod path's parent, which a bare "Mod" does not have.
    auto no_parent = attach(fs::path("Mod"), "t", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "无法识别模组目录。");
    // The byte 0xff is not valid UTF-8, so the file name cannot be turned into a record key.
    auto bad_name = attach(mods() / "\xff", "t", std::nullopt, std::nullopt);
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error(), "无法识别模组文件名。");

    // A cover that cannot be copied fails the whole step: the record stays.
    m_files.set_rule([](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == korvel::test::FileCall::Open && call.path.filename().string().starts_with("cover."))
            return EACCES;
        return std::nullopt;
    });
    auto refused = attach(mods() / "Mod", "不会写入", std::nullopt, picture);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "保存网页预览图失败: " + os_error_text(EACCES));
    // The earlier calls gave no title, so nullopt is the old value: the cover is copied before the
    // record is written.
    EXPECT_EQ(record("Mod").name, std::nullopt);
}

}
}
