/*
 * Reads the addresses the browsing view meets in three ways. `parse_nxm_url` cuts the raw text
 * itself and leaves the parts as written, while `read_nxm_deep_link` works on a parsed web address
 * and its form pairs. `parse_nexus_mod_page_url` looks for the site's domain in a lower-cased text
 * and walks the path behind it. The splitting helper returns views, so results are copied into
 * strings before the text they point into goes away. No state is kept between calls.
 */
#include "browse/nxm_links.h"

#include <vector>

#include "base/text/ascii.h"
#include "base/text/escapes.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "net/web_url.h"

namespace korvel::browse {

namespace {

// Yields one piece more than there are separators: "a//b" gives "a", "" and "b", and an empty text
// gives a single empty piece. Callers may therefore use `front()` without a size check. The pieces
// are views into `text` and must not outlive it.
std::vector<std::string_view> split_keeping_empty(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return pieces;
        start = at + 1;
    }
}

bool ascii_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}

json::RecordCodec<NxmLink> const& json_codec(json::Tag<NxmLink>)
{
    static json::RecordCodec<NxmLink> const codec {"NxmLink", {
                                                                  json::field("gameDomain", &NxmLink::game_domain),
                                                                  json::field("modId", &NxmLink::mod_id),
                                                                  json::field("fileId", &NxmLink::file_id),
                                                                  json::field("userKey", &NxmLink::user_key),
                                                              }};
    return codec;
}

Result<NxmLink> parse_nxm_url(std::string_view text)
{
    auto trimmed = trim_text(text);
    std::string_view link = trimmed;
    if (!link.starts_with("nxm://"))
        return fail_text(kNotAnNxmLinkText);
    link.remove_prefix(6);
    auto question = link.find('?');
    // Without a '?', `question` is `npos` and the path is the whole rest of the link.
    auto path = link.substr(0, question);
    auto pieces = split_keeping_empty(path, '/');
    if (pieces.front().empty())
        return fail_text(kNxmLinkWithoutDomainText);
    NxmLink parsed;
    parsed.game_domain = std::string(pieces.front());
    // Piece 0 is the domain, so the search starts behind it. For "game/mods/12/files/34" the words
    // at 1 and 3 give mod "12" and file "34"; a word in last place has no value and is passed
    // over.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (pieces[i] == "mods" || pieces[i] == "mod")
            parsed.mod_id = std::string(pieces[i + 1]);
        else if (pieces[i] == "files" || pieces[i] == "file")
            parsed.file_id = std::string(pieces[i + 1]);
    }
    if (question != std::string_view::npos) {
        for (auto piece : split_keeping_empty(link.substr(question + 1), '&')) {
            if (piece.starts_with("key=")) {
                parsed.user_key = std::string(piece.substr(4));
                break;
            }
        }
    }
    return parsed;
}

Result<NxmDeepLink> read_nxm_deep_link(std::string_view link)
{
    auto url = TRY(net::parse_web_url(link));
    NxmDeepLink read;
    read.game_domain = url.host;
    auto const& segments = url.path_segments;
    // The host is not among the segments here, so the search starts at 0. The size test only
    // restates the bound, as `i + 1 < size` already needs two segments.
    for (std::size_t i = 0; i + 1 < segments.size() && segments.size() >= 2; ++i) {
        auto word = ascii_lower(segments[i]);
        if (word == "mod" || word == "mods")
            read.mod_id = segments[i + 1];
        else if (word == "file" || word == "files")
            read.file_id = segments[i + 1];
    }
    for (auto& pair : net::form_urlencoded_pairs(url.query)) {
        if (pair.name == "key")
            read.key = std::move(pair.value);
        else if (pair.name == "expires")
            read.expires = std::move(pair.value);
    }
    return read;
}

std::optional<NexusModPage> parse_nexus_mod_page_url(std::string_view text, std::string_view site_domain)
{
    auto lowered = ascii_lower(trim_text(text));
    auto site = ascii_lower(site_domain);
    if (lowered.empty() || site.empty())
        return std::nullopt;
    auto at = lowered.find(site);
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view rest = lowered;
    rest.remove_prefix(at + site.size());
    // Cuts the rest where the site's domain occurs a second time, so that just the first address
    // in the text is read; then the query or fragment goes.
    rest = rest.substr(0, rest.find(site));
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::vector<std::string_view> pieces;
    for (auto piece : split_keeping_empty(rest, '/'))
        if (!piece.empty())
            pieces.push_back(piece);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i] != "mods")
            continue;
        // The first "mods" decides: it needs a domain before it, other than the word "games", and
        // a number after it. "/skyrim/mods/12" gives "skyrim" and "12", whereas "/games/mods/12"
        // gives nothing.
        if (i == 0 || pieces[i - 1] == "games" || i + 1 >= pieces.size() || !ascii_digits(pieces[i + 1]))
            return std::nullopt;
        return NexusModPage {std::string(pieces[i - 1]), std::string(pieces[i + 1])};
    }
    return std::nullopt;
}

std::string percent_decode_lossy(std::string_view text)
{
    return utf8_lossy(percent_decode(text));
}

}
