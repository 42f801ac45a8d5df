#pragma once

// Hostile archives made from honest ones: a ZIP entry whose CRC-32 is wrong,
// and a 7z whose coder asks for a dictionary of 1.5 GiB; and a 7z whose one
// file is compressed with zstd, which no tool here writes or reads.

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvel::test {

std::string file_bytes(std::filesystem::path const& path);
void put_file_bytes(std::filesystem::path const& path, std::string const& bytes);

// The CRC-32 of the ZIP entry whose local header follows the first
// occurrence of `after` (its predecessor's content) is set to `crc`, in the
// local header and in the last central entry (so: of the last entry).
void break_last_zip_crc(std::filesystem::path const& path, std::string const& after, std::uint32_t crc = 0xDEADBEEF);

// A 7z written by 7zz with an uncompressed header and an LZMA dictionary of
// 64 KiB gets one of 1.5 GiB, its checksums made right again.
void ask_for_huge_dictionary(std::filesystem::path const& path);

// A 7z of one file whose folder's coder is zstd (method 04 F7 11 01, as the
// zstd builds of 7-Zip write it), its header plain; `name` is ASCII.
std::string zstd_7z(std::string const& name, std::string const& content);

}
