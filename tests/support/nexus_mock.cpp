/*
 * Answers a catalogue's GET requests with canned JSON from the mock server. The constructor gives
 * each endpoint its fixture through answer(), the same method a test calls later to put another
 * reply in front.
 */
#include "support/nexus_mock.h"

#include <fstream>
#include <sstream>

namespace korvel::test {

NexusMock::NexusMock()
{
    // A later route wins, so the named lists come after the mod read they would also match.
    answer(R"(/v1/users/validate\.json)", 200, fixture("validate.json"));
    // `[^/]+` does not cross a slash, so "/v1/games/g/mods/7/files.json" is left to its own route.
    answer(R"(/v1/games/[^/]+/mods/[^/]+\.json)", 200, fixture("mod.json"));
    answer(R"(/v1/games/[^/]+/mods/trending\.json)", 200, fixture("trending.json"));
    answer(R"(/v1/games/[^/]+/mods/latest_added\.json)", 200, fixture("latest_added.json"));
    answer(R"(/v1/games/[^/]+/mods/[^/]+/files\.json)", 200, fixture("files.json"));
    answer(R"(/v1/games/[^/]+/mods/[^/]+/files/[^/]+/download_link\.json)", 200, fixture("download_link.json"));
}

void NexusMock::answer(std::string const& path_pattern, int status, std::string body)
{
    m_server.on("GET", path_pattern, [status, body = std::move(body)](httplib::Request const&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
    });
}

std::string NexusMock::fixture(std::string const& name)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/data/catalog/nexus/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}
