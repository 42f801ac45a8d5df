#pragma once

// Whether a path below a root is reached without a link: the root itself and
// every folder between it and the path's last component are real folders,
// none of them a symbolic link (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of openat calls
// with O_NOFOLLOW). A folder that does not exist yet ends the walk: nothing
// below it can be reached through a link.

#include <filesystem>
#include <system_error>

namespace korvel::platform {

enum class LastComponent {
    // The last component is the entry acted on (lstat, unlink, rename): it may be a link.
    MayBeLink,
    // The last component is opened or listed, so it must not be a link either.
    NoLink,
};

// No error when the path is reached without a link; ELOOP when a link is on
// the way, ENOTDIR when a file stands where a folder must be; `path` must lie
// lexically below or at `root`.
std::error_code check_no_link_below(std::filesystem::path const& root, std::filesystem::path const& path,
    LastComponent last);

}
