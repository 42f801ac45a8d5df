#include "support/archive_fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

namespace korvel::test {

namespace {

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(std::string const& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::uint32_t crc_of(std::string const& bytes, std::size_t at, std::size_t length)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<Bytef const*>(bytes.data() + at), static_cast<uInt>(length)));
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
    std::size_t header = 32 + get_u64(bytes, 12);
    std::size_t size = get_u64(bytes, 20);
    auto coder = bytes.find(std::string("\x03\x01\x01\x05\x5D", 5), header);
    if (coder == std::string::npos)
        throw std::runtime_error("no LZMA coder in an uncompressed 7z header");
    put_u32(bytes, coder + 5, 0x60000000);
    put_u32(bytes, 28, crc_of(bytes, header, size));
    put_u32(bytes, 8, crc_of(bytes, 12, 20));
    put_file_bytes(path, bytes);
}

}
