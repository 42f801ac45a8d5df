#pragma once

// SHA-256 of texts and files, and HMAC-SHA256 (the request signature of the
// translation client).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::crypto {

std::string hex_encode_lower(std::string_view bytes);

// The 32 digest bytes.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The file read in blocks, so a large file never sits in memory whole.
Result<std::string> file_sha256_hex(std::filesystem::path const& path);

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

}
