#pragma once

// ASCII-only case folding: names, extensions and keywords compare this way
// (only A-Z and a-z fold; every other byte is compared as it is).

#include <algorithm>
#include <string>
#include <string_view>

namespace korvel {

inline char ascii_lower_char(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char ascii_upper_char(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower_char);
    return out;
}

inline std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_upper_char);
    return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
        return ascii_lower_char(x) == ascii_lower_char(y);
    });
}

// Only "0"-"9", "A"-"Z" and "a"-"z", in their order.
inline std::string keep_ascii_alnum(std::string_view text)
{
    std::string kept;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            kept.push_back(c);
    }
    return kept;
}

}
