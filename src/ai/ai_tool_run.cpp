/*
 * Turns a tool name and its JSON arguments into calls on the game, workshop, catalogue and library
 * code, and turns what comes back into text for the model. Read tools go through ai_tool_dispatch,
 * which the runner's entries call, and write tools through execute_ai_write_tool; the two chains
 * share no names, so neither can run the other's tools. A helper reads its arguments, refuses
 * missing ones before doing any work, makes the call and formats the answer. The flag is false for
 * a refused argument or a failed call, while a search that finds nothing is still a success whose
 * text suggests what to try next.
 */
#include "ai/ai_tool_run.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/ai_texts.h"
#include "catalog/nexus_graphql.h"
#include "catalog/nexus_mods.h"
#include "games/logs.h"
#include "library/mod_operations.h"

namespace korvel::ai {

namespace {

using nlohmann::json;

// Used when the model sends no limit, or one that is not a JSON integer.
constexpr std::int64_t kDefaultSearchLimit = 10;
constexpr std::int64_t kMaxSearchLimit = 20;
// 1024 × 1024 bytes.
constexpr std::uint64_t kBytesPerMegabyte = 1'048'576;

std::string joined(std::vector<std::string> const& lines)
{
    return fmt::format("{}", fmt::join(lines, "\n"));
}

AiToolOutcome ok(std::string text)
{
    return {std::move(text), true};
}

AiToolOutcome failed(std::string text)
{
    return {std::move(text), false};
}

// Words for the heading of a search answer; the search itself receives the raw sort name. It knows
// more names than the schema's enum offers, such as "createdAt" or "size".
std::string_view sort_label(std::string_view sort)
{
    if (sort == "new" || sort == "createdAt")
        return "发布日期";
    if (sort == "updatedAt")
        return "最后更新";
    if (sort == "rating" || sort == "endorsements")
        return "点赞数";
    if (sort == "name")
        return "名称";
    if (sort == "size")
        return "文件大小";
    // "downloads" has no test of its own and lands here, together with any name not matched above.
    return "下载量";
}

AiToolOutcome list_games(AiToolServices const& services)
{
    auto lines = ai_list_games_text(services.storage);
    if (!lines)
        return failed(fmt::format("读取游戏列表失败：{}", lines.error()));
    // An empty list is a success, so the model can pass the advice on to the user instead of
    // reporting an error.
    if (lines->empty())
        return ok("管理器里还没有配置任何游戏，请让用户先在「选择游戏」里添加。");
    return ok(joined(*lines));
}

AiToolOutcome open_logs(AiToolServices const& services)
{
    auto opened = games::open_log_dir(services.storage);
    if (!opened)
        return failed(fmt::format("打开日志目录失败：{}", opened.error()));
    return ok("已经打开日志目录。");
}

AiToolOutcome search_steam_app(AiToolServices const& services, json const& arguments)
{
    auto name = ai_tool_arg_text(arguments, "name");
    if (name.empty())
        return failed("缺少游戏名称参数 name");
    auto context = services.steam();
    // A context that could not be opened is turned into a failed Result of the search's own type.
    // Both kinds of failure then leave through the single check below, and the search runs only
    // with a usable context.
    auto matches = context ? workshop::search_steam_store(*context, name)
                           : Result<std::vector<workshop::SteamAppMatch>>(Failure(context.error()));
    if (!matches)
        return failed(fmt::format("搜索 Steam 商店失败：{}", matches.error()));
    if (matches->empty())
        return ok(fmt::format("Steam 商店没有搜到「{}」，可以让用户换个游戏名试试。", name));
    std::vector<std::string> lines;
    for (auto const& match : *matches)
        lines.push_back(fmt::format("app_id={} 名称={}", match.appId, match.name));
    return ok(fmt::format("搜索「{}」的结果：\n{}", name, joined(lines)));
}

AiToolOutcome get_workshop_item(AiToolServices const& services, json const& arguments)
{
    auto input = ai_tool_arg_text(arguments, "input");
    if (input.empty())
        return failed("缺少参数 input（物品链接或数字 ID）");
    // The model may pass on whatever the user pasted, so the ID is extracted first; input without
    // one is refused before Steam is contacted.
    auto item_id = workshop::parse_workshop_item_id(input);
    if (!item_id)
        return failed(fmt::format("没能从「{}」里识别出工坊物品 ID，请让用户给物品链接或纯数字 ID。", input));
    auto context = services.steam();
    auto item = context ? workshop::fetch_workshop_item_details(*context, *item_id)
                        : Result<workshop::WorkshopItemDetail>(Failure(context.error()));
    if (!item)
        return failed(fmt::format("查询工坊物品失败：{}", item.error()));
    // Must come before the fields are listed: a hidden item is reported by its ID alone, as a
    // successful answer.
    if (item->unavailable)
        return ok(fmt::format("工坊物品 {} 不可见（可能已被作者删除或设为私有）。", item->itemId));
    std::vector<std::string> lines {
        fmt::format("标题：{}", item->title),
        fmt::format("物品 ID：{}", item->itemId),
        fmt::format("所属游戏 AppID：{}", item->appId ? std::to_string(*item->appId) : std::string("未知")),
        fmt::format("大小：{} MB", item->fileSize / kBytesPerMegabyte),
        fmt::format("订阅数：{}", item->subscriptions),
    };
    if (!item->description.empty())
        lines.push_back(fmt::format("简介：{}", item->description));
    return ok(joined(lines));
}

AiToolOutcome get_nexus_mod_info(AiToolServices const& services, json const& arguments)
{
    auto domain = ai_tool_arg_text(arguments, "domain");
    // Read as text, as the schema declares it: "123" is accepted, while the JSON number 123 reads
    // as empty and is refused.
    auto mod_id = ai_tool_arg_text(arguments, "mod_id");
    if (domain.empty() || mod_id.empty())
        return failed("需要 domain 和 mod_id 两个参数");
    auto context = services.catalog();
    auto info = context ? catalog::fetch_nexus_mod_info(*context, domain, mod_id)
                        : Result<catalog::NexusModInfo>(Failure(context.error()));
    if (!info)
        return failed(fmt::format("查询 N网 mod 失败：{}", info.error()));
    // A missing name still gets a line, reading 未知; a missing summary or description gets none.
    std::vector<std::string> lines {fmt::format("名称：{}", info->name.value_or("未知"))};
    if (info->summary)
        lines.push_back(fmt::format("简介：{}", *info->summary));
    if (info->description)
        lines.push_back(fmt::format("详细描述：{}", *info->description));
    return ok(joined(lines));
}

AiToolOutcome search_local_mods(AiToolServices const& services, json const& arguments)
{
    auto keyword = ai_tool_arg_text(arguments, "keyword");
    auto game_id = ai_tool_arg_text(arguments, "game_id");
    // An empty game_id becomes "no game given" rather than a search for a game whose ID is empty.
    // The keyword is passed on even when empty, which the tool's description defines as listing
    // everything.
    auto lines = ai_search_local_mods(
        services.storage, game_id.empty() ? std::nullopt : std::optional<std::string>(game_id), keyword);
    if (!lines)
        return failed(fmt::format("搜索本地 mod 失败：{}", lines.error()));
    if (lines->empty())
        return ok("没有匹配的已安装 mod。");
    return ok(joined(*lines));
}

AiToolOutcome search_nexus_mods(AiToolServices const& services, json const& arguments)
{
    auto game = ai_tool_arg_text(arguments, "game");
    if (game.empty())
        return failed("缺少 game 参数（游戏名或 N网分区域名）");
    auto sort = ai_tool_arg_text(arguments, "sort");
    // Filled in before the search so that the query and the heading's label use the same order.
    if (sort.empty())
        sort = "downloads";
    auto keyword = ai_tool_arg_text(arguments, "keyword");
    // The default is applied first, then the range: no limit gives 10, 50 gives 20, and 0 or -3
    // gives 1. The result therefore always fits the 32-bit cast in the search call.
    auto limit = std::clamp<std::int64_t>(
        ai_tool_arg_integer(arguments, "limit").value_or(kDefaultSearchLimit), 1, kMaxSearchLimit);

    // Three outcomes: an error while resolving, a game that matches no section (an empty optional
    // inside a good Result), and a domain name. The second is a success with advice, so the two
    // checks below have to stay separate and in this order.
    auto domain = ai_resolve_nexus_domain(services.nexus, game);
    if (!domain)
        return failed(fmt::format("解析 N网分区失败：{}", domain.error()));
    if (!*domain)
        return ok(fmt::format("没能把「{}」匹配到 N网分区，可以让用户直接给分区域名（例如 cyberpunk2077）。", game));
    // Refers into `domain`, which must stay unchanged until the answer has been formatted.
    auto const& name = **domain;
    auto context = services.catalog();
    auto found = context ? catalog::nexus_search_text(*context, name, sort, keyword, static_cast<std::uint32_t>(limit))
                         : Result<catalog::NexusSearchText>(Failure(context.error()));
    if (!found)
        return failed(fmt::format("查询 N网 mod 列表失败：{}", found.error()));
    // The advice depends on the keyword: another word may help a search that had one, but not a
    // listing without one.
    if (found->lines.empty()) {
        if (!keyword.empty())
            return ok(fmt::format("在 N网分区 {} 全库搜索「{}」，没有任何匹配的 mod。可以换个关键词（例如只取名字里的一个词），或让用户直接给 mod 页面链接。",
                name, keyword));
        return ok(fmt::format("N网分区 {} 下没有查到 mod。", name));
    }
    // The total counts the hits, while the line count says how many are shown: 340 hits with a
    // limit of 10 read "命中 340 个" and then "前 10 个".
    auto header = keyword.empty() ? fmt::format("N网分区 {} 全库（共 {} 个 mod）", name, found->total_count)
                                  : fmt::format("N网分区 {} 全库搜索「{}」（命中 {} 个）", name, keyword, found->total_count);
    return ok(fmt::format("{}，按{}排序，前 {} 个：\n{}", header, sort_label(sort), found->lines.size(), joined(found->lines)));
}

// Names the runner registers. Each needs a branch in ai_tool_dispatch, or the runner would accept
// it and still answer "unknown tool". The logs tool is not here because its name is known only at
// run time.
constexpr std::array<std::string_view, 6> kReadTools {
    "list_games", "search_steam_app", "get_workshop_item", "get_nexus_mod_info", "search_local_mods", "search_nexus_mods"};

}

AiToolOutcome ai_tool_dispatch(AiToolServices const& services, std::string const& tool, json const& arguments)
{
    if (tool == "list_games")
        return list_games(services);
    // With no name configured this branch is skipped, so an empty tool name falls through to the
    // unknown answer instead of opening a folder.
    if (!services.open_log_dir_tool.empty() && tool == services.open_log_dir_tool)
        return open_logs(services);
    if (tool == "search_steam_app")
        return search_steam_app(services, arguments);
    if (tool == "get_workshop_item")
        return get_workshop_item(services, arguments);
    if (tool == "get_nexus_mod_info")
        return get_nexus_mod_info(services, arguments);
    if (tool == "search_local_mods")
        return search_local_mods(services, arguments);
    if (tool == "search_nexus_mods")
        return search_nexus_mods(services, arguments);
    return failed(fmt::format("未知工具：{}", tool));
}

// `services` must not be null: it is read here and again by each entry when it runs.
AiReadToolRunner ai_read_tool_runner(std::shared_ptr<AiToolServices const> services)
{
    AiReadToolRunner runner;
    auto add = [&](std::string name) {
        // The entry holds its own copies of the shared pointer and the name, so the services stay
        // alive as long as the runner or a copy of it does. Capturing by reference, as the outer
        // lambda does, would dangle once this function returns.
        runner.add(name, [services, name](json const& arguments) { return ai_tool_dispatch(*services, name, arguments); });
    };
    for (auto name : kReadTools)
        add(std::string(name));
    add(services->open_log_dir_tool);
    return runner;
}

// Each branch finishes its argument checks before it starts anything, so a refused call has
// changed nothing.
AiToolOutcome execute_ai_write_tool(AiToolServices const& services, std::string const& tool, json const& arguments)
{
    auto text = [&](std::string_view key) { return ai_tool_arg_text(arguments, key); };
    // The text is already trimmed, so a name made of spaces also counts as no name.
    auto optional_name = [&]() -> std::optional<std::string> {
        auto name = text("name");
        return name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
    };
    if (tool == "download_workshop_item") {
        // Steam IDs are read as JSON integers, unlike the Nexus IDs below; the text "123" counts
        // as missing.
        auto app_id = ai_tool_arg_integer(arguments, "app_id");
        if (!app_id)
            return failed("缺少 app_id");
        auto item_id = ai_tool_arg_integer(arguments, "item_id");
        if (!item_id)
            return failed("缺少 item_id");
        auto name = text("name");
        // The name is optional here: item 123 without one is queued as "工坊物品 #123".
        if (name.empty())
            name = fmt::format("工坊物品 #{}", *item_id);
        model::WorkshopDownloadRequest request {*app_id, *item_id, name};
        auto started = workshop::start_workshop_download(services.workshop, request);
        if (!started)
            return failed(fmt::format("加入下载队列失败：{}", started.error()));
        // Success means the task was queued, not that the download has finished.
        return ok(fmt::format("已加入下载队列（任务 {}）。下载由 SteamCMD 执行，若该游戏不允许匿名下载会提示登录 Steam 账号。", *started));
    }
    if (tool == "download_nexus_mod_by_id") {
        auto domain = text("domain");
        auto mod_id = text("mod_id");
        auto game_id = text("game_id");
        if (domain.empty() || mod_id.empty() || game_id.empty())
            return failed("需要 domain、mod_id、game_id 三个参数");
        auto started = ai_start_nexus_download(services.nexus, domain, mod_id, game_id, optional_name());
        if (!started)
            return failed(fmt::format("下载失败：{}", started.error()));
        // The text the download code returned becomes the answer unchanged.
        return ok(std::move(*started));
    }
    if (tool == "download_nexus_mod") {
        auto url = text("url");
        auto game_id = text("game_id");
        if (url.empty() || game_id.empty())
            return failed("需要 url 和 game_id 两个参数");
        auto started = start_download_with_auto_import(services.nexus.downloads, url, game_id, optional_name());
        if (!started)
            return failed(fmt::format("下载失败：{}", started.error()));
        return ok(std::move(*started));
    }
    if (tool == "toggle_mod") {
        auto enabled = ai_tool_arg_bool(arguments, "enabled");
        // Tests whether the flag was sent, not its value: false is a valid request to switch the
        // mod off.
        if (!enabled)
            return failed("缺少 enabled（true/false）");
        auto game_id = text("game_id");
        auto file_name = text("file_name");
        if (game_id.empty() || file_name.empty())
            return failed("需要 game_id 和 file_name");
        // Blocks while another operation holds the game's lock, for at most the wait passed in.
        auto switched = library::toggle_mod_enabled_blocking(
            services.mods, services.toggle_operation, game_id, file_name, *enabled, services.toggle_lock_wait);
        if (!switched)
            return failed(fmt::format("启停 mod 失败：{}", switched.error()));
        return ok(std::move(*switched));
    }
    return failed(fmt::format("未知写操作：{}", tool));
}

}
