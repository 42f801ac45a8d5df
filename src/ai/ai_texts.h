#pragma once

// The plain texts that the assistant's two read tools send the model about
// the user's own library: one line per game, or per matching mod, as
// "key=value" pairs. The tool dispatcher joins the lines and words the empty
// and failed cases itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::ai {

inline constexpr std::size_t kMaxSearchLines = 40;
inline constexpr std::size_t kMaxSearchDescriptionChars = 120;
inline constexpr char kSearchTruncatedNotice[] = "（结果过多，已截断，请让用户缩小关键词）";

// One line per game of the registry, in registry order.
Result<std::vector<std::string>> ai_list_games_text(storage::StorageContext const& context);

// The visible mods whose name, key or description holds the keyword
// (lower-cased, both sides), of one game or of all; after 40 lines the notice
// ends the list. A game whose records cannot be read is left out, with a warning.
Result<std::vector<std::string>> ai_search_local_mods(
    storage::StorageContext const& context, std::optional<std::string> const& game_id, std::string_view keyword);

}
