#pragma once

// SHA-256 of texts and files, and HMAC-SHA256 (the request signature of the
// translation client).

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text/escapes.h"

namespace korvel::crypto {

using korvel::hex_encode_lower;

// The 32 digest bytes.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The file read in blocks, so a large file never sits in memory whole.
Result<std::string> file_sha256_hex(std::filesystem::path const& path);

// A digest of bytes handed over in pieces, for data that passes once (a copy
// that hashes what it writes).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(Sha256Stream const&) = delete;
    Sha256Stream& operator=(Sha256Stream const&) = delete;

    void update(std::string_view bytes);
    // The lower-case hex digest of everything handed over; ends the stream.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

}
