#pragma once

// Keys kept for the current user only: AES-256-GCM under a random per-user key
// in "<roaming app data>/korvel/user.key" of the machine's known folders (mode 0600, made on first use). The
// protected text form starts with a fixed marker that no real API key begins
// with, so a clear key left in a file is never taken for a protected one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::platform {

inline constexpr std::string_view kProtectedTextPrefix = "korvel-protected:v1:";

bool is_protected_text(std::string_view text);

Result<std::string> protect_for_user(KnownFolders const& folders, std::string_view clear);

// Fails for a value that was tampered with or protected under another user's key.
Result<std::string> unprotect_for_user(KnownFolders const& folders, std::string_view text);

// The folder that holds the per-user key; nothing in it is ever shown to a page.
Result<std::filesystem::path> user_key_folder(KnownFolders const& folders);

// The per-user key as it stands on disk, read once, to know it wherever it is
// found: by device and inode (a hard link, or the file renamed on its volume)
// or by its bytes (a copy). Knows nothing while no key exists.
class UserKeyFile {
public:
    static UserKeyFile of(KnownFolders const& folders);

    // Whether the file at the path (links followed) is the key. Only a
    // regular file of the key's size is read; nothing else is opened.
    bool matches(std::filesystem::path const& path) const;

private:
    bool m_known = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::string m_bytes;
};

}
