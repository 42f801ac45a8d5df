#pragma once

// SHA-256 and HMAC-SHA256 (the request signature of the translation client).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::storage {

std::string hex_encode_lower(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

}
