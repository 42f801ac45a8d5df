#pragma once

// The first bytes of real media files, for fixtures that must pass a check by
// content: each is the kind's signature followed by `tail`.

#include <string>
#include <string_view>

namespace korvel::test {

inline std::string png_bytes(std::string_view tail = "pixels")
{
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(tail);
}

inline std::string jpeg_bytes(std::string_view tail = "pixels")
{
    return std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(tail);
}

inline std::string mp4_bytes(std::string_view tail = "frames")
{
    return std::string("\0\0\0\x18"
                       "ftypisom\0\0\x02\0isomiso2",
               24)
        + std::string(tail);
}

inline std::string webm_bytes(std::string_view tail = "frames")
{
    return std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm", 16) + std::string(tail);
}

inline std::string mp3_bytes(std::string_view tail = "samples")
{
    return std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(tail);
}

}
