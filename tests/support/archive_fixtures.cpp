/*
 * Makes awkward ZIP and 7z archives by handling their bytes directly. The two editing functions
 * load a whole file, find a record by its signature, overwrite fixed-width little-endian fields
 * without moving anything, and write the file back; zstd_7z assembles its archive in memory
 * instead. The 7z checksums nest, the start header holding the CRC of the end header and being
 * covered by a CRC itself, so the inner one must be computed first.
 */
#include "support/archive_fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

namespace korvel::test {

namespace {

// Overwrites four bytes in place, lowest first. The caller must make sure that `at + 4` lies
// within the string, as the index is not checked.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(std::string const& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    // Runs from the highest byte down, as the lowest is stored first. Without the unsigned cast a
    // byte above 0x7F could be sign-extended and flood the upper bits.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::uint32_t crc_of(std::string const& bytes, std::size_t at, std::size_t length)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<Bytef const*>(bytes.data() + at), static_cast<uInt>(length)));
}

// A 7z number: the first byte's leading ones say how many bytes follow.
void put_number(std::string& out, std::uint64_t value)
{
    unsigned char first = 0;
    unsigned char mask = 0x80;
    int i = 0;
    // Each extra byte costs the first byte one value bit. 100 fits in seven bits and is written as
    // 64; 300 needs one more byte, so the first is 0x80 | (300 >> 8) = 81 and 2C follows. From
    // 2^56 on the loop runs out, leaving FF and eight whole bytes.
    for (; i < 8; ++i) {
        if (value < (std::uint64_t {1} << (7 * (i + 1)))) {
            first |= static_cast<unsigned char>(value >> (8 * i));
            break;
        }
        first |= mask;
        mask >>= 1;
    }
    out.push_back(static_cast<char>(first));
    for (; i > 0; --i) {
        out.push_back(static_cast<char>(value & 0xFF));
        value >>= 8;
    }
}

void append_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_u64(std::string& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}

std::string file_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put_file_bytes(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void break_last_zip_crc(std::filesystem::path const& path, std::string const& after, std::uint32_t crc)
{
    std::string bytes = file_bytes(path);
    // Searching from `after` skips the headers before it. If `after` is absent the inner search
    // gives npos, the outer one then finds nothing, and the check below throws.
    auto local = bytes.find(std::string("PK\x03\x04", 4), bytes.find(after));
    auto central = bytes.rfind(std::string("PK\x01\x02", 4));
    if (local == std::string::npos || central == std::string::npos)
        throw std::runtime_error("not a ZIP of the expected shape");
    put_u32(bytes, local + 14, crc);
    put_u32(bytes, central + 16, crc);
    put_file_bytes(path, bytes);
}

void ask_for_huge_dictionary(std::filesystem::path const& path)
{
    std::string bytes = file_bytes(path);
    // Offsets in the start header count from its end, at byte 32.
    std::size_t header = 32 + get_u64(bytes, 12);
    std::size_t size = get_u64(bytes, 20);
    auto coder = bytes.find(std::string("\x03\x01\x01\x05\x5D", 5), header);
    if (coder == std::string::npos)
        throw std::runtime_error("no LZMA coder in an uncompressed 7z header");
    // The dictionary size follows the five matched bytes; 0x60000000 is 1.5 GiB.
    put_u32(bytes, coder + 5, 0x60000000);
    // This CRC lies at 28, inside the bytes 12 to 31 that the next one covers, so swapping the two
    // lines would leave the outer checksum stale.
    put_u32(bytes, 28, crc_of(bytes, header, size));
    put_u32(bytes, 8, crc_of(bytes, 12, 20));
    put_file_bytes(path, bytes);
}

std::string zstd_7z(std::string const& name, std::string const& content)
{
    // The buffer starts at the worst-case size and is then cut to what the compressor wrote.
    std::string packed(ZSTD_compressBound(content.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3));
    std::string header;
    header += '\x01'; // header
    header += '\x04'; // main streams
    header += '\x06'; // pack info: at 0, one stream
    put_number(header, 0);
    put_number(header, 1);
    header += '\x09';
    put_number(header, packed.size());
    header += '\x00';
    header += '\x07'; // coders: one folder of one simple coder
    header += '\x0B';
    put_number(header, 1);
    header += '\x00';
    put_number(header, 1);
    // The first byte gives the length of the method id, four, and the id follows.
    header += std::string("\x04\x04\xF7\x11\x01", 5);
    header += '\x0C';
    put_number(header, content.size());
    header += '\x0A';
    header += '\x01';
    append_u32(header, crc_of(content, 0, content.size()));
    header += '\x00';
    header += '\x00'; // end of the streams
    header += '\x05'; // files: one, named
    put_number(header, 1);
    std::string names;
    // This zero says that the names follow inline; it counts towards the size written below.
    names += '\x00';
    // Names are UTF-16LE, so an ASCII character takes a zero high byte and the end is two zeros.
    for (unsigned char c : name) {
        names.push_back(static_cast<char>(c));
        names.push_back('\0');
    }
    names += std::string(2, '\0');
    header += '\x11';
    put_number(header, names.size());
    header += names;
    header += '\x00';
    header += '\x00'; // end of the header

    std::string start;
    append_u64(start, packed.size());
    append_u64(start, header.size());
    append_u32(start, crc_of(header, 0, header.size()));
    // The length is given because the signature holds a zero byte, which would otherwise cut the
    // string short.
    std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    append_u32(out, crc_of(start, 0, start.size()));
    return out + start + packed + header;
}

}
