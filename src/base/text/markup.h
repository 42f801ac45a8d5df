#pragma once

// Mod descriptions arrive as HTML (Nexus Mods, web pages) or BBCode (Steam
// Workshop); these turn them into plain text with the line structure kept.
// Markers match ignoring ASCII letter case. None of them fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

std::string html_to_text(std::string_view text);
std::string bbcode_to_text(std::string_view text);

std::optional<std::size_t> find_marker_from(std::string_view text, std::string_view marker, std::size_t start);
std::string strip_delimited_blocks(std::string_view text, std::string_view start_marker, std::string_view end_marker);
std::string replace_markers_with_newline(std::string_view text, std::vector<std::string_view> const& markers);
std::string strip_bbcode_tags(std::string_view text);
std::string decode_html_entities(std::string_view text);
std::string tidy_text_lines(std::string_view text);
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);
// The same cut made in the text itself (no new text for a long one).
void truncate_with_ellipsis_in_place(std::string& text, std::size_t max_chars);

}
