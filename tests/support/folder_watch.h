#pragma once

// Watches folders through the kernel (inotify) and tells which of them were
// opened or read since the watch began: a folder's listing opens it, and a
// walk of a mod opens every folder of it. Reading the events after the
// operation returned needs no waiting: the kernel queues them as it runs.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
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
    // How often each watched folder itself was opened (each listing opens
    // it once) since the watch began (or since the last call).
    std::map<std::filesystem::path, std::size_t> opened();

private:
    void drain(std::function<void(std::filesystem::path const&, bool folder_opened)> const& seen);

    int m_fd = -1;
    std::vector<std::pair<int, std::filesystem::path>> m_watches;
};

}
