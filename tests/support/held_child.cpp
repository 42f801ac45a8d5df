/*
 * Steers a forked child through two one-way pipes: its hold writes a byte that wait_held() reads,
 * then blocks on the other pipe until release() writes to it and closes it. A test constructs,
 * calls wait_held(), does its own work, then calls release() and join(); the destructor runs those
 * last two in any case. Separately, wait_for_flock_waiter() polls the kernel's lock table for a
 * blocked request.
 */
#include "support/held_child.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel::test {

HeldChild::HeldChild(Body const& body)
{
    int up[2] = {-1, -1};
    int down[2] = {-1, -1};
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return;
    m_pid = ::fork();
    // The child must drop its copy of down[1]: while it held one, the pipe would stay open after
    // the parent's end and the read in the hold would not return.
    if (m_pid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        auto hold = [&] {
            char signal = 'h';
            (void)!::write(up[1], &signal, 1);
            // The parent's release, or its end (the pipe closes), lets the child go on.
            (void)!::read(down[0], &signal, 1);
        };
        ::_exit(body(hold));
    }
    ::close(up[1]);
    ::close(down[0]);
    m_from_child = up[0];
    m_to_child = down[1];
}

HeldChild::~HeldChild()
{
    // Release comes before join: a child still in its hold would not exit, and waitpid would wait
    // for it without end.
    release();
    join();
    if (m_from_child >= 0)
        ::close(m_from_child);
}

bool HeldChild::wait_held()
{
    char signal = 0;
    ssize_t count = -1;
    do
        count = ::read(m_from_child, &signal, 1);
    while (count < 0 && errno == EINTR);
    // A count of 0 means that the child ended and its write end closed with it.
    return count == 1;
}

void HeldChild::release()
{
    if (m_to_child < 0)
        return;
    char signal = 'r';
    (void)!::write(m_to_child, &signal, 1);
    ::close(m_to_child);
    m_to_child = -1;
}

int HeldChild::join()
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    // Forgotten once reaped, so a later join() returns -1 and does not wait on a process number
    // that may be in use again.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// /proc/locks names a lock's file as "<major>:<minor>:<inode>"; a request that
// waits is shown with "->" before its kind.
bool has_flock_waiter(ino_t inode)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    // For inode 4711 this is ":4711", which ends "08:01:4711" but not "08:01:14711".
    std::string const file_suffix = ":" + std::to_string(inode);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind;
        fields >> number >> arrow;
        if (arrow != "->")
            continue;
        fields >> kind;
        if (kind != "FLOCK")
            continue;
        std::string word;
        while (fields >> word) {
            if (word.size() > file_suffix.size() && word.ends_with(file_suffix))
                return true;
        }
    }
    return false;
}

}

bool wait_for_flock_waiter(std::filesystem::path const& lock_file, std::function<bool()> const& gave_up)
{
    struct stat info { };
    if (::stat(lock_file.c_str(), &info) != 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_flock_waiter(info.st_ino))
            return true;
        if (gave_up())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}
