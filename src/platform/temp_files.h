#pragma once

// A private temporary folder for the current user (mode 0700, owned by the
// user, never a link), and files in it created exclusively so that nothing
// placed there beforehand is written through or run.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace korvel::platform {

// "$TMPDIR/korvel-<uid>" (or under /tmp), made on first use; refused when it
// exists as anything but the user's own private folder.
Result<std::filesystem::path> private_temp_dir();

// "$XDG_RUNTIME_DIR/korvel-<uid>", a folder on the user's memory file system,
// for files that must never reach a disk; the private temporary folder when
// there is no runtime folder. Made and checked as private_temp_dir.
Result<std::filesystem::path> private_runtime_dir();

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Writes what the stream buffers and waits until the file's data is on disk.
Result<void> flush_to_disk(std::FILE* file);

// Creates a new file for writing (mode 0600); fails when the path exists,
// also as a dangling link. Errors are the system's texts.
Result<OwnedFile> create_file_exclusive(std::filesystem::path const& path);

}
