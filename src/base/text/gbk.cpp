/*
 * Turns bytes of unknown encoding into UTF-8 by trying one reading after another: valid UTF-8 is
 * kept, then GBK is tried, then CP437 for names only, and utf8_lossy takes what is left. An empty
 * optional from a convert function moves the caller on to the next reading.
 */
#include "base/text/gbk.h"

#include <cerrno>
#include <optional>

#include <iconv.h>

#include "base/text/utf8.h"

namespace korvel {
namespace {

std::optional<std::string> convert_with(iconv_t converter, std::string_view bytes);

// CP936 is GBK as Windows has it (0x80 is the euro sign); glibc knows both names.
std::optional<std::string> convert_from_gbk(std::string_view bytes)
{
    iconv_t converter = iconv_open("UTF-8", "CP936");
    if (converter == reinterpret_cast<iconv_t>(-1))
        converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    return convert_with(converter, bytes);
}

std::optional<std::string> convert_from_cp437(std::string_view bytes)
{
    iconv_t converter = iconv_open("UTF-8", "IBM437");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    return convert_with(converter, bytes);
}

// Takes the converter and closes it.
std::optional<std::string> convert_with(iconv_t converter, std::string_view bytes)
{
    // Only a first guess, since E2BIG doubles it; the 16 keeps the size above zero.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    bool ok = true;
    while (in_left > 0) {
        // Computed anew each round, because resize may have moved the buffer.
        char* out_ptr = out.data() + written;
        std::size_t out_left = out.size() - written;
        std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
        // Taken before the error check, as a call that fails with E2BIG may already have written
        // output. iconv has moved in_ptr past what it converted, so the next round resumes there.
        written = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: not GBK, or cut in the middle of a character.
        ok = false;
        break;
    }
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    out.resize(written);
    return out;
}

}

std::string decode_text_utf8_or_gbk(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    if (auto text = convert_from_gbk(bytes))
        return *std::move(text);
    return utf8_lossy(bytes);
}

std::string decode_name_utf8_gbk_or_cp437(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    if (auto text = convert_from_gbk(bytes))
        return *std::move(text);
    // CP437 gives every byte value a character, so it must come after GBK, which can reject bytes.
    if (auto text = convert_from_cp437(bytes))
        return *std::move(text);
    return utf8_lossy(bytes);
}

}
