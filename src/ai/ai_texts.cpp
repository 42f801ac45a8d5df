/*
 * Builds the lines describing the user's games and mods from the stored game list and each game's
 * sidecar records. Both public functions load the game list first and pass on its failure, whereas
 * unreadable records of one game cost only that game's lines. The small helpers above them give
 * missing and blank values the same placeholder, so a line keeps its fields even when a record is
 * sparse.
 */
#include "ai/ai_texts.h"

#include <fmt/format.h>

#include "ai/ai_log.h"
#include "base/log.h"
#include "base/text/markup.h"
#include "base/text/unicode.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"

namespace korvel::ai {

namespace {

bool is_set(std::optional<std::string> const& text)
{
    return text && !is_blank(*text);
}

std::string text_or_none(std::optional<std::string> const& text)
{
    auto trimmed = trim_text(text.value_or(""));
    return trimmed.empty() ? std::string("(无)") : trimmed;
}

std::string mod_line(std::string const& game_name, std::string const& key, model::SidecarModMetadata const& record)
{
    // Trimmed before it is shortened, so surrounding blanks do not use up the character limit.
    auto description = trim_text(record.description.value_or(""));
    return fmt::format("游戏={} 文件名={} 名称={} 启用={} 描述={}", game_name, key, text_or_none(record.name),
        record.enabled.value_or(false) ? "是" : "否",
        description.empty() ? std::string("(无)") : truncate_with_ellipsis(description, kMaxSearchDescriptionChars));
}

}

Result<std::vector<std::string>> ai_list_games_text(storage::StorageContext const& context)
{
    auto games = TRY(storage::load_user_games(context));
    std::vector<std::string> lines;
    for (auto const& game : games) {
        auto name = trim_text(game.name);
        auto line = fmt::format("game_id={} 名称={}", game.id, name.empty() ? std::string("(未命名)") : name);
        if (is_set(game.mods_dir))
            line += fmt::format(" mod目录={}", *game.mods_dir);
        if (is_set(game.install_dir))
            line += fmt::format(" 安装目录={}", *game.install_dir);
        lines.push_back(std::move(line));
    }
    return lines;
}

Result<std::vector<std::string>> ai_search_local_mods(
    storage::StorageContext const& context, std::optional<std::string> const& game_id, std::string_view keyword)
{
    auto games = TRY(storage::load_user_games(context));
    // A keyword that trims to nothing turns the text filter off, and every mod that is not hidden
    // matches, up to the line limit.
    auto needle = lower_case(trim_text(keyword));
    std::vector<std::string> lines;
    for (auto const& game : games) {
        // A game id that matches no game therefore gives an empty list, not an error.
        if ((game_id && *game_id != game.id) || !is_set(game.mods_dir))
            continue;
        auto folder = trim_text(*game.mods_dir);
        auto records = storage::load_all_sidecars(folder, game.id);
        if (!records) {
            logger()->warn("ai_search_local_mods: reading the records failed: folder={}, error={}",
                log::outside(folder), log::outside(records.error()));
            continue;
        }
        for (auto const& [key, record] : *records) {
            if (record.hidden.value_or(false))
                continue;
            if (!needle.empty()) {
                // The three fields are searched as one text: name "Big Tree" with key "oak.zip"
                // becomes "big tree oak.zip ", which "TREE" matches.
                auto haystack = lower_case(
                    fmt::format("{} {} {}", record.name.value_or(""), key, record.description.value_or("")));
                if (haystack.find(needle) == std::string::npos)
                    continue;
            }
            lines.push_back(mod_line(game.name, key, record));
            // The limit is shared by all games searched. Returning from here leaves both loops,
            // and with the notice the list has 41 entries.
            if (lines.size() == kMaxSearchLines) {
                lines.emplace_back(kSearchTruncatedNotice);
                return lines;
            }
        }
    }
    return lines;
}

}
