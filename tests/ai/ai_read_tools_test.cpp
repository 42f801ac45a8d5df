// The read tools over the real services, against stand-ins for Nexus and Steam.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai_tool_fixture.h"
#include "catalog/nexus_graphql.h"

namespace korvel::ai {
namespace {

// The tests share one convention for outcomes. ok is true whenever the lookup itself worked, even
// if it found nothing, and false for missing arguments, unknown tools and failed requests or
// reads.
class AiReadTools : public test_support::AiToolTest { };

// The total of 41 differs from the three rows on purpose, so a header that mixed up the two
// numbers would be caught. The third mod has no download count and must still get its row.
std::string three_mods()
{
    return R"({"data":{"mods":{"totalCount":41,"nodes":[
        {"modId":1,"name":"One","downloads":9},{"modId":2,"name":"Two","downloads":8},{"modId":3,"name":"Three"}]}}})";
}

TEST_F(AiReadTools, TheSearchLimitIsClampedOrDefaulted)
{
    answer_mods(three_mods());
    struct Case {
        char const* what;
        nlohmann::json limit;
        int sent;
    };
    // Integers are clamped to 1 through 20, so 50 becomes 20 and both 0 and -3 become 1. A value
    // that is not a JSON integer, such as 5.0 or the text "5", is not converted but replaced by
    // the default of 10. The null row stands for leaving the argument out.
    Case const cases[] = {
        {"50", 50, 20}, {"0", 0, 1}, {"-3", -3, 1}, {"5.0", 5.0, 10}, {"a numeric text", "5", 10}, {"absent", nullptr, 10}, {"7", 7, 7}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json arguments = {{"game", "cyberpunk2077"}, {"keyword", ""}, {"sort", "downloads"}};
        if (!c.limit.is_null())
            arguments["limit"] = c.limit;
        // The recorded searches pile up over the loop, so each round compares with the count
        // before it and expects exactly one more.
        auto before = mods_searches().size();
        auto outcome = run("search_nexus_mods", arguments);
        EXPECT_TRUE(outcome.ok) << outcome.text;
        auto searches = mods_searches();
        ASSERT_EQ(searches.size(), before + 1);
        EXPECT_EQ(searches.back()["variables"]["c"], c.sent);
    }
}

TEST_F(AiReadTools, TheSearchAnswerNamesTheDomainTotalAndSortLabel)
{
    answer_mods(three_mods());
    auto outcome = run("search_nexus_mods", {{"game", "cyberpunk2077"}, {"sort", "size"}, {"keyword", ""}, {"limit", 3}});
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with("N网分区 cyberpunk2077 全库（共 41 个 mod），按文件大小排序，前 3 个：\nmod_id=1 名称=One "))
        << outcome.text;
    // A header and three rows make four lines, hence three line breaks and none at the end.
    EXPECT_EQ(std::count(outcome.text.begin(), outcome.text.end(), '\n'), 3);
    EXPECT_FALSE(outcome.text.ends_with("\n"));
    // "size" reaches the search as given.
    EXPECT_EQ(mods_searches().back()["query"], catalog::nexus_mods_query("cyberpunk2077", "size", ""));

    // The keyword is trimmed before it is quoted, and with a keyword the header speaks of matches
    // instead of the whole total. No limit is given here, yet the header says 3, so that number
    // counts the rows returned and not the default limit of 10.
    auto keyed = run("search_nexus_mods", {{"game", "cyberpunk2077"}, {"sort", "rating"}, {"keyword", " One "}});
    EXPECT_TRUE(keyed.text.starts_with("N网分区 cyberpunk2077 全库搜索「One」（命中 41 个），按点赞数排序，前 3 个：\n")) << keyed.text;
    // Without a sort the search falls back to downloads, both in the label and in the query sent.
    auto unsorted = run("search_nexus_mods", {{"game", "cyberpunk2077"}});
    EXPECT_TRUE(unsorted.text.starts_with("N网分区 cyberpunk2077 全库（共 41 个 mod），按下载量排序，前 3 个：")) << unsorted.text;
    EXPECT_EQ(mods_searches().back()["query"], catalog::nexus_mods_query("cyberpunk2077", "downloads", ""));
}

TEST_F(AiReadTools, EmptyAndUnmatchedSearchesAreAnsweredNotFailed)
{
    // No mod list has been set up in this test yet, so the search comes back empty. That is still
    // an ok outcome, and with a keyword the text adds advice on what to try next.
    auto empty = run("search_nexus_mods", {{"game", "cyberpunk2077"}, {"keyword", ""}});
    EXPECT_EQ(empty, (AiToolOutcome {"N网分区 cyberpunk2077 下没有查到 mod。", true}));
    auto keyed = run("search_nexus_mods", {{"game", "cyberpunk2077"}, {"keyword", "Drug Dealer"}});
    EXPECT_EQ(keyed, (AiToolOutcome {"在 N网分区 cyberpunk2077 全库搜索「Drug Dealer」，没有任何匹配的 mod。可以换个关键词（例如只取名字里的一个词），或让用户直接给 mod 页面链接。", true}));

    // No alias, no store match, no Nexus game of that name.
    auto before = mods_searches().size();
    // When no domain can be found the tool stops before the mod search, which the unchanged search
    // count confirms.
    auto unknown = run("search_nexus_mods", {{"game", "完全没有的游戏"}});
    EXPECT_EQ(unknown, (AiToolOutcome {"没能把「完全没有的游戏」匹配到 N网分区，可以让用户直接给分区域名（例如 cyberpunk2077）。", true}));
    EXPECT_EQ(mods_searches().size(), before);

    auto requests = m_server.requests().size();
    // A game of blanks counts as missing. The check comes before any request, so the total request
    // count must stay the same.
    EXPECT_EQ(run("search_nexus_mods", {{"game", "  "}}), (AiToolOutcome {"缺少 game 参数（游戏名或 N网分区域名）", false}));
    EXPECT_EQ(m_server.requests().size(), requests) << "nothing is asked without a game";
    // A cut-off JSON body has to surface as a failure, not as an empty result. The test fixes just
    // the start of the message and leaves the detail after it open.
    answer_mods("[");
    auto broken = run("search_nexus_mods", {{"game", "cyberpunk2077"}});
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.text.starts_with("查询 N网 mod 列表失败：")) << broken.text;
}

TEST_F(AiReadTools, WorkshopItemsAreShownLineByLine)
{
    // The id is taken from the link after the blanks around it are dropped. Sizes are whole units
    // of 1048576 bytes, rounded down, so 524288 bytes, half a unit, shows as 0 MB.
    answer_item({{"result", 1}, {"publishedfileid", "42"}, {"consumer_app_id", 294100}, {"title", "Map"},
        {"description", "A map."}, {"file_size", 524288}, {"subscriptions", 12}});
    auto outcome = run("get_workshop_item", {{"input", " https://steamcommunity.com/sharedfiles/filedetails/?id=42 "}});
    EXPECT_EQ(outcome, (AiToolOutcome {"标题：Map\n物品 ID：42\n所属游戏 AppID：294100\n大小：0 MB\n订阅数：12\n简介：A map.", true}));

    // One byte short of 3 MB shows as 2 MB. A missing app id is written as unknown, a missing
    // description drops its line, and zero subscriptions are still shown.
    answer_item({{"result", 1}, {"publishedfileid", "43"}, {"title", "Big"}, {"file_size", 3 * 1048576 - 1}, {"subscriptions", 0}});
    EXPECT_EQ(run("get_workshop_item", {{"input", "43"}}),
        (AiToolOutcome {"标题：Big\n物品 ID：43\n所属游戏 AppID：未知\n大小：2 MB\n订阅数：0", true}));

    // A result other than 1 here means the service answered but the item cannot be seen, so the
    // outcome stays ok.
    answer_item({{"result", 9}});
    EXPECT_EQ(run("get_workshop_item", {{"input", "44"}}),
        (AiToolOutcome {"工坊物品 44 不可见（可能已被作者删除或设为私有）。", true}));

    auto requests = m_server.requests().size();
    EXPECT_EQ(run("get_workshop_item", {{"input", "  no digits here "}}),
        (AiToolOutcome {"没能从「no digits here」里识别出工坊物品 ID，请让用户给物品链接或纯数字 ID。", false}));
    // A JSON number is not accepted as input, even though the text "43" is; it is treated like a
    // missing argument.
    EXPECT_EQ(run("get_workshop_item", {{"input", 42}}), (AiToolOutcome {"缺少参数 input（物品链接或数字 ID）", false}));
    EXPECT_EQ(m_server.requests().size(), requests) << "nothing is asked for input that is no item";
}

TEST_F(AiReadTools, SteamAppsAreListedInTheStoresOrder)
{
    // The ids run 7 then 3, so sorting by id would be noticed.
    answer_store(R"({"items":[{"type":"app","id":7,"name":"Seven"},{"type":"app","id":3,"name":"Three"}]})");
    EXPECT_EQ(run("search_steam_app", {{"name", " 七 "}}), (AiToolOutcome {"搜索「七」的结果：\napp_id=7 名称=Seven\napp_id=3 名称=Three", true}));
    // A reply with no items key at all reads as no hits and not as a broken answer.
    answer_store(R"({"total":0})");
    EXPECT_EQ(run("search_steam_app", {{"name", "无"}}), (AiToolOutcome {"Steam 商店没有搜到「无」，可以让用户换个游戏名试试。", true}));
    EXPECT_EQ(run("search_steam_app"), (AiToolOutcome {"缺少游戏名称参数 name", false}));
    answer_store("{");
    auto broken = run("search_steam_app", {{"name", "x"}});
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.text.starts_with("搜索 Steam 商店失败：")) << broken.text;
}

TEST_F(AiReadTools, TheLibraryIsListedAndSearched)
{
    EXPECT_EQ(run("list_games"), (AiToolOutcome {"管理器里还没有配置任何游戏，请让用户先在「选择游戏」里添加。", true}));
    EXPECT_EQ(run("search_local_mods", {{"keyword", ""}}), (AiToolOutcome {"没有匹配的已安装 mod。", true}));

    auto a = m_tree.path("mods-a");
    auto b = m_tree.path("mods-b");
    // Jump and Jump Kit sit in different games, so one keyword can test both the search over all
    // games and the narrowing to one. Swim must not appear in either.
    save({game("a", "Game A", a), game("b", "Game B", b)});
    mod(a, "jump.zip", "Jump", true);
    mod(b, "jumpkit.zip", "Jump Kit", false);
    mod(b, "swim.zip", "Swim", false);
    EXPECT_EQ(run("list_games"), (AiToolOutcome {fmt::format("game_id=a 名称=Game A mod目录={}\ngame_id=b 名称=Game B mod目录={}", a.string(), b.string()), true}));
    // Matching ignores case, and a blank game_id means no filter. Hits follow the order of the
    // games.
    EXPECT_EQ(run("search_local_mods", {{"keyword", "JUMP"}, {"game_id", " "}}),
        (AiToolOutcome {"游戏=Game A 文件名=jump.zip 名称=Jump 启用=是 描述=(无)\n游戏=Game B 文件名=jumpkit.zip 名称=Jump Kit 启用=否 描述=(无)", true}));
    EXPECT_EQ(run("search_local_mods", {{"keyword", "jump"}, {"game_id", "b"}}),
        (AiToolOutcome {"游戏=Game B 文件名=jumpkit.zip 名称=Jump Kit 启用=否 描述=(无)", true}));

    // A library file that does not parse must give a failure. Answering with the "no games yet"
    // text instead would tell the user to add games that are already configured.
    write(app_data() / "user_games.json", "{ not json");
    auto unreadable = run("list_games");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_TRUE(unreadable.text.starts_with("读取游戏列表失败：")) << unreadable.text;
}

TEST_F(AiReadTools, TheLogFolderIsOpenedAndOtherNamesAreUnknown)
{
    EXPECT_EQ(run("open_log_dir"), (AiToolOutcome {"已经打开日志目录。", true}));
    ASSERT_EQ(m_opener->opened().size(), 1U);
    EXPECT_TRUE(m_opener->opened()[0].ends_with("logs")) << m_opener->opened()[0];

    // A write tool's name does nothing here.
    for (auto const* name : {"download_workshop_item", "download_nexus_mod_by_id", "download_nexus_mod", "toggle_mod", "List_Games"}) {
        // The arguments cover what such tools might want, so the refusal comes from the name and
        // not from a missing value. List_Games shows that names are matched with their case.
        EXPECT_EQ(run(name, {{"url", "https://x.example/f"}, {"game_id", "a"}, {"app_id", 1}, {"item_id", 2}}),
            (AiToolOutcome {fmt::format("未知工具：{}", name), false}));
    }
    EXPECT_TRUE(m_downloads.started().empty());
    EXPECT_TRUE(m_server.requests().empty());
    // Still the one folder opened at the start, so the refused names opened nothing.
    EXPECT_EQ(m_opener->opened().size(), 1U);
}

TEST_F(AiReadTools, NexusModInfoNeedsBothArgumentsAndAKey)
{
    // No Nexus key is configured in this test, yet these two calls complain about the arguments.
    // That fixes the order of the checks: arguments first, then the key.
    EXPECT_EQ(run("get_nexus_mod_info", {{"domain", "skyrim"}}), (AiToolOutcome {"需要 domain 和 mod_id 两个参数", false}));
    EXPECT_EQ(run("get_nexus_mod_info", {{"mod_id", "7"}}), (AiToolOutcome {"需要 domain 和 mod_id 两个参数", false}));
    auto no_key = run("get_nexus_mod_info", {{"domain", "skyrim"}, {"mod_id", "7"}});
    EXPECT_EQ(no_key, (AiToolOutcome {"查询 N网 mod 失败：尚未配置 Nexus Mods API Key，请在「模组库 → N网」中填写（可在 N网个人设置页免费生成）", false}));
}

TEST_F(AiReadTools, TheRunnerHoldsTheSevenReadTools)
{
    // The runner is handed shared ownership of a const copy of the services and is then called by
    // name alone, the way its callers see it. A write tool's name must be as unknown here as in
    // the direct calls.
    auto runner = ai_read_tool_runner(std::make_shared<AiToolServices const>(services()));
    EXPECT_EQ(runner.run("list_games", nlohmann::json::object()).text, "管理器里还没有配置任何游戏，请让用户先在「选择游戏」里添加。");
    EXPECT_EQ(runner.run("open_log_dir", nlohmann::json::object()).text, "已经打开日志目录。");
    EXPECT_EQ(runner.run("toggle_mod", nlohmann::json::object()), (AiToolOutcome {"未知工具：toggle_mod", false}));
}

}
}
