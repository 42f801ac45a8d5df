/*
 * Draws bytes from OpenSSL's random generator and spells them in hex, two characters per byte: 16
 * bytes give a 32-character token.
 */
#include "base/crypto/random.h"

#include <vector>

#include <openssl/rand.h>

#include "base/crypto/digest.h"

namespace korvel::crypto {

std::optional<std::string> random_hex_token(std::size_t byte_count)
{
    std::vector<unsigned char> bytes(byte_count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    return hex_encode_lower(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

}
