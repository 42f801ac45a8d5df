/*
 * Turns the output of a Windows registry query into one proxy address, and strips credentials from
 * an address before it is logged. proxy_from_reg_output cuts the decoded text into lines, checks
 * the enable flag, then picks the server value and passes it through normalize_proxy_url. words_of
 * and split_at return views into their argument, so that text must outlive the result.
 */
#include "platform/system_proxy.h"

#include <vector>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::platform {

namespace {

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t offset = 0;
    std::size_t word_start = std::string_view::npos;
    // A word runs from word_start to the blank that ends it; npos means no word is open.
    // next_code_point moves offset past the character, so `at` keeps where it began.
    while (offset < text.size()) {
        std::size_t const at = offset;
        bool const blank = is_white_space(next_code_point(text, offset));
        if (blank && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!blank && word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

std::vector<std::string_view> split_at(std::string_view text, char separator)
{
    // Empty pieces are kept: "a;;b" gives three, and an empty text gives one.
    std::vector<std::string_view> pieces;
    for (;;) {
        auto const at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::string> per_protocol_value(std::string_view list)
{
    // List order decides, not the protocol: "http=p:80;https=p:443" yields "p:80". Entries such as
    // "ftp=" are passed over.
    for (auto piece : split_at(list, ';')) {
        auto const trimmed = trim_text(piece);
        std::string_view entry(trimmed);
        if (entry.starts_with("https="))
            return trim_text(entry.substr(6));
        if (entry.starts_with("http="))
            return trim_text(entry.substr(5));
    }
    return std::nullopt;
}

}

std::string normalize_proxy_url(std::string_view value)
{
    if (value.starts_with("http://") || value.starts_with("https://") || value.starts_with("socks"))
        return std::string(value);
    return "http://" + std::string(value);
}

std::optional<std::string> proxy_from_reg_output(std::string_view reg_stdout)
{
    auto const text = utf8_lossy(reg_stdout);
    std::vector<std::string_view> lines;
    for (auto line : split_lines(text)) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(without_leading_white_space(line));
    }
    bool enabled = false;
    for (auto line : lines) {
        if (line.starts_with("ProxyEnable") && line.find("0x1") != std::string_view::npos) {
            enabled = true;
            break;
        }
    }
    if (!enabled)
        return std::nullopt;
    std::optional<std::string> word;
    for (auto line : lines) {
        if (!line.starts_with("ProxyServer"))
            continue;
        // 11 is the length of "ProxyServer". From "    REG_SZ    p:80" the words are "REG_SZ" and
        // "p:80", and the last is the value.
        auto const words = words_of(line.substr(11));
        if (!words.empty()) {
            word = trim_text(words.back());
            break;
        }
    }
    if (!word)
        return std::nullopt;
    if (word->find('=') == std::string::npos)
        return normalize_proxy_url(*word);
    auto value = per_protocol_value(*word);
    if (!value)
        return std::nullopt;
    return normalize_proxy_url(*value);
}

std::string proxy_for_log(std::string_view proxy)
{
    auto const scheme_end = proxy.find("://");
    std::size_t const authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto const authority_end = proxy.find_first_of("/?#", authority_start);
    // With no "/", "?" or "#" the end is npos, and the oversized count makes substr take the rest.
    auto const authority = proxy.substr(authority_start, authority_end - authority_start);
    auto const at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(proxy);
    std::string text(proxy.substr(0, authority_start));
    text += authority.substr(at + 1);
    if (authority_end != std::string_view::npos)
        text += proxy.substr(authority_end);
    return text;
}

}
