/*
 * Turns raw inotify events into answers about the watched folders. The constructor opens one
 * non-blocking descriptor and notes which watch number stands for which path; touched() and
 * opened() both empty the kernel's queue through drain() and differ in what their callback keeps.
 * Reading consumes the events, so whichever of the two runs first leaves none of them for the
 * other.
 */
#include "support/folder_watch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace korvel::test {

FolderWatch::FolderWatch(std::vector<std::filesystem::path> const& folders)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        return;
    for (auto const& folder : folders) {
        int wd = ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ACCESS | IN_ONLYDIR);
        // One folder that cannot be watched ends the whole watch: with m_fd at -1, ok() is false
        // and drain() does nothing.
        if (wd < 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_watches.emplace_back(wd, folder);
    }
}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::drain(std::function<void(std::filesystem::path const&, bool folder_opened)> const& seen)
{
    alignas(inotify_event) std::array<char, 65536> buffer {};
    while (m_fd >= 0) {
        auto got = ::read(m_fd, buffer.data(), buffer.size());
        // The descriptor does not block, so an empty queue gives -1 here and ends the loop.
        if (got <= 0)
            break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            inotify_event event {};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            // Events were lost: any folder may have been read.
            if ((event.mask & IN_Q_OVERFLOW) != 0)
                seen("<events lost>", true);
            auto found = std::ranges::find(m_watches, event.wd, &std::pair<int, std::filesystem::path>::first);
            // An event without a name is about the watched folder itself.
            if (found != m_watches.end())
                seen(found->second, (event.mask & IN_OPEN) != 0 && event.len == 0);
            // The name after the header has `len` bytes, padding included: a 16-byte header with
            // len 16 moves `at` by 32.
            at += sizeof(inotify_event) + event.len;
        }
    }
}

std::set<std::filesystem::path> FolderWatch::touched()
{
    std::set<std::filesystem::path> folders;
    drain([&](std::filesystem::path const& folder, bool) { folders.insert(folder); });
    return folders;
}

std::map<std::filesystem::path, std::size_t> FolderWatch::opened()
{
    std::map<std::filesystem::path, std::size_t> counts;
    drain([&](std::filesystem::path const& folder, bool folder_opened) {
        if (folder_opened)
            ++counts[folder];
    });
    return counts;
}

}
