#pragma once

// Reading the process environment. Values are raw bytes; callers that need
// text check them for valid UTF-8 themselves.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

class Environment {
public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    // Sets a variable for what reads this environment from now on: for the
    // process's own, the libraries that read it at start-up (the web engine)
    // and the children started later. Called before other threads run.
    virtual void set(std::string_view name, std::string_view value) const = 0;
};

// The running process's own environment.
std::shared_ptr<Environment const> process_environment();

std::optional<std::string> env_var(std::string_view name);

}
