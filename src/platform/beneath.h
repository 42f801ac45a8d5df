#pragma once

// The one walk below a root: the root is held as an open descriptor and every
// component below it is opened from its parent's descriptor, never following
// a symbolic link (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where
// the kernel has it, else one openat with O_NOFOLLOW per component). What the
// walk reaches is a descriptor of the entry itself, so a step done through it
// lands in the folder that was checked, whatever its name holds later.
//
// The no-link check, the reading of a file below a root (readable_file.h) and
// the listing of a tree (tree_walk.h) are built on it.

#include <cstdint>
#include <filesystem>
#include <expected>
#include <system_error>

#include "platform/fd.h"

namespace korvel::platform {

enum class RootLink {
    // The root as the user chose it: a link given as the root is followed.
    Followed,
    // The root's own last component must be a real folder too (ELOOP if not).
    Refused,
};

enum class HoldFor {
    // A path handle (O_PATH): a folder to walk or act in, an entry to look at.
    Path,
    // Opened for reading its entries.
    Listing,
};

// The root folder, held.
std::expected<Fd, std::error_code> hold_root(std::filesystem::path const& root, RootLink link,
    HoldFor hold = HoldFor::Path);

// A path handle of the entry at `relative` (a plain relative path, not empty)
// below the held folder `at`, reached without a link in any component, the
// last one included: ELOOP when a link is on the way or is the entry, ENOTDIR
// when a file stands where a folder must be, ENOENT when a part is missing,
// EXDEV when the path would leave the folder.
std::expected<Fd, std::error_code> hold_below(int at, std::filesystem::path const& relative);

// The folder named `name` inside the open folder `at`, opened for listing;
// a link there is refused (ELOOP).
std::expected<Fd, std::error_code> hold_folder_in(int at, char const* name);

// "/proc/self/fd/<fd>": the held entry itself for a call that takes a path,
// and with a name joined, that name looked up inside the held folder (the
// kernel starts from the open folder, not from any path of it).
std::filesystem::path held_path(int fd);

// What tells one entry from another while both are held.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(EntryIdentity const&, EntryIdentity const&) = default;
};

std::expected<EntryIdentity, std::error_code> identity_of(int fd);

enum class LastComponent {
    // The last component is the entry acted on (lstat, unlink, rename): it may be a link.
    MayBeLink,
    // The last component is opened or listed, so it must not be a link either.
    NoLink,
};

// Whether a path below a root is reached without a link: the root itself and
// every folder between it and the path's last component are real folders.
// A folder that does not exist yet ends the walk: nothing below it can be
// reached through a link. No error when the path is reached without a link;
// ELOOP when a link is on the way, ENOTDIR when a file stands where a folder
// must be; `path` must lie lexically below or at `root`.
std::error_code check_no_link_below(std::filesystem::path const& root, std::filesystem::path const& path,
    LastComponent last);

}
