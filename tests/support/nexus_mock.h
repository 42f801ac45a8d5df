#pragma once

// The Nexus Mods REST interface on an HTTPS mock: every route answers its
// fixture of tests/data/catalog/nexus until a test sets another answer, and
// the request log keeps each raw path and its headers.
//
//     test::NexusMock nexus;
//     nexus.answer(R"(/v1/users/validate\.json)", 401, "");
//     ... endpoints: nexusApi = nexus.base_url(), caFile = nexus.ca_file() ...
//     EXPECT_EQ(nexus.requests().at(0).header("apikey"), "k");

#include <filesystem>
#include <string>
#include <vector>

#include "support/mock_http_server.h"

namespace korvel::test {

class NexusMock {
public:
    NexusMock();

    // "https://127.0.0.1:<port>": the API host, the REST base is below "/v1".
    std::string base_url() const { return m_server.base_url(); }
    std::filesystem::path const& ca_file() const { return m_server.ca_certificate_path(); }

    // GET requests whose path matches `path_pattern` answer `status` and `body` (JSON).
    void answer(std::string const& path_pattern, int status, std::string body);
    // The text of a fixture file.
    static std::string fixture(std::string const& name);

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    void clear_requests() { m_server.clear_requests(); }
    MockHttpServer& server() { return m_server; }

private:
    MockHttpServer m_server {MockHttpServer::Scheme::Https};
};

}
