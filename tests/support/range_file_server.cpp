/*
 * Serves generated files over plain HTTP on raw sockets, with faults that a test can choose. A
 * file's bytes follow from offset and version alone, so none are stored and pattern_sha256_hex()
 * can tell what a client should end up with. One thread accepts, and a connection gets its own
 * thread, which handles one request in answer() and leaves the body to send_body(). Files,
 * redirects and holds are shared under m_mutex; set them before the client asks, since a request
 * looks them up once.
 */
#include "support/range_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <limits>
#include <cstring>
#include <memory>
#include <fcntl.h>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace korvel::test {

namespace {

// A prime period, so that no power-of-two segment size lines up with it.
constexpr std::size_t kPatternPeriod = 1'048'573;

// Built on the first call and shared from then on; the initialisation of a local static is safe
// across threads, so connections may race to be first.
std::vector<char> const& pattern_table()
{
    static std::vector<char> const table = [] {
        std::vector<char> bytes(kPatternPeriod);
        std::uint32_t state = 0x2545F491u;
        for (auto& byte : bytes) {
            // The multiplication wraps at 32 bits by design. The top byte is taken because the low
            // bits of such a generator repeat after short periods. The seed is fixed, so every run
            // yields the same bytes.
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }();
    return table;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Loops because send may take part of the bytes. MSG_NOSIGNAL turns a client that has left into a
// false return; without it SIGPIPE would end the whole test process.
bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string_view reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    default:
        return "Status";
    }
}

// "bytes=a-b" with both ends given.
// A Range header of one closed range; `asked` is false for none or another form.
struct AskedRange {
    bool asked = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// "bytes=0-99" gives first 0 and last 99, both included. "bytes=100-" yields one number and
// "bytes=9-3" runs backwards, so both come back as not asked and the whole file is answered.
AskedRange parse_range(std::string const& header)
{
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(header.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || last < first)
        return {};
    return {true, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

}

// Treats the table as endlessly repeated and copies up to its end at each step. For offset 1048570
// and 10 bytes, the first step copies 3 bytes from 1048570 and the second copies 7 from the
// table's start.
void fill_pattern(std::uint64_t offset, std::span<char> into)
{
    auto const& table = pattern_table();
    std::size_t done = 0;
    while (done < into.size()) {
        auto const at = static_cast<std::size_t>((offset + done) % kPatternPeriod);
        auto const count = std::min(into.size() - done, kPatternPeriod - at);
        std::memcpy(into.data() + done, table.data() + at, count);
        done += count;
    }
}

std::string pattern_bytes(std::uint64_t offset, std::size_t length)
{
    std::string bytes(length, '\0');
    fill_pattern(offset, bytes);
    return bytes;
}

// A new version is the same pattern read from further on: version 0 starts at 0, version 1 at
// 7919, version 2 at 15838. Server and checksum both use this shift, so they agree on the content.
std::uint64_t version_shift(int version)
{
    return static_cast<std::uint64_t>(version) * 7919;
}

std::string pattern_sha256_hex(std::uint64_t size)
{
    return pattern_sha256_hex(size, 0);
}

// Hashes what the server sends for that version of a file of `size` bytes. It works through blocks
// of 1 MiB, so the memory needed does not grow with the size; for size 0 the loop is skipped and
// the digest is that of empty input.
std::string pattern_sha256_hex(std::uint64_t size, int version)
{
    auto const shift = version_shift(version);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> block(1 << 20);
    for (std::uint64_t offset = 0; offset < size;) {
        auto const count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
        fill_pattern(shift + offset, std::span(block.data(), count));
        EVP_DigestUpdate(context.get(), block.data(), count);
        offset += count;
    }
    std::array<unsigned char, 32> digest {};
    EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
    std::string hex;
    for (auto byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

RangeFileServer::RangeFileServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 64);
    // The port was left at 0, which lets the kernel pick a free one; getsockname reads back which
    // it was.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // accept_loop() polls without a timeout, so the destructor needs this pipe to wake it.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        std::abort();
    m_acceptor = std::thread([this] { accept_loop(); });
}

RangeFileServer::~RangeFileServer()
{
    {
        // Undoes whatever a connection thread may be blocked on: the shutdown ends its recv or
        // send, and m_released ends a hold. Without both, the joins below could wait for ever.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_released = true;
        for (int client : m_clients)
            ::shutdown(client, SHUT_RDWR);
        m_changed.notify_all();
    }
    char const byte = 0;
    [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    // The acceptor goes first because it adds to m_connections, which must not grow while it is
    // walked. The lock is free by now, as the connection threads need it to finish.
    m_acceptor.join();
    for (auto& connection : m_connections)
        connection.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string RangeFileServer::url(std::string const& path) const
{
    return fmt::format("http://127.0.0.1:{}{}", m_port, path);
}

void RangeFileServer::serve(std::string const& path, ServedFile file)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = file;
}

void RangeFileServer::redirect(std::string const& path, std::string location, int status)
{
    std::lock_guard lock(m_mutex);
    m_redirects[path] = {std::move(location), status};
}

void RangeFileServer::hold(std::string const& path, std::uint64_t after)
{
    std::lock_guard lock(m_mutex);
    // A body reads its hold when it starts, so this has no effect on one already under way.
    // Clearing m_released makes the new hold stop bodies even after an earlier release().
    m_holds[path] = after;
    m_released = false;
}

bool RangeFileServer::wait_held(int count, std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    // release() does not lower m_held, so it counts the holds reached so far: after one hold was
    // reached and released, waiting for the next takes a count of 2.
    return m_changed.wait_for(lock, bound, [&] { return m_held >= count; });
}

void RangeFileServer::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

std::vector<ServedRequest> RangeFileServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void RangeFileServer::accept_loop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // An interrupted poll leaves both revents at 0, so the loop simply comes round again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        int const client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Checked under the lock that the destructor sets it with: a client is either in m_clients
        // in time for the shutdown there, or closed here without a thread.
        if (m_stopping) {
            ::close(client);
            return;
        }
        m_clients.push_back(client);
        m_connections.emplace_back([this, client] { answer(client); });
    }
}

void RangeFileServer::send_body(
    int client, std::string const& path, std::uint64_t offset, std::uint64_t length, std::uint64_t shift)
{
    // No hold is a hold past every body.
    std::uint64_t hold_at = std::numeric_limits<std::uint64_t>::max();
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_holds.find(path); it != m_holds.end())
            hold_at = it->second;
    }
    std::vector<char> block(256 * 1024);
    std::uint64_t sent = 0;
    while (sent < length) {
        auto chunk = std::min<std::uint64_t>(block.size(), length - sent);
        // Shortens the chunk so that `sent` lands exactly on the hold. With a hold at 300000 and
        // blocks of 262144, the second chunk is 37856 bytes and the next round stops. A hold at 0
        // stops after the headers; one at or past the body's length is not reached.
        if (sent < hold_at)
            chunk = std::min(chunk, hold_at - sent);
        if (sent == hold_at) {
            std::unique_lock lock(m_mutex);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
            // Switches the hold off for the rest of this body; otherwise the next round would find
            // `sent` unchanged and count it again.
            hold_at = std::numeric_limits<std::uint64_t>::max();
            continue;
        }
        fill_pattern(shift + offset + sent, std::span(block.data(), static_cast<std::size_t>(chunk)));
        if (!send_all(client, std::string_view(block.data(), static_cast<std::size_t>(chunk))))
            return;
        sent += chunk;
    }
}

void RangeFileServer::answer(int client)
{
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers; the size bound stops a client that never
    // sends one.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        auto const got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    ServedRequest seen;
    auto const line_end = request.find("\r\n");
    auto const first_line = request.substr(0, line_end);
    auto const space = first_line.find(' ');
    // Without a first space, `space + 1` wraps to 0 and this search fails as well, so the check
    // below turns the request away.
    auto const second_space = first_line.find(' ', space + 1);
    if (line_end == std::string::npos || space == std::string::npos || second_space == std::string::npos) {
        ::close(client);
        return;
    }
    seen.method = first_line.substr(0, space);
    seen.target = first_line.substr(space + 1, second_space - space - 1);
    seen.path = seen.target;
    if (auto scheme = seen.path.find("://"); scheme != std::string::npos) {
        auto const slash = seen.path.find('/', scheme + 3);
        seen.path = slash == std::string::npos ? "/" : seen.path.substr(slash);
    }
    seen.path = seen.path.substr(0, seen.path.find('?'));
    for (std::size_t at = line_end + 2; at < request.size();) {
        auto const end = request.find("\r\n", at);
        if (end == std::string::npos || end == at)
            break;
        auto const header = request.substr(at, end - at);
        auto const colon = header.find(':');
        if (colon != std::string::npos) {
            auto const name = lower(header.substr(0, colon));
            auto value = header.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "range")
                seen.range = value;
            else if (name == "user-agent")
                seen.user_agent = value;
            else if (name == "if-range")
                seen.if_range = value;
        }
        at = end + 2;
    }

    std::optional<ServedFile> file;
    std::optional<Redirect> redirect;
    int version = 0;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(seen);
        if (auto it = m_files.find(seen.path); it != m_files.end())
            file = it->second;
        if (auto it = m_redirects.find(seen.path); it != m_redirects.end())
            redirect = it->second;
        // A path not seen before starts at version 0. With changing_gets 2, the first GET sees
        // version 0, the second 1, and the third and later ones 2; a HEAD sees the current version
        // without moving it on.
        version = m_versions[seen.path];
        // The version is taken and changed under one lock, so one GET alone sees the old one.
        if (file && seen.method == "GET" && m_gets[seen.path]++ < file->changing_gets)
            ++m_versions[seen.path];
    }
    if (file && file->reset_connection) {
        // Lingering for zero seconds makes close drop the connection with a reset in place of an
        // orderly end, before any answer is sent.
        linger const abort {1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        std::lock_guard lock(m_mutex);
        std::erase(m_clients, client);
        ::close(client);
        return;
    }
    std::string validators;
    std::optional<std::string> current;
    if (file && file->etag) {
        // The version is part of the tag, so "abc-0" turns into "abc-1" when the content changes.
        // `current` is what If-Range is compared with: the tag if there is one, else the date.
        current = fmt::format("\"{}-{}\"", *file->etag, version);
        validators += "ETag: " + *current + "\r\n";
    }
    if (file && file->last_modified) {
        auto const date = fmt::format("Tue, 01 Dec 2026 10:{:02}:00 GMT", version % 60);
        validators += "Last-Modified: " + date + "\r\n";
        if (!current)
            current = date;
    }
    auto head = [](int status) { return fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", status, reason(status)); };
    // A redirect wins over a file served at the same path.
    if (redirect) {
        send_all(client, head(redirect->status) + "Location: " + redirect->location + "\r\nContent-Length: 0\r\n\r\n");
    } else if (!file) {
        send_all(client, head(404) + "Content-Length: 9\r\n\r\nnot found");
    } else {
        bool const is_head = seen.method == "HEAD";
        int const status = is_head ? file->head_status : file->get_status;
        if (status != 200) {
            // An answer to HEAD declares the length of the body but must not carry it.
            send_all(client, head(status) + "Content-Length: 5\r\n\r\n" + (is_head ? "" : "error"));
        } else {
            auto range = is_head || !file->accept_ranges ? AskedRange {} : parse_range(seen.range);
            // A client that resumes with an outdated validator gets the whole file as a 200, so it
            // cannot join pieces of two versions.
            if (!seen.if_range.empty() && seen.if_range != current.value_or(""))
                range = {};
            // Of a 100-byte file, "bytes=50-199" is answered as 50-99, which is 50 bytes.
            if (range.asked && range.last >= file->size)
                range.last = file->size - 1;
            std::uint64_t offset = 0;
            std::uint64_t length = file->size;
            std::string headers;
            if (range.asked && file->ranges != RangeAnswer::Ignore) {
                offset = range.first;
                length = range.last - range.first + 1;
                auto shown = range;
                auto total = file->size;
                // The wrong answers, for bytes 0-99 of 1000: ShiftedContentRange sends those bytes
                // but claims 1-100, OtherTotal claims a total of 1001, and Overlong claims 0-99
                // but sends 101 bytes.
                if (file->ranges == RangeAnswer::ShiftedContentRange) {
                    ++shown.first;
                    ++shown.last;
                } else if (file->ranges == RangeAnswer::Overlong) {
                    ++length;
                } else if (file->ranges == RangeAnswer::OtherTotal) {
                    ++total;
                }
                headers = head(206) + fmt::format("Content-Range: bytes {}-{}/{}\r\n", shown.first, shown.last, total);
            } else {
                headers = head(200);
            }
            if (file->accept_ranges)
                headers += "Accept-Ranges: " + *file->accept_ranges + "\r\n";
            // Without a declared length the client can tell the body's end only by the connection
            // closing.
            if (file->declare_length)
                headers += fmt::format("Content-Length: {}\r\n", length);
            headers += validators;
            headers += "\r\n";
            if (send_all(client, headers) && !is_head) {
                // The headers above still declare the full length, so a cut body reaches the
                // client as a connection that ended too early.
                auto const body = file->cut_after ? std::min(length, *file->cut_after) : length;
                send_body(client, seen.path, offset, body, version_shift(version));
            }
        }
    }
    ::shutdown(client, SHUT_WR);
    // Drained so that the close does not reset the answer under the client.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    // Erased and closed under one lock: the kernel may hand the same number out again at once, and
    // the destructor would then shut down a descriptor that is not this client's.
    std::lock_guard lock(m_mutex);
    std::erase(m_clients, client);
    ::close(client);
}

}
