/*
 * Turns HTML and BBCode into plain text through a chain of passes, each reading one text and
 * building the next. Both entry points first turn the markers that mean a line break into
 * newlines, then remove the remaining tags, and tidy the lines last. That order matters, since a
 * marker can only be found while its tag is still in the text. bbcode_to_text runs the whole HTML
 * chain as one of its steps, so a text that mixes both kinds of tag loses both. Apart from this,
 * two functions shorten a text to a number of characters and share one calculation of the cut.
 */
#include "base/text/markup.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel {

namespace {

// Closing tags stand here because what follows a block begins a new line. An opening tag such as
// "<p>" is not listed and goes with the other tags in html_to_text, without a newline.
std::vector<std::string_view> const kHtmlLineBreaks {"<br>", "<br/>", "<br />", "</p>", "</div>", "</li>", "</h1>",
    "</h2>", "</h3>", "</h4>", "</h5>", "</h6>", "</tr>", "</section>"};
// The pair "[hr][/hr]" must stand before its halves: replace_markers_with_newline applies the list
// in order, so the pair gives one newline where the halves would give two.
std::vector<std::string_view> const kBbcodeLineBreaks {"[list]", "[/list]", "[*]", "[hr][/hr]", "[hr]", "[/hr]"};

// The name is what stands between "&" and ";", and it is compared with letter case.
struct NamedEntity {
    std::string_view name;
    std::string_view text;
};

constexpr std::array<NamedEntity, 7> kNamedEntities {{
    {"lt", "<"},
    {"gt", ">"},
    {"amp", "&"},
    {"quot", "\""},
    {"apos", "'"},
    {"#39", "'"},
    {"nbsp", " "},
}};

// The most bytes between "&" and ";" that are still tried as an entity. In "salt & some pepper;"
// there are 12, so that "&" is plain text.
constexpr std::size_t kMaxEntityLength = 11;

// The length test comes first because substr throws when `at` lies past the end.
bool matches_at(std::string_view text, std::size_t at, std::string_view marker)
{
    return at + marker.size() <= text.size() && ascii_iequals(text.substr(at, marker.size()), marker);
}

// The caller passes no surrogate and nothing above 0x10ffff; numeric_entity has refused those.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// Takes the name without "&" and ";": "#65" and "#x41" both give "A". None for a name that is not
// a number, so that the caller keeps the text as written.
std::optional<char32_t> numeric_entity(std::string_view name)
{
    if (!name.starts_with('#'))
        return std::nullopt;
    name.remove_prefix(1);
    int base = 10;
    if (name.starts_with('x') || name.starts_with('X')) {
        base = 16;
        name.remove_prefix(1);
    }
    // from_chars accepts no plus sign, so it is taken off here.
    if (name.starts_with('+'))
        name.remove_prefix(1);
    if (name.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value, base);
    // The number must fill the whole name: "#12a" stops at the "a" and is refused, as is a value
    // too large for 32 bits.
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    // Surrogates and values past the last code point have no UTF-8 form.
    if ((value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return std::nullopt;
    return static_cast<char32_t>(value);
}

}

std::optional<std::size_t> find_marker_from(std::string_view text, std::string_view marker, std::size_t start)
{
    if (start > text.size())
        return std::nullopt;
    // An empty marker is found at once, even at the very end of the text.
    if (marker.empty())
        return start;
    for (std::size_t at = start; at + marker.size() <= text.size(); ++at) {
        if (matches_at(text, at, marker))
            return at;
    }
    return std::nullopt;
}

// The first end marker behind a start marker closes the block, so blocks do not nest. Both markers
// go with what they enclose: "a[quote]b[/quote]c" gives "ac".
std::string strip_delimited_blocks(std::string_view text, std::string_view start_marker, std::string_view end_marker)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        auto start = find_marker_from(text, start_marker, position);
        if (!start) {
            out.append(text.substr(position));
            return out;
        }
        out.append(text.substr(position, *start - position));
        auto end = find_marker_from(text, end_marker, *start + start_marker.size());
        // A block that is never closed runs to the end of the text.
        if (!end)
            return out;
        position = *end + end_marker.size();
    }
}

std::string replace_markers_with_newline(std::string_view text, std::vector<std::string_view> const& markers)
{
    std::string current(text);
    for (auto marker : markers) {
        // An empty marker would be found at the same position again and again, and the loop below
        // would not end.
        if (marker.empty())
            continue;
        std::string out;
        out.reserve(current.size());
        std::size_t position = 0;
        while (auto found = find_marker_from(current, marker, position)) {
            out.append(current, position, *found - position);
            out.push_back('\n');
            position = *found + marker.size();
        }
        out.append(current, position);
        current = std::move(out);
    }
    return current;
}

std::string strip_bbcode_tags(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    int depth = 0;
    for (char c : text) {
        if (c == '[') {
            ++depth;
            if (depth >= 2)
                out.push_back(c);
        } else if (c == ']') {
            if (depth > 0)
                --depth;
            else
                out.push_back(c);
        } else if (depth == 0) {
            out.push_back(c);
        }
    }
    return out;
}

// One pass from left to right, in which decoded text is not read again: "&amp;lt;" gives "&lt;"
// and not "<".
std::string decode_html_entities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        auto semicolon = text.find(';', i + 1);
        if (semicolon == std::string_view::npos || semicolon - i - 1 > kMaxEntityLength) {
            out.push_back(text[i++]);
            continue;
        }
        std::string_view name = text.substr(i + 1, semicolon - i - 1);
        bool decoded = false;
        for (auto const& entity : kNamedEntities) {
            if (entity.name == name) {
                out.append(entity.text);
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            if (auto code_point = numeric_entity(name)) {
                append_utf8(out, *code_point);
                decoded = true;
            }
        }
        if (decoded) {
            i = semicolon + 1;
        } else {
            // Only the "&" is used up, so an entity inside the refused stretch is still found:
            // "&x&lt;" gives "&x<".
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

// A run of white space is only remembered, and written as one space when another character follows
// it in the line. Blanks at both ends thus vanish: "  a   b " gives "a b". Lines left empty are
// dropped.
std::string tidy_text_lines(std::string_view text)
{
    std::string out;
    for (auto line : split_lines(text)) {
        std::string tidy;
        bool pending_space = false;
        for (std::size_t offset = 0; offset < line.size();) {
            std::size_t begin = offset;
            char32_t c = next_code_point(line, offset);
            if (is_white_space(c)) {
                pending_space = true;
                continue;
            }
            if (pending_space && !tidy.empty())
                tidy.push_back(' ');
            pending_space = false;
            // The character's own bytes are copied, so nothing is encoded anew.
            tidy.append(line.substr(begin, offset - begin));
        }
        if (tidy.empty())
            continue;
        if (!out.empty())
            out.push_back('\n');
        out.append(tidy);
    }
    return std::string(trim_text(out));
}

// Entities are decoded only after the tags are gone. "&lt;b&gt;" therefore ends as the visible
// text "<b>" instead of being removed as a tag.
std::string html_to_text(std::string_view text)
{
    if (is_blank(text))
        return {};
    std::string broken = replace_markers_with_newline(text, kHtmlLineBreaks);
    std::string untagged;
    untagged.reserve(broken.size());
    bool in_tag = false;
    // Going byte by byte is enough, because "<" and ">" never occur inside a multi-byte UTF-8
    // character.
    for (char c : broken) {
        if (in_tag) {
            if (c == '>')
                in_tag = false;
        } else if (c == '<') {
            in_tag = true;
        } else if (c != '>') {
            untagged.push_back(c);
        }
    }
    return tidy_text_lines(decode_html_entities(untagged));
}

// Images and quotes go first, with their content, while their markers still exist. "[*]" must
// become a newline before strip_bbcode_tags would remove it: "[*]One[*]Two" gives two lines.
std::string bbcode_to_text(std::string_view text)
{
    if (is_blank(text))
        return {};
    std::string stripped = strip_delimited_blocks(text, "[img]", "[/img]");
    stripped = strip_delimited_blocks(stripped, "[quote]", "[/quote]");
    stripped = replace_markers_with_newline(stripped, kBbcodeLineBreaks);
    stripped = html_to_text(stripped);
    stripped = strip_bbcode_tags(stripped);
    // Removing tags can leave new gaps, so the lines are tidied again: "a [b] [/b] c" has three
    // spaces in a row by now.
    return tidy_text_lines(stripped);
}

namespace {

// Where a text of more than `max_chars` characters is cut: the byte offset of
// the first character after them; none for a text no longer than that.
std::optional<std::size_t> ellipsis_cut(std::string_view text, std::size_t max_chars)
{
    // A text of no more bytes than `max_chars` has no more characters either.
    if (text.size() <= max_chars)
        return std::nullopt;
    // Leading ASCII bytes are a character each.
    std::size_t offset = 0;
    // The text has more than `max_chars` bytes at this point, so the index stays inside it.
    while (offset < max_chars && static_cast<unsigned char>(text[offset]) < 0x80)
        ++offset;
    std::size_t count = offset;
    while (offset < text.size()) {
        // A character follows the first `max_chars`: the text is cut here.
        if (count == max_chars)
            return offset;
        // Moves the offset past one whole character, so a cut never splits one. For "né!" and a
        // limit of 2 the cut is at byte 3, behind the two bytes of "é".
        next_code_point(text, offset);
        ++count;
    }
    return std::nullopt;
}

}

// The ellipsis is not counted in the limit: a shortened text has `max_chars` characters and then
// "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars)
{
    auto const cut = ellipsis_cut(text, max_chars);
    if (!cut)
        return std::string(text);
    std::string out(text.substr(0, *cut));
    out.append("…");
    return out;
}

void truncate_with_ellipsis_in_place(std::string& text, std::size_t max_chars)
{
    if (auto const cut = ellipsis_cut(text, max_chars)) {
        text.resize(*cut);
        text.append("…");
    }
}

}
