#pragma once

// Secrets that only this process may know, such as the page's token.

#include <cstddef>
#include <optional>
#include <string>

namespace korvel::crypto {

// `byte_count` bytes of the system's random source in lower-case hex; none
// when the source fails, which the caller must not paper over.
std::optional<std::string> random_hex_token(std::size_t byte_count);

}
