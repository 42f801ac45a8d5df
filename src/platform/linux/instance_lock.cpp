/*
 * Lets one process per folder hold an flock and take one-line requests from others over a Unix
 * socket in that folder. InstanceLock::take() gets the lock, listen() then binds the socket and
 * starts a thread, and serve() hands each line to the callback, answering ok when it agrees.
 * tell_instance_holder() is the client side: it sends a line and expects that ok back. The
 * callback runs on the serving thread, which the destructor wakes and joins before closing the
 * descriptors it uses.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvel::platform {

namespace {

Result<sockaddr_un> socket_address(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto text = path.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path the longest path is 107
    // bytes.
    if (text.size() >= sizeof address.sun_path)
        return fail("single-instance socket path is too long: {}", text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool write_all(int fd, std::string const& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // A peer that has gone away gives EPIPE here; without MSG_NOSIGNAL the default SIGPIPE
        // would end the whole process.
        auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    // End of stream, an error, a receive timeout and the 1 MiB cap end the line just as a newline
    // does, and the caller gets whatever had arrived.
    while (line.size() < 1 << 20) {
        auto n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    return line;
}

}

Result<std::filesystem::path> instance_folder(Environment const& environment)
{
    auto runtime = environment.get("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime && !runtime->empty() ? std::filesystem::path(*runtime) / "korvel"
                                                                : std::filesystem::path("/tmp") / ("korvel-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("{}: {}", folder.string(), os_error_text(errno));
    // Another user's folder of the same name must not stand in for ours.
    struct stat info { };
    // lstat does not follow a symbolic link, so a link is refused as well. Mode 0700 masked with
    // 0077 gives 0 and passes; 0750 gives 0050 and fails.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077))
        return fail("{}: not a private folder of this user", folder.string());
    return folder;
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::take(std::filesystem::path const& folder)
{
    auto lock_path = folder / "instance.lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return fail("{}: {}", lock_path.string(), os_error_text(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return std::unique_ptr<InstanceLock>();
    }
    std::unique_ptr<InstanceLock> lock(new InstanceLock());
    lock->m_lock_fd = lock_fd;
    lock->m_folder = folder;
    return lock;
}

Result<void> InstanceLock::listen(OnMessage on_message)
{
    // The unlink below clears a socket file left by an earlier holder, since bind fails on an
    // existing name.
    m_socket_path = m_folder / "instance.sock";
    m_on_message = std::move(on_message);
    ::unlink(m_socket_path.c_str());
    auto address = TRY(socket_address(m_socket_path));
    m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen_fd, 8) != 0)
        return fail("{}: {}", m_socket_path.string(), os_error_text(errno));
    // The destructor writes one byte into this pipe to end the poll in serve(), which has no time
    // limit.
    if (::pipe2(m_wake_fds, O_CLOEXEC) != 0)
        return fail_text(os_error_text(errno));
    m_thread = std::thread([this] { serve(); });
    return {};
}

void InstanceLock::serve()
{
    while (true) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_fds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listening socket, so shutdown wins over clients still waiting.
        if (fds[1].revents)
            return;
        int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Only this user's programs may ask; the folder is private, and the peer is checked too.
        ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            ::close(client);
            continue;
        }
        // Clients are served one at a time, so a silent one must not hold the thread for good. The
        // limit applies to each recv.
        timeval timeout {5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Without a callback every line is accepted. A refused client gets no text, only the
        // close, which tell_instance_holder() reads as an empty answer.
        if (!m_on_message || m_on_message(read_line(client)))
            write_all(client, "ok\n");
        ::close(client);
    }
}

InstanceLock::~InstanceLock()
{
    if (m_wake_fds[1] >= 0) {
        char byte = 1;
        (void)!::write(m_wake_fds[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listen_fd, m_wake_fds[0], m_wake_fds[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    // The socket file goes while the lock is still held; after a release, a new holder might
    // already have bound its own socket under this name.
    if (m_listen_fd >= 0)
        ::unlink(m_socket_path.c_str());
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

Result<void> tell_instance_holder(std::filesystem::path const& folder, std::string const& line)
{
    auto address = TRY(socket_address(folder / "instance.sock"));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail_text(os_error_text(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        auto text = os_error_text(errno);
        ::close(fd);
        return fail("the running korvel does not answer: {}", text);
    }
    bool sent = write_all(fd, line + "\n");
    auto answer = sent ? read_line(fd) : std::string();
    ::close(fd);
    if (answer != "ok")
        return fail_text("the running korvel did not take the request");
    return {};
}

}
