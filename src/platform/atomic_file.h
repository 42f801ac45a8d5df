#pragma once

// The atomic writers on the real file system, for callers that have no file
// layer of their own at hand.

#include "base/atomic_file.h"
#include "platform/file_layer.h"

namespace korvel {

inline Result<void> write_file_atomic(std::filesystem::path const& target, std::string_view content)
{
    return write_file_atomic(platform::posix_file_layer(), target, content);
}

inline Result<void> update_file(std::filesystem::path const& path, ByteOrderMark mark, FileChange const& change,
    LockScope scope = LockScope::ThisProcess)
{
    return update_file(platform::posix_file_layer(), path, mark, change, scope);
}

}
