/*
 * Follows a Nexus download by mod id from its checks to its end. Names are validated first, then
 * the key, the file list and the download link are asked for in turn, and the link goes to the
 * download service. When the service refuses the link itself, the file page is opened through an
 * event and the call still succeeds; other failures reach the caller unchanged. The last test
 * covers finding the site's domain for a game name, with the executable of a locally known game as
 * a second guess.
 */
#include "ai/nexus_actions.h"

#include <gtest/gtest.h>

#include "ai_tool_fixture.h"
#include "base/text/unicode.h"
#include "catalog/nexus_client.h"

namespace korvel::ai {
namespace {

class NexusActionsTest : public test_support::AiToolTest {
protected:
    // A fresh copy on each call, so a test may alter one without changing the next.
    NexusActions actions() { return services().nexus; }
    // The requests that reached the service's file list or link.
    std::size_t nexus_requests() const
    {
        // Counts only targets below /v1/, so other traffic to the same server does not disturb the
        // checks that nothing was asked.
        std::size_t count = 0;
        for (auto const& request : m_server.requests())
            count += request.target.starts_with("/v1/") ? 1 : 0;
        return count;
    }
};

// The file_id comes from the file list the fixture serves; when that list cannot be read, the
// address ends at tab=files.
constexpr char kFilePage[] = "https://www.nexus.test/skyrim/mods/12?tab=files&file_id=5";

TEST_F(NexusActionsTest, ADirectLinkIsQueuedWithTheModPage)
{
    // The key is stored with spaces around it, and the request header must carry it without them.
    store_nexus_key(" k ");
    auto done = ai_start_nexus_download(actions(), "skyrim", "12", "g", std::optional<std::string>("  名字 "));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "已开始下载并会自动入库（任务 dl-recorded-1）。mod 页面：https://www.nexus.test/skyrim/mods/12");
    EXPECT_EQ(m_server.requests().at(0).header("apikey"), "k");
    auto started = m_downloads.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].url, "https://cdn.test/a.zip?md5=x");
    EXPECT_EQ(started[0].game_id, "g");
    EXPECT_EQ(started[0].name, "名字");
    EXPECT_EQ(started[0].page_url, "https://www.nexus.test/skyrim/mods/12");
    EXPECT_TRUE(m_events.events().empty());

    // A name that is blank after trimming is passed on as no name, not as an empty one.
    ASSERT_TRUE(ai_start_nexus_download(actions(), "skyrim", "12", "g", std::optional<std::string>(" ")));
    EXPECT_FALSE(m_downloads.started().at(1).name);

    auto without_service = actions();
    // Clears the starter in this copy alone; the refusal tested next still goes through the
    // fixture's download service.
    without_service.downloads = nullptr;
    auto unbuilt = ai_start_nexus_download(without_service, "skyrim", "12", "g", std::nullopt);
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error(), "该功能尚未构建：start_background_download");

    m_downloads.refuse_with("任务创建失败");
    auto refused = ai_start_nexus_download(actions(), "skyrim", "12", "g", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "任务创建失败");
}

TEST_F(NexusActionsTest, TheServicesRefusalOfTheLinkOpensTheFilePageInstead)
{
    store_nexus_key("k");
    // Both statuses mean the same when they come from the link request. Events pile up over the
    // two rounds, hence the count taken before each call.
    for (int status : {401, 403}) {
        answer_link(status, R"({"code":403,"message":"You don't have permission to get download links"})");
        auto before = m_events.events().size();
        auto done = ai_start_nexus_download(actions(), "skyrim", "12", "g", std::optional<std::string>(" 名 "));
        ASSERT_TRUE(done) << status << ": " << done.error();
        EXPECT_EQ(*done,
            std::string("N网免费账号不能通过 API 直接取下载链接（这是 N网的账户等级限制，不是程序问题）。\n"
                        "已为你在内嵌浏览器里打开文件页：")
                + kFilePage
                + "\n请在那个页面点一次「Mod manager download」或「Slow download」，管理器会拦截授权链接并自动完成下载入库。");
        auto events = m_events.events();
        ASSERT_EQ(events.size(), before + 1) << status;
        EXPECT_EQ(events.back().name, "ai-open-download-page");
        // Compared as text, so the order of the keys counts too. The name keeps its spaces here,
        // unlike the one handed to the download service.
        EXPECT_EQ(events.back().payload_json,
            std::string(R"({"url":")") + kFilePage
                + R"(","domain":"skyrim","modId":"12","gameId":"g","name":" 名 ","reason":"免费账号无法通过 API 直接取下载链接"})");
    }
    EXPECT_TRUE(m_downloads.started().empty());

    // Without a file list the second time, the event names the file-list page, and no name is null.
    answer_files_ok_times(1);
    // The link still answers 403 from the last round. The list is read once on the way to the link
    // and again for the page address; the second reading fails, which costs the file_id but not
    // the page.
    ASSERT_TRUE(ai_start_nexus_download(actions(), "skyrim", "12", "g", std::nullopt));
    EXPECT_EQ(m_events.events().back().payload_json,
        R"({"url":"https://www.nexus.test/skyrim/mods/12?tab=files","domain":"skyrim","modId":"12",)"
        R"("gameId":"g","name":null,"reason":"免费账号无法通过 API 直接取下载链接"})");
}

TEST_F(NexusActionsTest, OtherFailuresPassUnchangedWhateverTheirWords)
{
    // Must run before a key is stored. The error is the catalogue's own, and no request may have
    // gone out.
    auto no_key = ai_start_nexus_download(actions(), "skyrim", "12", "g", std::nullopt);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), catalog::require_nexus_api_key(m_catalog).error());
    EXPECT_EQ(nexus_requests(), 0u);

    store_nexus_key("k");
    struct Case {
        int files_status;
        int link_status;
        std::string error;
    };
    // The status and the request it answers decide the outcome. 401 or 403 on the file list means
    // the key was refused, and only the same status on the link leads to the file page.
    Case const cases[] = {
        {200, 429, "Nexus 返回 HTTP 429 Too Many Requests"},
        {200, 404, "Nexus 返回 HTTP 404 Not Found"},
        // The key itself refused: its text names 401/403 and permission, and it is no account limit.
        {403, 200, catalog::kNexusKeyRefusedText},
        {401, 200, catalog::kNexusKeyRefusedText},
    };
    for (auto const& c : cases) {
        answer_files_status(c.files_status);
        // The body speaks of premium members and 403 on purpose: a check that searched the text
        // would take the 429 and 404 rows for an account limit.
        answer_link(c.link_status, R"({"message":"premium members only: 403 Forbidden"})");
        auto failed = ai_start_nexus_download(actions(), "skyrim", "12", "g", std::nullopt);
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(failed.error(), c.error);
    }
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(m_downloads.started().empty());

    struct BadName {
        std::string domain;
        std::string mod_id;
        std::string error;
    };
    // Both values become part of an address, so they are held to a narrow form: no capitals,
    // spaces, dots or slashes in these domains, and a mod id of digits only. Empty values are
    // refused as well.
    BadName const bad_names[] = {
        {"../x", "12", "N网游戏分区无效：../x"},
        {"Skyrim", "12", "N网游戏分区无效：Skyrim"},
        {"sky rim", "12", "N网游戏分区无效：sky rim"},
        {"", "12", "N网游戏分区无效："},
        {"skyrim", "12a", "N网模组 ID 无效：12a"},
        {"skyrim", "1/2", "N网模组 ID 无效：1/2"},
        {"skyrim", "", "N网模组 ID 无效："},
    };
    // The calls above did reach the server, so the list is emptied to make the zero below mean
    // these names alone.
    m_server.clear_requests();
    for (auto const& c : bad_names) {
        auto refused = ai_start_nexus_download(actions(), c.domain, c.mod_id, "g", std::nullopt);
        ASSERT_FALSE(refused) << c.domain;
        EXPECT_EQ(refused.error(), c.error);
    }
    EXPECT_EQ(nexus_requests(), 0u);
    // Trailing slashes of the base address are dropped, while the leading zeros of the id are
    // kept.
    EXPECT_EQ(nexus_mod_page_url("https://h.test//", "fallout4", "007"), "https://h.test/fallout4/mods/007");
}

TEST_F(NexusActionsTest, ADomainLookupAddsALocalGamesExecutableAsCandidate)
{
    // The four games differ in where the program's name is found: a Windows path, a Unix path, a
    // launcher hint with no executable hint, and a bare file name equal to the game's name.
    model::UserGame cyberpunk;
    cyberpunk.id = "c";
    cyberpunk.name = " Cyberpunk 2077 ";
    cyberpunk.executable_hint = "C:\\Games\\Cyberpunk 2077\\bin\\x64\\Cyberpunk2077.exe";
    model::UserGame tool;
    tool.id = "t";
    tool.name = "Tool Game";
    tool.executable_hint = "/opt/tool/ToolGame.Exe";
    model::UserGame launcher;
    launcher.id = "l";
    launcher.name = "Launcher Only";
    launcher.launcher_hint = " D:/Lau/Start Game.EXE ";
    model::UserGame halo;
    halo.id = "h";
    halo.name = "Halo";
    halo.executable_hint = "halo.exe";
    save({cyberpunk, tool, launcher, halo});

    struct Case {
        std::string asked;
        std::optional<std::string> keyword;
    };
    // The candidate is the file name in lower case, without ".exe" or ".EXE" and without spaces,
    // so "Start Game.EXE" gives "startgame". A mixed-case ".Exe" is not cut off, and only its dot
    // goes: "toolgameexe". Part of a game's name is enough to find it, as "cyberpunk" does. For
    // "Halo" the result would only repeat the question, and none is given.
    Case const cases[] = {
        {"cyberpunk", "cyberpunk2077"},
        {"CYBERPUNK 2077", "cyberpunk2077"},
        {"Tool Game", "toolgameexe"},
        {"launcher only", "startgame"},
        {"Halo", std::nullopt},
        {"Unknown", std::nullopt},
        {"Fallout4", std::nullopt},
    };
    // The name is passed in lower case, as the function's callers here do throughout.
    for (auto const& c : cases)
        EXPECT_EQ(local_executable_candidate(m_context, lower_case(c.asked)), c.keyword) << c.asked;

    // The candidate is asked of the catalogue after the name itself.
    auto none = ai_resolve_nexus_domain(actions(), " Cyberpunk ");
    // Finding no domain is a success that holds no value; an error is kept for lookups that
    // failed.
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);
    std::vector<std::string> asked;
    for (auto const& body : graphql_bodies())
        asked.push_back(body.value("query", ""));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("\"Cyberpunk\""), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("\"cyberpunk2077\""), std::string::npos) << asked[1];
    m_server.clear_requests();

    // A domain already: no request at all.
    auto direct = ai_resolve_nexus_domain(actions(), " fallout4 ");
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, "fallout4");
    // The ideographic space U+3000 is trimmed like an ordinary one, so this name is blank and asks
    // nothing.
    auto blank = ai_resolve_nexus_domain(actions(), " \u3000 ");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    EXPECT_TRUE(m_server.requests().empty());

    // An unreadable games file gives no candidate.
    write(app_data() / "user_games.json", "{not json");
    EXPECT_EQ(local_executable_candidate(m_context, "cyberpunk"), std::nullopt);
}

}
}
