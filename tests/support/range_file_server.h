#pragma once

// A file server on 127.0.0.1 written on plain sockets, so that a test decides
// every header and every byte: it serves generated files of any size (a fixed
// pattern, so 2 GiB need no memory), honours or misanswers byte ranges, cuts
// bodies short, redirects, holds an answer part-way until the test lets it go,
// and keeps a log of what each request asked. Requests in the absolute form
// of a proxy ("GET http://host/path") are served too, and logged as such.
//
//     test::RangeFileServer server;
//     server.serve("/mod.7z", {.size = 3'670'016});
//     ... download server.url("/mod.7z") ...
//     EXPECT_EQ(server.requests().at(1).range, "bytes=0-524287");

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test {

enum class RangeAnswer {
    Honour,
    // 200 with the whole body.
    Ignore,
    // 206 with the asked bytes under a Content-Range one byte further on.
    ShiftedContentRange,
    // 206 with the right Content-Range and one byte more than asked.
    Overlong,
    // 206 with a Content-Range whose total is one more than the file's.
    OtherTotal,
};

struct ServedFile {
    std::uint64_t size = 0;
    std::optional<std::string> accept_ranges = "bytes";
    bool declare_length = true;
    int head_status = 200;
    int get_status = 200;
    RangeAnswer ranges = RangeAnswer::Honour;
    // Each body stops after this many bytes, with the connection closed.
    std::optional<std::uint64_t> cut_after {};
    // The connection is reset (TCP RST) once the request is read, before any answer.
    bool reset_connection = false;
    // Validators of the file's version n: the ETag "\"<etag>-<n>\"", the
    // Last-Modified a minute later per version. A range asked with an If-Range
    // that is not the current one is answered whole (200), as servers do.
    std::optional<std::string> etag {};
    bool last_modified = false;
    // The first this many GETs each change the file (the next version) right
    // after their answer's head is decided.
    int changing_gets = 0;
};

struct ServedRequest {
    std::string method;
    std::string target; // as sent: a path, or an absolute address through a proxy
    std::string path;
    std::string range; // the Range header, "" when absent
    std::string user_agent;
    std::string if_range; // "" when absent
};

// The byte at `offset` of every served file.
void fill_pattern(std::uint64_t offset, std::span<char> into);
std::string pattern_bytes(std::uint64_t offset, std::size_t length);
std::string pattern_sha256_hex(std::uint64_t size);
// The bytes of version n of a served file start this far into the pattern.
std::uint64_t version_shift(int version);
std::string pattern_sha256_hex(std::uint64_t size, int version);

class RangeFileServer {
public:
    RangeFileServer();
    ~RangeFileServer();
    RangeFileServer(RangeFileServer const&) = delete;
    RangeFileServer& operator=(RangeFileServer const&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string url(std::string const& path) const;

    void serve(std::string const& path, ServedFile file);
    void redirect(std::string const& path, std::string location, int status = 302);

    // Every body of `path` stops after `after` bytes until release() (or the
    // server's end); wait_held() waits until `count` bodies stand there.
    void hold(std::string const& path, std::uint64_t after);
    bool wait_held(int count, std::chrono::milliseconds bound = std::chrono::seconds(30));
    void release();

    std::vector<ServedRequest> requests() const;

private:
    struct Redirect {
        std::string location;
        int status = 302;
    };
    void accept_loop();
    void answer(int client);
    void send_body(int client, std::string const& path, std::uint64_t offset, std::uint64_t length, std::uint64_t shift);

    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, ServedFile> m_files;
    std::map<std::string, Redirect> m_redirects;
    std::map<std::string, std::uint64_t> m_holds;
    std::map<std::string, int> m_versions;
    std::map<std::string, int> m_gets;
    bool m_released = false;
    bool m_stopping = false;
    int m_held = 0;
    std::vector<ServedRequest> m_requests;
    std::vector<int> m_clients;
    std::vector<std::thread> m_connections;
};

}
