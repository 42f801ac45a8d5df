#include "base/result.h"

#include <cstring>

namespace korvel {

std::string os_error_text(int error_number)
{
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be the buffer.
    char const* message = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error_number);
}

std::string os_error_text(std::error_code const& error)
{
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}
