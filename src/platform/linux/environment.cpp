/*
 * Reads and changes the process's environment variables, either directly through env_var or
 * through one shared Environment object.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace korvel::platform {

namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override { return env_var(name); }
    void set(std::string_view name, std::string_view value) const override
    {
        ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
    }
};

}

std::shared_ptr<Environment const> process_environment()
{
    static auto const environment = std::make_shared<ProcessEnvironment const>();
    return environment;
}

std::optional<std::string> env_var(std::string_view name)
{
    // Copied because a string_view need not end in a null character, which getenv needs.
    std::string key(name);
    char const* value = std::getenv(key.c_str());
    // A variable set to nothing gives an empty string, not nullopt.
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}
