#pragma once

// While alive, no file of this process can grow past `bytes`: a write beyond
// the limit fails with EFBIG (the signal it would raise is ignored), which
// stands in for a full disk in the middle of a write.

#include <csignal>
#include <sys/resource.h>

namespace korvel::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit m_old {};
    void (*m_old_handler)(int) = nullptr;
};

}
