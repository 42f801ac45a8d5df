/*
 * Turns bytes into padded Base64 and reads it back in one of two forms. decode_base64 picks the
 * strict or the lenient decoder, and both look characters up through symbol_value, which takes the
 * form into account. The strict one works in groups of four and names the symbol and offset that
 * broke it; the lenient one runs a bit buffer over the characters.
 */
#include "base/crypto/base64.h"

#include <algorithm>
#include <cstdint>

namespace korvel::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c, Base64Form form)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || (form == Base64Form::Forgiving && c == '-'))
        return 62;
    if (c == '/' || (form == Base64Form::Forgiving && c == '_'))
        return 63;
    return -1;
}

Result<std::string> decode_canonical(std::string_view text)
{
    if (text.size() % 4 != 0)
        return fail_text("Invalid input length.");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // An equals sign is padding only in the last two places of the last group, and in the
            // third place only when another follows; elsewhere it goes on to symbol_value, which
            // refuses it.
            if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                ++padding;
                group <<= 6;
                continue;
            }
            int v = symbol_value(c, Base64Form::Canonical);
            if (v < 0 || padding > 0)
                return fail("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), i + j);
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // The bits under the padding must be zero, so that each byte string has one accepted
        // spelling: "TQ==" gives 0x4D0000 and decodes to "M", while "TR==" gives 0x4D1000 and is
        // refused at the R.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return fail("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 3 - padding]),
                i + 3 - padding);
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

Result<std::string> decode_forgiving(std::string_view text)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = symbol_value(c, Base64Form::Forgiving);
        if (v < 0 || padding)
            return fail_text("not base64");
        // Old bits may shift out at the top, since at most 12 are still pending here.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Bits short of a whole byte are dropped: "TQ" holds 12 bits, gives "M" and loses four.
    return out;
}

}

std::string encode_base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t const count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // A group of n input bytes fills n + 1 symbols: "M" becomes 0x4D0000, then T, Q and two
        // equals signs.
        for (std::size_t j = 0; j < 4; ++j)
            out.push_back(j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return out;
}

Result<std::string> decode_base64(std::string_view text, Base64Form form)
{
    return form == Base64Form::Canonical ? decode_canonical(text) : decode_forgiving(text);
}

}
