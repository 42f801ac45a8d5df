#include "base/text/utf8.h"

namespace korvel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when the sequence is
// ill-formed; `subpart` then receives the length of its maximal subpart
// (at least 1), which is what one U+FFFD replaces.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& subpart)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    subpart = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        unsigned char next = byte(at + i);
        // Only the second byte has the narrowed range (overlongs, surrogates, > U+10FFFF).
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
            return 0;
        subpart = i + 1;
    }
    return length;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t subpart = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t subpart = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0) {
            text += kReplacement;
            at += subpart;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

std::string path_to_string(std::filesystem::path const& path)
{
    return utf8_lossy(path.native());
}

}
