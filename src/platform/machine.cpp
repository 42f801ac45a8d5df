/*
 * Derives two answers from the machine's virtual parts: the folder that holds the executable, and
 * the drive letter whose root holds a path.
 */
#include "platform/machine.h"

namespace korvel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> KnownFolders::executable_dir() const
{
    auto path = executable_path();
    if (!path || !path->has_parent_path())
        return std::nullopt;
    return path->parent_path();
}

std::optional<std::string> Volumes::drive_of(fs::path const& path) const
{
    // Compared component by component after "." and ".." are resolved, so
    // "D:\Games" and "D:\Games\" name the same root.
    auto const normal_path = path.lexically_normal();
    for (auto const& [letter, root] : drives()) {
        auto normal_root = root.lexically_normal();
        // A trailing slash leaves an empty last component that would match nothing in the path, so
        // "/mnt/d/" becomes "/mnt/d". A bare "/" has no relative part and stays.
        if (!normal_root.empty() && normal_root.filename().empty() && normal_root.has_relative_path())
            normal_root = normal_root.parent_path();
        auto it = normal_path.begin();
        bool inside = true;
        // Whole components are compared, so "/mnt/d" holds "/mnt/d/x" but not "/mnt/data".
        for (auto const& part : normal_root) {
            if (it == normal_path.end() || *it != part) {
                inside = false;
                break;
            }
            ++it;
        }
        if (inside) {
            char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
            return std::string(1, upper) + ":";
        }
    }
    return std::nullopt;
}

}
