#include "shell/single_instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/log.h"
#include "platform/environment.h"

namespace korvel::shell {

namespace {

auto logger()
{
    return log::get("korvel_lib");
}

Result<sockaddr_un> socket_address(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return fail("single-instance socket path is too long: {}", text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool write_all(int fd, std::string const& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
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

Result<void> tell_first(std::filesystem::path const& socket_path, std::vector<std::string> const& args)
{
    auto address = TRY(socket_address(socket_path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail_text(os_error_text(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        auto text = os_error_text(errno);
        ::close(fd);
        return fail("the running korvel does not answer: {}", text);
    }
    bool sent = write_all(fd, nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    auto answer = sent ? read_line(fd) : std::string();
    ::close(fd);
    if (answer != "ok")
        return fail_text("the running korvel did not take the request");
    return {};
}

}

Result<std::filesystem::path> SingleInstance::default_folder()
{
    auto runtime = platform::env_var("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime && !runtime->empty() ? std::filesystem::path(*runtime) / "korvel"
                                                                : std::filesystem::path("/tmp") / ("korvel-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("{}: {}", folder.string(), os_error_text(errno));
    // Another user's folder of the same name must not stand in for ours.
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077))
        return fail("{}: not a private folder of this user", folder.string());
    return folder;
}

namespace {

// The held lock's descriptor, or -1 while another start holds it.
Result<int> take_lock(std::filesystem::path const& lock_path)
{
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return fail("{}: {}", lock_path.string(), os_error_text(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return -1;
    }
    return lock_fd;
}

}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& folder,
    std::vector<std::string> const& args, SecondStart on_second_start, Role& role)
{
    int lock_fd = TRY(take_lock(folder / "instance.lock"));
    if (lock_fd < 0) {
        role = Role::Second;
        TRY(tell_first(folder / "instance.sock", args));
        return std::unique_ptr<SingleInstance>();
    }
    role = Role::First;
    return listen_as_first(lock_fd, folder, std::move(on_second_start));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire_alone(SecondStart on_second_start)
{
    auto folder = default_folder();
    if (!folder) {
        logger()->warn("single_instance: not guarded: {}", folder.error());
        return std::unique_ptr<SingleInstance>();
    }
    auto lock_fd = take_lock(*folder / "instance.lock");
    if (lock_fd && *lock_fd < 0)
        return fail_text(kAlreadyRunningText);
    auto guard = lock_fd ? listen_as_first(*lock_fd, *folder, std::move(on_second_start)) : fail_text(lock_fd.error());
    if (!guard) {
        logger()->warn("single_instance: not guarded: {}", guard.error());
        return std::unique_ptr<SingleInstance>();
    }
    return guard;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::listen_as_first(int lock_fd, std::filesystem::path const& folder,
    SecondStart on_second_start)
{
    auto socket_path = folder / "instance.sock";
    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    guard->m_lock_fd = lock_fd;
    guard->m_socket_path = socket_path;
    guard->m_on_second_start = std::move(on_second_start);
    // The lock is ours, so a socket file left there is from an instance that died.
    ::unlink(socket_path.c_str());
    auto address = TRY(socket_address(socket_path));
    guard->m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (guard->m_listen_fd < 0 || ::bind(guard->m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(guard->m_listen_fd, 8) != 0)
        return fail("{}: {}", socket_path.string(), os_error_text(errno));
    if (::pipe2(guard->m_wake_fds, O_CLOEXEC) != 0)
        return fail_text(os_error_text(errno));
    guard->m_thread = std::thread([raw = guard.get()] { raw->serve(); });
    return guard;
}

void SingleInstance::serve()
{
    while (true) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_fds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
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
        timeval timeout {5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::vector<std::string> args;
        try {
            args = json::parse_message(read_line(client)).value_or(nlohmann::json()).get<std::vector<std::string>>();
        } catch (nlohmann::json::exception const&) {
            ::close(client);
            continue;
        }
        logger()->info("single_instance: second start, args={}", args.size());
        if (m_on_second_start)
            m_on_second_start(std::move(args));
        write_all(client, "ok\n");
        ::close(client);
    }
}

SingleInstance::~SingleInstance()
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
    if (m_listen_fd >= 0)
        ::unlink(m_socket_path.c_str());
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

}
