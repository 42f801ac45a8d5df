#pragma once

// Small value helpers: optional texts, Steam's escaped
// paths, first-seen sets, and picking a text out of a loose JSON answer.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvel::storage {

// Texts stay untrimmed; a blank one counts as none.
std::optional<std::string> filter_non_blank(std::optional<std::string> const& text);
void prefer_non_blank(std::optional<std::string>& preferred, std::optional<std::string> const& fallback);

std::string unescape_vdf_backslashes(std::string_view text);
void insert_into_string_set(std::string const& text, std::set<std::string>& seen, std::vector<std::string>& ordered);
std::optional<std::string> json_pick_string_field(nlohmann::json const& object, std::vector<std::string> const& keys);

std::string invalid_mod_name_error();
std::string web_preview_save_error(std::error_code const& error);

}
