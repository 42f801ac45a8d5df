#pragma once

// What the current user may do with an existing path, as the system's
// permission check answers it (owner, group, others and the user's groups).

#include <filesystem>

namespace korvel::platform {

bool may_execute(std::filesystem::path const& path);
bool may_write(std::filesystem::path const& path);

}
