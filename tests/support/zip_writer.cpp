/*
 * Builds a ZIP archive in memory. Each item is compressed and appended behind its local header,
 * while its central directory record is collected in a second string; that string and the end
 * record follow the last item. Numbers go through put, and the options can make the central sizes
 * differ from the true ones in the local headers.
 */
#include "support/zip_writer.h"

#include <algorithm>
#include <stdexcept>

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace korvel::test {

namespace {

// This value in a 32-bit size field sends the reader to the Zip64 field, so a size equal to it has
// to go there as well.
constexpr std::uint64_t kNoZip64 = 0xFFFFFFFFu;

// Writes the lowest byte first, as ZIP wants it: 0x04034B50 in 4 bytes becomes 50 4B 03 04. Higher
// bytes beyond the given width are dropped.
void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string deflated(std::string const& content)
{
    z_stream stream {};
    // Negative window bits give a bare deflate stream without the zlib header and checksum, which
    // is the form a ZIP entry holds.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound leaves room to compress everything in one call, so any status but Z_STREAM_END is
    // an error.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string zstd_frame(std::string const& content)
{
    std::string out(ZSTD_compressBound(content.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(size) != 0)
        throw std::runtime_error("ZSTD_compress failed");
    out.resize(size);
    return out;
}

std::string xz_stream(std::string const& content)
{
    std::string out(lzma_stream_buffer_bound(content.size()), '\0');
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<std::uint8_t const*>(content.data()),
            content.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size())
        != LZMA_OK)
        throw std::runtime_error("lzma_easy_buffer_encode failed");
    out.resize(size);
    return out;
}

std::string packed(std::string const& content, ZipMethod method)
{
    switch (method) {
    case ZipMethod::Stored:
        return content;
    case ZipMethod::Deflate:
    case ZipMethod::Deflate64:
        return deflated(content);
    case ZipMethod::Zstd:
        return zstd_frame(content);
    case ZipMethod::Xz:
        return xz_stream(content);
    }
    // Reached only by a number cast to the enum that matches none of its values.
    throw std::runtime_error("unknown method");
}

}

std::string build_zip(std::vector<ZipWriterItem> const& items, ZipWriterOptions const& options)
{
    auto const method = static_cast<std::uint16_t>(options.method);
    // 6.3: the version that names methods 93 and 95, and Zip64.
    std::uint16_t const version = 63;
    std::string out;
    std::string central;
    for (auto const& item : items) {
        std::string data = packed(item.content, options.method);
        // Taken over the unpacked bytes, which is what a reader checks after unpacking.
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<Bytef const*>(item.content.data()), static_cast<uInt>(item.content.size())));
        // Read before the header is appended, as the central record has to point at the header's
        // first byte.
        std::uint64_t const offset = out.size();
        put(out, 0x04034B50, 4);
        put(out, version, 2);
        put(out, 0x0800, 2); // names in UTF-8
        put(out, method, 2);
        put(out, 0, 2);
        put(out, 0x0021, 2); // 1980-01-01
        put(out, crc, 4);
        put(out, data.size(), 4);
        put(out, item.content.size(), 4);
        put(out, item.name.size(), 2);
        put(out, 0, 2);
        out += item.name;
        out += data;

        // With 5 bytes of content and an extra of 0x100000000 the size is 0x100000005: the 32-bit
        // field then gets 0xFFFFFFFF and the Zip64 field the full number.
        std::uint64_t const size = item.content.size() + options.central_size_extra;
        std::uint64_t const packed_size = data.size() + options.central_packed_extra;
        // The Zip64 field holds, in this order, the sizes that do not fit.
        std::string zip64;
        if (size >= kNoZip64)
            put(zip64, size, 8);
        if (packed_size >= kNoZip64)
            put(zip64, packed_size, 8);
        std::string extra;
        if (!zip64.empty()) {
            // The id and the length of the data come first; the length is 8 with one size in the
            // field and 16 with both.
            put(extra, 0x0001, 2);
            put(extra, zip64.size(), 2);
            extra += zip64;
        }
        put(central, 0x02014B50, 4);
        put(central, version, 2);
        put(central, version, 2);
        put(central, 0x0800, 2);
        put(central, method, 2);
        put(central, 0, 2);
        put(central, 0x0021, 2);
        put(central, crc, 4);
        // Gives the marker value exactly when the size was put into the Zip64 field above, since
        // both compare with the same constant.
        put(central, std::min(packed_size, kNoZip64), 4);
        put(central, std::min(size, kNoZip64), 4);
        put(central, item.name.size(), 2);
        put(central, extra.size(), 2);
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        put(central, 0, 4); // external attributes
        put(central, offset, 4);
        central += item.name;
        central += extra;
    }
    // Until now `out` holds only the local entries, so its length is where the directory starts.
    std::uint64_t const central_at = out.size();
    out += central;
    put(out, 0x06054B50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    // The count on this disk and the count in total, equal because the archive is in one piece.
    put(out, items.size(), 2);
    put(out, items.size(), 2);
    put(out, central.size(), 4);
    put(out, central_at, 4);
    put(out, 0, 2);
    return out;
}

}
