#include "support/rar_writer.h"

#include <array>
#include <cstdint>

namespace korvel::test {

namespace {

std::uint32_t crc32(std::string_view bytes)
{
    static auto const table = [] {
        std::array<std::uint32_t, 256> values {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[i] = c;
        }
        return values;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put_vint(std::string& out, std::uint64_t value)
{
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

// A RAR 4 block: CRC16 (the low half of the CRC-32) of everything after it.
std::string rar4_block(std::string const& after_crc)
{
    std::string block;
    put16(block, crc32(after_crc) & 0xFFFF);
    return block + after_crc;
}

std::string rar4(std::vector<RarItem> const& items)
{
    std::string out("Rar!\x1A\x07\x00", 7);
    std::string main;
    main.push_back('\x73');
    put16(main, 0);
    put16(main, 13);
    put16(main, 0);
    put32(main, 0);
    out += rar4_block(main);
    for (auto const& item : items) {
        std::string head;
        head.push_back('\x74');
        // Long block (the data size follows); a directory has all window bits set.
        put16(head, 0x8000 | (item.directory ? 0x00E0 : 0));
        put16(head, static_cast<std::uint32_t>(32 + item.name.size()));
        put32(head, static_cast<std::uint32_t>(item.content.size()));
        put32(head, static_cast<std::uint32_t>(item.content.size()));
        // Made on Windows, as RAR 4 archives are, with a backslash between the name's parts.
        head.push_back('\x02');
        put32(head, crc32(item.content));
        put32(head, 0x00210000); // 1980-01-01 in DOS time
        head.push_back(20);
        head.push_back('\x30'); // stored
        put16(head, static_cast<std::uint32_t>(item.name.size()));
        put32(head, item.directory ? 0x10 : 0x20);
        for (char c : item.name)
            head.push_back(c == '/' ? '\\' : c);
        out += rar4_block(head) + item.content;
    }
    std::string end;
    end.push_back('\x7B');
    put16(end, 0x4000);
    put16(end, 7);
    out += rar4_block(end);
    return out;
}

// A RAR 5 block: CRC-32 of the size field and what follows, then the size of
// what follows the size field.
std::string rar5_block(std::string const& body)
{
    std::string sized;
    put_vint(sized, body.size());
    sized += body;
    std::string block;
    put32(block, crc32(sized));
    return block + sized;
}

std::string rar5(std::vector<RarItem> const& items)
{
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    std::string main;
    put_vint(main, 1);
    put_vint(main, 0);
    put_vint(main, 0);
    out += rar5_block(main);
    for (auto const& item : items) {
        std::string head;
        put_vint(head, 2);
        put_vint(head, 0x0002); // a data area follows
        put_vint(head, item.content.size());
        put_vint(head, (item.directory ? 0x0001 : 0) | 0x0004); // directory, CRC-32 present
        put_vint(head, item.content.size());
        put_vint(head, item.directory ? 040755 : 0100644);
        put32(head, crc32(item.content));
        put_vint(head, 0); // stored, no dictionary
        put_vint(head, 1); // made on Unix
        put_vint(head, item.name.size());
        head += item.name;
        out += rar5_block(head) + item.content;
    }
    std::string end;
    put_vint(end, 5);
    put_vint(end, 0);
    put_vint(end, 0);
    out += rar5_block(end);
    return out;
}

}

std::string build_stored_rar(RarVersion version, std::vector<RarItem> const& items)
{
    return version == RarVersion::Rar4 ? rar4(items) : rar5(items);
}

}
