#pragma once

// One tool the assistant may call: its name, what it does, the JSON schema of
// its parameters, and whether it changes anything (those wait for the user).

#include <string>

#include <nlohmann/json.hpp>

namespace korvel::model {

enum class AiToolAccess { Read,
    Write };

struct AiToolDefinition {
    std::string name;
    std::string description;
    nlohmann::json parameters;
    AiToolAccess access = AiToolAccess::Read;

    bool operator==(AiToolDefinition const&) const = default;
};

}
