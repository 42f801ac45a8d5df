#pragma once

// An in-process HTTP or HTTPS server on 127.0.0.1 standing in for an outside
// service. It listens on a free port from construction to destruction; each
// test sets the routes it needs and reads back what the client sent.
//
//     test::MockHttpServer server(test::MockHttpServer::Scheme::Https);
//     server.on("GET", "/v1/users/validate.json", [](auto const& req, auto& res) {
//         res.set_content(R"({"name":"u"})", "application/json");
//     });
//     ... client with base address server.base_url(), CA file server.ca_certificate_path() ...
//     EXPECT_EQ(server.requests().at(0).header("apikey"), "k");
//
// HTTPS uses a self-signed certificate for 127.0.0.1 and localhost, made when
// the server starts; clients trust it through ca_certificate_path().

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/temp_tree.h"

namespace korvel::test {

struct RecordedRequest {
    std::string method;
    std::string path; // without the query
    std::string target; // as sent, query included
    httplib::Params params;
    httplib::Headers headers;
    std::string body;

    // The first value of a header (names compare without case), or "".
    std::string header(std::string const& name) const;
    std::string param(std::string const& name) const;
};

class MockHttpServer {
public:
    enum class Scheme {
        Http,
        Https,
    };
    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;

    explicit MockHttpServer(Scheme scheme = Scheme::Http);
    ~MockHttpServer();
    MockHttpServer(MockHttpServer const&) = delete;
    MockHttpServer& operator=(MockHttpServer const&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no final slash.
    std::string base_url() const;

    // Routes `method` requests whose path matches `path_pattern` (a whole-path
    // regular expression) to `handler`. A later route for the same request
    // wins, so a test can override an earlier one. Unrouted requests answer
    // 404. May be called while clients are talking to the server.
    void on(std::string method, std::string path_pattern, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();

    // The PEM file of the server's certificate (HTTPS only).
    std::filesystem::path const& ca_certificate_path() const { return m_ca_path; }

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    void dispatch(httplib::Request const& request, httplib::Response& response);

    Scheme m_scheme;
    TempTree m_files;
    std::filesystem::path m_ca_path;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Route> m_routes;
    std::vector<RecordedRequest> m_requests;
};

}
