#include "support/rar_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

// One stored file's data in one volume: the whole of it, or a piece of a
// file that began in an earlier volume or goes on in the next.
struct Piece {
    RarItem const* item;
    std::string_view data;
    bool continued = false;
    bool goes_on = false;
};

// Where a volume stands in its set; nothing for an archive of one file.
struct Place {
    std::size_t index;
    bool last;
    bool part_names;
};

std::string rar4(std::vector<Piece> const& pieces, std::optional<Place> place)
{
    std::string out("Rar!\x1A\x07\x00", 7);
    std::string main;
    main.push_back('\x73');
    // A volume, named as .partN.rar or not; the first says so.
    put16(main, place ? 0x0001 | (place->part_names ? 0x0010 : 0) | (place->index == 0 ? 0x0100 : 0) : 0);
    put16(main, 13);
    put16(main, 0);
    put32(main, 0);
    out += rar4_block(main);
    for (auto const& piece : pieces) {
        RarItem const& item = *piece.item;
        std::string head;
        head.push_back('\x74');
        // Long block (the data size follows); a directory has all window bits
        // set; a piece continued from the last volume, or going on in the next.
        put16(head, 0x8000 | (item.directory ? 0x00E0 : 0) | (piece.continued ? 0x0001 : 0) | (piece.goes_on ? 0x0002 : 0));
        put16(head, static_cast<std::uint32_t>(32 + item.name.size()));
        put32(head, static_cast<std::uint32_t>(piece.data.size()));
        put32(head, static_cast<std::uint32_t>(item.content.size()));
        // Made on Windows, as RAR 4 archives are, with a backslash between the name's parts.
        head.push_back('\x02');
        // A piece that goes on carries the checksum of its own data, the last the whole file's.
        put32(head, crc32(piece.goes_on ? piece.data : std::string_view(item.content)));
        put32(head, 0x00210000); // 1980-01-01 in DOS time
        head.push_back(20);
        head.push_back('\x30'); // stored
        put16(head, static_cast<std::uint32_t>(item.name.size()));
        put32(head, item.directory ? 0x10 : 0x20);
        for (char c : item.name)
            head.push_back(c == '/' ? '\\' : c);
        out += rar4_block(head);
        out += piece.data;
    }
    std::string end;
    end.push_back('\x7B');
    if (place) {
        // Another volume follows; the volume's number (0-based) is stored.
        put16(end, 0x4000 | (place->last ? 0 : 0x0001) | 0x0008);
        put16(end, 9);
        put16(end, static_cast<std::uint32_t>(place->index));
    } else {
        put16(end, 0x4000);
        put16(end, 7);
    }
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

std::string rar5(std::vector<Piece> const& pieces, std::optional<Place> place)
{
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    std::string main;
    put_vint(main, 1);
    put_vint(main, 0);
    // A volume, with its number (0-based) after the first.
    if (place && place->index > 0) {
        put_vint(main, 0x0001 | 0x0002);
        put_vint(main, place->index);
    } else {
        put_vint(main, place ? 0x0001 : 0);
    }
    out += rar5_block(main);
    for (auto const& piece : pieces) {
        RarItem const& item = *piece.item;
        std::string head;
        put_vint(head, 2);
        // A data area follows; continued from the last volume, going on in the next.
        put_vint(head, 0x0002 | (piece.continued ? 0x0008 : 0) | (piece.goes_on ? 0x0010 : 0));
        put_vint(head, piece.data.size());
        put_vint(head, (item.directory ? 0x0001 : 0) | 0x0004); // directory, CRC-32 present
        put_vint(head, item.content.size());
        put_vint(head, item.directory ? 040755 : 0100644);
        put32(head, crc32(piece.goes_on ? piece.data : std::string_view(item.content)));
        put_vint(head, 0); // stored, no dictionary
        put_vint(head, 1); // made on Unix
        put_vint(head, item.name.size());
        head += item.name;
        out += rar5_block(head);
        out += piece.data;
    }
    std::string end;
    put_vint(end, 5);
    put_vint(end, 0x0004); // as RAR writes it: "skip when unknown"
    put_vint(end, place && !place->last ? 0x0001 : 0); // another volume follows
    out += rar5_block(end);
    return out;
}

std::string build(RarVersion version, std::vector<Piece> const& pieces, std::optional<Place> place)
{
    return version == RarVersion::Rar4 ? rar4(pieces, place) : rar5(pieces, place);
}

}

std::string build_stored_rar(RarVersion version, std::vector<RarItem> const& items)
{
    std::vector<Piece> pieces;
    for (auto const& item : items)
        pieces.push_back({&item, item.content});
    return build(version, pieces, std::nullopt);
}

std::vector<std::string> build_stored_rar_volumes(
    RarVersion version, std::vector<RarItem> const& items, std::size_t volume_bytes, bool part_names)
{
    std::vector<std::vector<Piece>> volumes(1);
    std::size_t room = volume_bytes;
    for (auto const& item : items) {
        std::string_view rest = item.content;
        bool continued = false;
        do {
            if (room == 0 && !rest.empty()) {
                volumes.emplace_back();
                room = volume_bytes;
            }
            std::size_t taken = std::min(room, rest.size());
            volumes.back().push_back({&item, rest.substr(0, taken), continued, taken < rest.size()});
            rest.remove_prefix(taken);
            room -= taken;
            continued = true;
        } while (!rest.empty());
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < volumes.size(); ++i)
        out.push_back(build(version, volumes[i], Place {i, i + 1 == volumes.size(), part_names}));
    return out;
}

}
