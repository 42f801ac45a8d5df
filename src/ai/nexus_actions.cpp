/*
 * Decides between queuing a direct download and sending the user to the mod's file page, and turns
 * a game's name into a Nexus domain. A download passes its domain and mod id through the address
 * check, then needs an API key, then asks the catalogue for a link, and the kind of answer picks
 * the branch. The page address built by that check is reused as the task's metadata, in the reply
 * and as the fallback page. The domain lookup reads the local games only to give the catalogue a
 * second name to try.
 */
#include "ai/nexus_actions.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/ai_log.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "catalog/nexus_domain.h"
#include "catalog/nexus_downloads.h"
#include "net/http_client.h"
#include "storage/game_registry.h"

namespace korvel::ai {

namespace {

// Empty text fails, since all_of alone would accept it and let an empty domain or mod id into an
// address.
bool all_of_class(std::string_view text, bool (*allowed)(char))
{
    return !text.empty() && std::ranges::all_of(text, allowed);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_domain_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z');
}

bool is_ascii_alnum(char c)
{
    return is_domain_char(c) || (c >= 'A' && c <= 'Z');
}

}

std::optional<std::string> local_executable_candidate(storage::StorageContext const& context, std::string const& query)
{
    // Unreadable local games count as no candidate, so the domain lookup still goes on with the
    // name alone.
    auto games = storage::load_user_games(context);
    if (!games)
        return std::nullopt;
    auto name_of = [](model::UserGame const& game) { return lower_case(trim_text(game.name)); };
    auto found = std::ranges::find_if(*games, [&](auto const& game) { return name_of(game) == query; });
    // Partial matches wait until every game has failed the equal test: for "portal 2", a "Portal"
    // earlier in the list would otherwise win over "Portal 2".
    if (found == games->end()) {
        found = std::ranges::find_if(*games, [&](auto const& game) {
            auto name = name_of(game);
            // An empty name is found inside any query, so a nameless game would match everything.
            return !name.empty() && (name.find(query) != std::string::npos || query.find(name) != std::string::npos);
        });
    }
    if (found == games->end())
        return std::nullopt;
    std::string hint = trim_text(found->executable_hint);
    if (hint.empty())
        hint = trim_text(found->launcher_hint);
    if (auto slash = hint.find_last_of("\\/"); slash != std::string::npos)
        hint = hint.substr(slash + 1);
    hint = trim_text(hint);
    // The suffix goes before the non-alphanumerics do; once the dot is dropped, "Game.exe" would
    // end up as "gameexe".
    if (hint.ends_with(".exe") || hint.ends_with(".EXE"))
        hint.resize(hint.size() - 4);
    auto candidate = lower_case(keep_ascii_alnum(hint));
    // "stardewvalley" is kept for the query "stardew valley", because the missing space makes it a
    // different name to try.
    if (candidate.empty() || candidate == query)
        return std::nullopt;
    return candidate;
}

Result<std::string> nexus_mod_page_url(std::string_view web_url, std::string_view domain, std::string_view mod_id)
{
    if (!all_of_class(domain, is_domain_char))
        return fail("N网游戏分区无效：{}", domain);
    if (!all_of_class(mod_id, is_digit))
        return fail("N网模组 ID 无效：{}", mod_id);
    std::string base(web_url);
    while (base.ends_with('/'))
        base.pop_back();
    return fmt::format("{}/{}/mods/{}", base, net::encode_path_segment(domain), net::encode_path_segment(mod_id));
}

Result<std::string> ai_start_nexus_download(NexusActions const& actions, std::string const& domain,
    std::string const& mod_id, std::string const& game_id, std::optional<std::string> const& mod_name)
{
    logger()->info("[ai-dl] 进入下载流程 domain={} mod_id={} game_id={}", log::outside(domain), log::outside(mod_id),
        log::outside(game_id));
    // Checked before anything is asked of the catalogue: both go into addresses.
    auto mod_page = TRY(nexus_mod_page_url(actions.web_url, domain, mod_id));
    auto key = TRY(catalog::require_nexus_api_key(actions.catalog));
    logger()->info("[ai-dl] 读到 N网 Key，开始解析直链");
    auto link = catalog::resolve_nexus_file_link(actions.catalog, key, domain, mod_id, std::nullopt);
    // The link has three outcomes here: an address is queued, a Failed is passed on with its own
    // text, and whatever remains is handled as the free-account refusal.
    if (auto const* url = std::get_if<catalog::DownloadUrl>(&link)) {
        logger()->info("[ai-dl] 直链解析成功，准备入队");
        model::WebModMetadataInput page;
        page.name = trimmed_or_none(mod_name ? std::optional<std::string_view>(*mod_name) : std::nullopt);
        page.page_url = mod_page;
        // Calling an empty std::function throws, so a missing service is answered as an error text
        // instead.
        if (!actions.downloads)
            return fail_text("该功能尚未构建：start_background_download");
        auto task = TRY(actions.downloads(url->url, game_id, page));
        logger()->info("[ai-dl] 已入队 task={}", log::outside(task));
        return fmt::format("已开始下载并会自动入库（任务 {}）。mod 页面：{}", task, mod_page);
    }
    if (auto const* failed = std::get_if<catalog::Failed>(&link)) {
        logger()->warn("[ai-dl] 直链解析失败且不属于 403 分支，原样上报: {}", log::outside(failed->error));
        return fail_text(failed->error);
    }
    // Not finding the exact file page is no failure: the mod's page with its files tab takes its
    // place.
    auto file_page = catalog::nexus_file_page_url(actions.catalog, key, domain, mod_id);
    std::string url = file_page ? *file_page : mod_page + "?tab=files";
    logger()->info("[ai-dl] 403 分支：已发送 ai-open-download-page，file_page={}", log::outside(url));
    nlohmann::ordered_json payload {
        {"url", url},
        {"domain", domain},
        {"modId", mod_id},
        {"gameId", game_id},
        {"name", mod_name ? nlohmann::ordered_json(*mod_name) : nlohmann::ordered_json(nullptr)},
        {"reason", "免费账号无法通过 API 直接取下载链接"},
    };
    if (actions.events != nullptr)
        actions.events->emit_json_text("ai-open-download-page", payload.dump());
    // Returned as a success although nothing was queued, because the text is an instruction for
    // the user's next step.
    return fmt::format("N网免费账号不能通过 API 直接取下载链接（这是 N网的账户等级限制，不是程序问题）。\n"
                       "已为你在内嵌浏览器里打开文件页：{}\n"
                       "请在那个页面点一次「Mod manager download」或「Slow download」，管理器会拦截授权链接并自动完成下载入库。",
        url);
}

Result<std::optional<std::string>> ai_resolve_nexus_domain(NexusActions const& actions, std::string const& game_name)
{
    std::string name = trim_text(game_name);
    if (name.empty())
        return std::optional<std::string> {};
    bool const has_digit = std::ranges::any_of(name, is_digit);
    bool const has_upper = std::ranges::any_of(name, [](char c) { return c >= 'A' && c <= 'Z'; });
    // A name already shaped like a domain is returned without a lookup: "fallout4" passes, while
    // "skyrim" (no digit) and "Fallout4" (a capital) go to the catalogue.
    if (all_of_class(name, is_ascii_alnum) && has_digit && !has_upper)
        return std::optional<std::string>(name);
    auto candidate = local_executable_candidate(actions.context, lower_case(name));
    if (candidate)
        logger()->info("N网分区解析：用本地 exe 名作兜底候选 game={} slug={}", log::outside(name), log::outside(*candidate));
    auto game = catalog::resolve_nexus_domain_for_game(actions.catalog, name, candidate);
    // No match is an empty success; this function has no error return, so callers must check the
    // optional.
    if (!game)
        return std::optional<std::string> {};
    return std::optional<std::string> {game->domain};
}

}
