#include "platform/environment.h"

#include <cstdlib>

namespace korvel::platform {

std::optional<std::string> env_var(std::string_view name)
{
    std::string key(name);
    char const* value = std::getenv(key.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}
