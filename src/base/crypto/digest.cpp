/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL. Bytes in memory go through one call, while
 * files and piecewise data feed an EVP context that is set up, updated block by block and
 * finalised once. The hex variants pass the raw digest to hex_encode_lower.
 */
#include "base/crypto/digest.h"

#include <cerrno>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace korvel::crypto {

std::string sha256(std::string_view bytes)
{
    // The buffer fits OpenSSL's largest digest; `length` says how much of it SHA-256 filled.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest only fails when memory runs out; an empty digest then shows it.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<char const*>(digest), length);
}

std::string sha256_hex(std::string_view bytes)
{
    return hex_encode_lower(sha256(bytes));
}

Result<std::string> file_sha256_hex(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail_text(os_error_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::array<char, 65536> block {};
    // The last read usually comes up short and sets the end and fail bits but not the bad bit, so
    // its gcount() bytes are still hashed before the loop ends. An empty file adds zero bytes and
    // gets the digest of empty input.
    while (in) {
        in.read(block.data(), block.size());
        if (in.bad())
            return fail_text(os_error_text(errno));
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
    return hex_encode_lower(std::string_view(reinterpret_cast<char const*>(digest.data()), size));
}

struct Sha256Stream::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx {EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream()
    : m_state(std::make_unique<State>())
{
    EVP_DigestInit_ex(m_state->ctx.get(), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() = default;

// Where the pieces are cut does not matter: "ab" then "c" hashes like "abc".
void Sha256Stream::update(std::string_view bytes)
{
    EVP_DigestUpdate(m_state->ctx.get(), bytes.data(), bytes.size());
}

// Finalising uses up the context, which is not set up again, so call this once and after the last
// update().
std::string Sha256Stream::finish_hex()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_state->ctx.get(), digest.data(), &size);
    return hex_encode_lower(std::string_view(reinterpret_cast<char const*>(digest.data()), size));
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message)
{
    std::array<std::uint8_t, 32> mac {};
    unsigned int length = 0;
    // OpenSSL applies RFC 2104's rule for keys longer than the block itself.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<unsigned char const*>(message.data()),
        message.size(), mac.data(), &length);
    return mac;
}

}
