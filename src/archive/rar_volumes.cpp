#include "archive/rar_volumes.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <zlib.h>

#include "archive/texts.h"
#include "platform/plain_files.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRar4Signature {"Rar!\x1A\x07\x00", 7};
constexpr std::string_view kRar5Signature {"Rar!\x1A\x07\x01\x00", 8};
constexpr std::size_t kHeadBytes = 64;
// RAR4 main header flags; RAR5 archive flags.
constexpr unsigned kRar4Volume = 0x0001;
constexpr unsigned kRar4FirstVolume = 0x0100;
constexpr std::uint64_t kRar5Volume = 0x0001;
constexpr std::uint64_t kRar5VolumeNumber = 0x0002;
// RAR4 block types and block flags.
constexpr unsigned char kRar4MainBlock = 0x73;
constexpr unsigned char kRar4FileBlock = 0x74;
constexpr unsigned char kRar4SubBlock = 0x7A;
constexpr unsigned char kRar4EndBlock = 0x7B;
constexpr std::size_t kRar4BlockHead = 7;
constexpr unsigned kRar4EncryptedHeaders = 0x0080;
constexpr unsigned kRar4SplitAfter = 0x0002;
constexpr unsigned kRar4LargeFile = 0x0100;
constexpr unsigned kRar4LongBlock = 0x8000;
constexpr unsigned kRar4NextVolume = 0x0001;

struct Volume {
    bool part_of_set = false;
    bool first = false;
    // 1-based, when the header says it.
    std::optional<std::uint64_t> number;
    bool rar5 = false;
};

std::string read_span(fs::path const& path, std::optional<std::size_t> tail, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    if (tail) {
        in.seekg(0, std::ios::end);
        auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
        in.seekg(static_cast<std::streamoff>(size > *tail ? size - *tail : 0));
    }
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::optional<std::uint64_t> read_vint(std::string_view bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// Archivers older than RAR 3 do not flag the first volume; its name tells it.
bool looks_like_first_volume(std::string const& name)
{
    static std::regex const later(R"(\.part0*([2-9]|[1-9]\d+)\.rar$)", std::regex::icase);
    static std::regex const plain(R"(\.rar$)", std::regex::icase);
    return std::regex_search(name, plain) && !std::regex_search(name, later);
}

std::optional<Volume> read_volume(fs::path const& path)
{
    std::string head = read_span(path, std::nullopt, kHeadBytes);
    Volume volume;
    if (head.starts_with(kRar5Signature)) {
        volume.rar5 = true;
        std::size_t at = kRar5Signature.size() + 4;
        auto size = read_vint(head, at);
        auto type = read_vint(head, at);
        auto flags = read_vint(head, at);
        if (!size || !type || !flags || *type != 1)
            return std::nullopt;
        if ((*flags & 0x0001) != 0 && !read_vint(head, at))
            return std::nullopt;
        auto archive_flags = read_vint(head, at);
        if (!archive_flags)
            return std::nullopt;
        volume.part_of_set = (*archive_flags & kRar5Volume) != 0;
        if ((*archive_flags & kRar5VolumeNumber) != 0) {
            auto number = read_vint(head, at);
            if (!number)
                return std::nullopt;
            volume.number = *number + 1;
        }
        volume.first = volume.part_of_set && !volume.number;
        return volume;
    }
    if (head.starts_with(kRar4Signature) && head.size() >= kRar4Signature.size() + 5) {
        std::size_t at = kRar4Signature.size();
        if (static_cast<unsigned char>(head[at + 2]) != 0x73)
            return std::nullopt;
        unsigned flags = static_cast<unsigned char>(head[at + 3]) | (static_cast<unsigned char>(head[at + 4]) << 8);
        volume.part_of_set = (flags & kRar4Volume) != 0;
        volume.first = (flags & kRar4FirstVolume) != 0 || looks_like_first_volume(path.filename().string());
        return volume;
    }
    return std::nullopt;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether a RAR5 volume's end header says that another volume follows. The
// header (CRC-32, size, type 5, flags, end flags) is the volume's last, though
// zeros may pad the volume after it, and RAR writes its flags as 0x0004
// ("skip when unknown"), not 0.
std::optional<bool> rar5_more_follow(fs::path const& path)
{
    constexpr std::size_t kTail = 64;
    std::string tail = read_span(path, kTail, kTail);
    std::size_t used = tail.find_last_not_of('\0');
    if (used == std::string::npos)
        return std::nullopt;
    // The end flags may be 0 themselves: every start from the last non-zero
    // byte backwards is tried, the first whose header fits and checks wins.
    if (tail.size() < 8)
        return std::nullopt;
    for (std::size_t start = std::min(used, tail.size() - 8);; --start) {
        std::size_t at = start + 4;
        auto size = read_vint(tail, at);
        std::size_t const body = at;
        if (size && *size >= 3 && *size <= kTail && body + *size <= tail.size() && body + *size > used) {
            std::string_view const header(tail.data() + start + 4, body - start - 4 + *size);
            auto type = read_vint(tail, at);
            auto flags = read_vint(tail, at);
            bool fits = type && *type == 5 && flags && (*flags & 0x0003) == 0;
            auto end_flags = fits ? read_vint(tail, at) : std::nullopt;
            if (end_flags && at <= body + *size) {
                auto stored = little_endian(tail, start, 4);
                if (stored == crc32(0, reinterpret_cast<Bytef const*>(header.data()), static_cast<uInt>(header.size())))
                    return (*end_flags & 0x01) != 0;
            }
        }
        if (start == 0 || used - start > 16)
            return std::nullopt;
    }
}

// Whether a RAR4 volume says that another follows: its end block tells, and
// a volume without one by its last file, whose data goes on past it. The
// block heads are walked, the data between them skipped; nothing when the
// heads are encrypted or broken.
std::optional<bool> rar4_more_follow(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::uint64_t at = kRar4Signature.size();
    std::optional<bool> last_file_goes_on;
    // A file head holds the upper half of its data size at byte 32.
    std::array<char, 36> buffer {};
    for (;;) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
        if (got == 0)
            return last_file_goes_on;
        std::string_view head(buffer.data(), got);
        if (got < kRar4BlockHead)
            return std::nullopt;
        auto type = static_cast<unsigned char>(head[2]);
        unsigned flags = little_endian(head, 3, 2);
        std::uint64_t size = little_endian(head, 5, 2);
        if (size < kRar4BlockHead)
            return std::nullopt;
        if (type == kRar4MainBlock && (flags & kRar4EncryptedHeaders) != 0)
            return std::nullopt;
        if (type == kRar4EndBlock)
            return (flags & kRar4NextVolume) != 0;
        if ((flags & kRar4LongBlock) != 0) {
            if (got < kRar4BlockHead + 4)
                return std::nullopt;
            size += little_endian(head, kRar4BlockHead, 4);
        }
        if ((type == kRar4FileBlock || type == kRar4SubBlock) && (flags & kRar4LargeFile) != 0) {
            if (got < buffer.size())
                return std::nullopt;
            size += std::uint64_t {little_endian(head, 32, 4)} << 32;
        }
        if (type == kRar4FileBlock)
            last_file_goes_on = (flags & kRar4SplitAfter) != 0;
        at += size;
    }
}

// The name of volume `number` (1-based) of the set `first` begins.
std::optional<fs::path> volume_name(fs::path const& first, std::uint64_t number)
{
    std::string name = first.filename().string();
    static std::regex const part(R"(^(.*\.part)(\d+)(\.rar)$)", std::regex::icase);
    std::smatch match;
    if (std::regex_match(name, match, part)) {
        std::string digits = fmt::format("{:0{}}", number, match[2].length());
        return first.parent_path() / (match[1].str() + digits + match[3].str());
    }
    if (name.size() > 4 && (name.ends_with(".rar") || name.ends_with(".RAR"))) {
        if (number == 1)
            return first;
        // The older naming: X.rar, X.r00, X.r01, ...
        std::string stem = name.substr(0, name.size() - 4);
        char r = name[name.size() - 3] == 'R' ? 'R' : 'r';
        return first.parent_path() / fmt::format("{}.{}{:02}", stem, r, number - 2);
    }
    return std::nullopt;
}

}

Result<std::vector<fs::path>> rar_volume_set(fs::path const& archive)
{
    std::vector<fs::path> volumes {archive};
    auto volume = read_volume(archive);
    if (!volume || !volume->part_of_set)
        return volumes;
    if (!volume->first) {
        if (volume->number)
            return fail("这是分卷压缩包的第 {} 卷，请从第一卷导入。", *volume->number);
        return fail_text("这是分卷压缩包中的一卷，请从第一卷导入。");
    }
    // Each volume says whether another follows, which must lie beside the first.
    for (std::uint64_t number = 2;; ++number) {
        fs::path const& current = volumes.back();
        auto more = volume->rar5 ? rar5_more_follow(current) : rar4_more_follow(current);
        if (more && !*more)
            return volumes;
        auto next = volume_name(archive, number);
        if (!next)
            return volumes;
        auto status = platform::file_status(*next);
        if (!status || !status->regular()) {
            // A volume that does not say (its heads are encrypted) ends the
            // set where the names end, though a RAR4 first volume flagged as
            // one of a set has a second.
            if (!more && (volume->rar5 || number > 2))
                return volumes;
            return fail("分卷压缩包缺少分卷：{}", one_line(next->filename().string()));
        }
        volumes.push_back(*next);
    }
}

}
