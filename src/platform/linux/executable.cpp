/*
 * Finds the running program through the kernel's /proc/self/exe link; executable_dir takes the
 * parent of that path, and a failed read gives nullopt from both.
 */
#include "platform/executable.h"

#include <system_error>

namespace korvel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::nullopt;
    return path;
}

std::optional<fs::path> executable_dir()
{
    auto path = executable_path();
    if (!path || !path->has_parent_path())
        return std::nullopt;
    return path->parent_path();
}

}
