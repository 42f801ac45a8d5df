/*
 * Tests, repairs, decodes and splits UTF-8 text held as raw bytes. One scanner, sequence_length,
 * decides what is well formed: the validity test stops at its first refusal, while the lossy
 * conversion writes one U+FFFD for it and goes on. Decoding a single character uses ICU's macro
 * instead. Nothing is remembered between calls.
 */
#include "base/text/utf8.h"

#include <cstdint>
#include <cstring>

#include <unicode/utf8.h>

namespace korvel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when the sequence is
// ill-formed; `subpart` then receives the length of its maximal subpart
// (at least 1), which is what one U+FFFD replaces.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& subpart)
{
    // Where char is signed, a byte from 0x80 up would be negative without this cast and pass the
    // ASCII test below.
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
        // Lone continuation bytes, C0, C1 and F5 to FF cannot start a sequence; subpart stays 1,
        // so just this byte is replaced.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        unsigned char next = byte(at + i);
        // Only the second byte has the narrowed range (overlongs, surrogates, > U+10FFFF).
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
            return 0;
        // For E2 82 41 this reaches 2 before 41 is refused: one U+FFFD stands for E2 82, and 41 is
        // read again as "A".
        subpart = i + 1;
    }
    return length;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t subpart = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        // Plain ASCII eight bytes at a time: most texts are paths and names.
        if (at + 8 <= bytes.size()) {
            constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
            std::uint64_t word = 0;
            // Copying the bytes avoids a misaligned read. The mask tests the top bit of all eight,
            // so byte order does not matter.
            std::memcpy(&word, bytes.data() + at, 8);
            if ((word & kHighs) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

Result<void> require_utf8(std::string_view bytes)
{
    if (!is_valid_utf8(bytes))
        return fail_text("stream did not contain valid UTF-8");
    return {};
}

std::string utf8_lossy(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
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

char32_t next_code_point(std::string_view text, std::size_t& offset)
{
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    int32_t index = static_cast<int32_t>(offset);
    int32_t length = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    // The macro reads a byte before it looks at the length, so offset must be below the text's
    // size.
    U8_NEXT(bytes, index, length, c);
    offset = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The test includes the size itself: "a\r\nb\n" gives "a", "b" and "", and an empty text gives
    // one empty line. The views point into the caller's text.
    while (start <= text.size()) {
        auto feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
    return lines;
}

}
