#pragma once

// The Steam account saved by the login, "login.json" in the SteamCMD tool
// folder: {"username":"..."} and nothing else (never a password).

#include <filesystem>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace korvel::workshop {

struct SavedLogin {
    std::string username;
};

json::RecordCodec<SavedLogin> const& json_codec(json::Tag<SavedLogin>);

// The stored name as it stands; none for a missing, unreadable or invalid
// file and for a name that is blank after trimming.
std::optional<std::string> read_saved_login(std::filesystem::path const& tool_dir);

}
