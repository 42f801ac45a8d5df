#pragma once

// Watches folders through the kernel (inotify) and tells which of them were
// opened or read since the watch began: a folder's listing opens it, and a
// walk of a mod opens every folder of it. Reading the events after the
// operation returned needs no waiting: the kernel queues them as it runs.

#include <filesystem>
#include <set>
#include <vector>

namespace korvel::test {

class FolderWatch {
public:
    explicit FolderWatch(std::vector<std::filesystem::path> const& folders);
    ~FolderWatch();
    FolderWatch(FolderWatch const&) = delete;
    FolderWatch& operator=(FolderWatch const&) = delete;

    bool ok() const { return m_fd >= 0; }
    // The watched folders opened, read or with a file in them opened since the
    // watch began (or since the last call).
    std::set<std::filesystem::path> touched();

private:
    int m_fd = -1;
    std::vector<std::pair<int, std::filesystem::path>> m_watches;
};

}
