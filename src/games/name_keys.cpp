#include "games/name_keys.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/unicode.h"

namespace korvel::games {

namespace {

bool is_alphanumeric(UChar32 c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c < 0xAA)
        return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}

std::string game_name_key(std::string_view text)
{
    std::string key;
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !is_alphanumeric(c))
            continue;
        key += lower_case(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return key;
}

std::vector<std::string> game_name_keys(std::string_view name, std::optional<std::string> const& launcher_hint)
{
    std::vector<std::string> keys;
    auto add = [&](std::string_view text) {
        auto key = game_name_key(text);
        if (!key.empty() && std::ranges::find(keys, key) == keys.end())
            keys.push_back(std::move(key));
    };
    add(name);
    if (launcher_hint)
        add(*launcher_hint);
    return keys;
}

bool name_matches_keys(std::string_view text, std::vector<std::string> const& keys)
{
    auto key = game_name_key(text);
    if (key.empty())
        return false;
    for (auto const& candidate : keys) {
        if (candidate == key)
            return true;
        if (candidate.size() >= 5
            && (key.find(candidate) != std::string::npos || candidate.find(key) != std::string::npos))
            return true;
    }
    return false;
}

}
