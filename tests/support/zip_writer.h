#pragma once

// ZIP archives written byte by byte: entries compressed with zstd (method 93)
// or xz (method 95), which nothing on Debian writes into a ZIP, and central
// directories whose sizes disagree with the local headers.

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

enum class ZipMethod : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    // Written as a deflate stream, which reads the same as Deflate64 when it
    // holds no match of 258 bytes (the one length the two code differently).
    Deflate64 = 9,
    Zstd = 93,
    Xz = 95,
};

struct ZipWriterItem {
    std::string name;
    std::string content;
};

struct ZipWriterOptions {
    ZipMethod method = ZipMethod::Deflate;
    // Added to every entry's sizes in the central directory only (written
    // through a Zip64 field when they pass 32 bits); the local headers keep
    // the true ones.
    std::uint64_t central_size_extra = 0;
    std::uint64_t central_packed_extra = 0;
};

std::string build_zip(std::vector<ZipWriterItem> const& items, ZipWriterOptions const& options);

}
