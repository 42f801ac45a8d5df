#pragma once

// One running program per user: a lock that dies with its process, so a
// killed holder frees it at once, and a local socket beside it through which
// a later start hands one line to the holder. Both live in a private
// per-user folder: $XDG_RUNTIME_DIR/korvel, or /tmp/korvel-<uid>.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/environment.h"

namespace korvel::platform {

// The folder, made on first use; refused when it is not this user's own private folder.
Result<std::filesystem::path> instance_folder(Environment const& environment);

class InstanceLock {
public:
    // Called on the lock's own thread with each line that a later start of
    // this user sends; the sender is told the line was taken unless this answers false.
    using OnMessage = std::function<bool(std::string line)>;

    // The lock `instance.lock` in the folder; null while another process holds it.
    static Result<std::unique_ptr<InstanceLock>> take(std::filesystem::path const& folder);

    // Listens on `instance.sock` in the lock's folder. The lock is held, so a
    // socket file left there is from a holder that died and is replaced.
    Result<void> listen(OnMessage on_message);

    ~InstanceLock();
    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;

private:
    InstanceLock() = default;
    void serve();

    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_fds[2] = {-1, -1};
    std::filesystem::path m_folder;
    std::filesystem::path m_socket_path;
    OnMessage m_on_message;
    std::thread m_thread;
};

// Hands one line to the holder of the folder's lock and waits until it is taken.
Result<void> tell_instance_holder(std::filesystem::path const& folder, std::string const& line);

}
