/*
 * Lets a test call an assistant tool by name and then see what it did. The constructor registers
 * the web routes on a local server and points the catalog at it; services() wires storage, server
 * and recorders together, and run() passes the call to ai_tool_dispatch(). A test first sets games
 * and replies with the save and answer helpers, then calls run(), then looks at the outcome, the
 * opener, the started downloads or the recorded search bodies. The replies and recorded bodies are
 * shared with the server's handlers, so both sides hold m_mutex when they touch them.
 */
#pragma once

// The assistant's tools over the real services: a temp storage root with two
// games, one HTTPS stand-in for the Nexus GraphQL search and the two Steam
// lookups, a recording opener, and downloads that record what they are asked.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai_tool_run.h"
#include "ai/background_downloads.h"
#include "library/mod_batch.h"
#include "platform/system_proxy.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/mock_http_server.h"
#include "support/recording_event_sink.h"

namespace korvel::ai::test_support {

namespace fs = std::filesystem;

// Reports success and keeps the targets in call order without opening anything. The members are
// mutable because the interface declares open() const.
class RecordingOpener final : public platform::Opener {
public:
    Result<void> open(std::string const& target) const override
    {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(target);
        return {};
    }
    // Goes into the same list as open(), so opened() alone doesn't tell the two kinds of call
    // apart.
    Result<void> show_in_file_manager(fs::path const& path) const override { return open(path.string()); }
    std::vector<std::string> opened() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller can go through it while further calls
        // are recorded.
        return m_opened;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_opened;
};

// Downloads that start nothing and remember each request.
class RecordingDownloads final {
public:
    // Of the metadata just the name and the page URL are kept; a test can't see the other members
    // here.
    struct Started {
        std::string url;
        std::string game_id;
        std::optional<std::string> name;
        std::optional<std::string> page_url;
    };
    Result<std::string> start_background_download(
        std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata)
    {
        std::lock_guard lock(m_mutex);
        // A refused request is not recorded, so started() holds accepted ones alone.
        if (m_refusal)
            return fail_text(*m_refusal);
        m_started.push_back({url, game_id, metadata.name, metadata.page_url});
        // The number is taken after the push, so the first id is "dl-recorded-1".
        return std::string("dl-recorded-") + std::to_string(m_started.size());
    }
    // Every later request is refused with this text.
    void refuse_with(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_refusal = std::move(text);
    }
    std::vector<Started> started() const
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Started> m_started;
    std::optional<std::string> m_refusal;
};

class AiToolTest : public storage::test_support::StorageFixture {
protected:
    AiToolTest()
    {
        // Has to be set before services() passes m_context on to the tools.
        m_context.machine.opener = m_opener;
        // The Steam context is given this environment; without proxy variables in it, its requests
        // go straight to the local server.
        for (auto name : platform::kProxyVariables)
            m_proxy_free->clear(std::string(name));
        m_proxy_free->clear("no_proxy");
        m_proxy_free->clear("NO_PROXY");
        m_server.on("POST", "/graphql", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            // With exceptions turned off, a body that is not JSON is stored as a discarded value
            // instead of throwing inside the handler.
            m_graphql_bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
            // Both kinds of search post to the same path, so the query text decides which reply is
            // sent.
            bool games = request.body.find("games(") != std::string::npos;
            response.set_content(games ? m_games : m_mods, "application/json");
        });
        m_server.on("GET", "/api/storesearch/", [this](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            response.set_content(m_store, "application/json");
        });
        m_server.on("POST", "/ISteamRemoteStorage/GetPublishedFileDetails/v1/",
            [this](httplib::Request const&, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                response.set_content(m_item, "application/json");
            });
        m_server.on("GET", R"(/v1/games/[^/]+/mods/[^/]+/files\.json)", [this](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            // Checked before the count goes down: with 2 left, two requests are answered (2 to 1,
            // 1 to 0) and the third gets 500. A negative count is neither stopped here nor lowered
            // below, so it means no limit. A reply with an error set in m_files_status uses up one
            // of the count too.
            if (m_files_ok_left == 0) {
                response.status = 500;
                return;
            }
            if (m_files_ok_left > 0)
                --m_files_ok_left;
            response.status = m_files_status;
            response.set_content(m_files, "application/json");
        });
        m_server.on("GET", R"(/v1/games/[^/]+/mods/[^/]+/files/[^/]+/download_link\.json)",
            [this](httplib::Request const&, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                response.status = m_link.first;
                response.set_content(m_link.second, "application/json");
            });
        // The same places that store_nexus_key() writes to, so a key stored by a test is the one
        // the catalog finds.
        m_catalog.settings = storage::settings_places(m_context);
        m_catalog.endpoints.nexusGraphql = m_server.base_url();
        m_catalog.endpoints.nexusApi = m_server.base_url();
        // Not the local server: the .test domain is reserved, so a request sent there by mistake
        // can't reach a real site.
        m_catalog.endpoints.nexusWeb = "https://www.nexus.test";
        m_catalog.endpoints.steamStore = m_server.base_url();
        m_catalog.endpoints.steamApi = m_server.base_url();
        // The server speaks HTTPS with its own certificate authority, which the client has to be
        // told about to accept the connection.
        m_catalog.endpoints.caFile = m_server.ca_certificate_path().string();
    }

    // Built anew for each run(), so changes a test makes to m_context or m_catalog count from the
    // next call. The result holds lambdas over this and a pointer to m_events, so it must not
    // outlive the fixture.
    AiToolServices services()
    {
        AiToolServices s;
        s.storage = m_context;
        s.catalog = [this] { return Result<catalog::CatalogContext>(m_catalog); };
        s.steam = [this] {
            return Result<workshop::SteamContext>(workshop::SteamContext {m_server.base_url(), m_server.base_url(),
                "https://community.test", m_server.ca_certificate_path(), m_proxy_free});
        };
        // Sends each download request to the recorder, so a tool gets an id back although nothing
        // is fetched.
        s.nexus = {m_context, m_catalog,
            [this](std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata) {
                return m_downloads.start_background_download(url, game_id, metadata);
            },
            &m_events, "https://www.nexus.test"};
        s.mods = {m_context, library::ParadoxPassContext::from(m_context.machine), library::list_mod_entries};
        s.open_log_dir_tool = "open_log_dir";
        s.toggle_operation = "toggle_mod_enabled";
        return s;
    }

    // The default is an empty object rather than null, so a tool without parameters still receives
    // a JSON object.
    AiToolOutcome run(std::string const& tool, nlohmann::json const& arguments = nlohmann::json::object())
    {
        return ai_tool_dispatch(services(), tool, arguments);
    }

    // The body is sent as given, so it may also be broken JSON; it stays in force until it is
    // replaced.
    void answer_mods(std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_mods = std::move(body);
    }
    void answer_store(std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_store = std::move(body);
    }
    void answer_item(nlohmann::json record)
    {
        std::lock_guard lock(m_mutex);
        // Adds the envelope of a details reply, so a test supplies just the record.
        m_item = nlohmann::json {{"response", {{"publishedfiledetails", {std::move(record)}}}}}.dump();
    }
    void answer_link(int status, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_link = {status, std::move(body)};
    }
    void answer_files_status(int status)
    {
        std::lock_guard lock(m_mutex);
        m_files_status = status;
    }
    // The file list is answered this many times more, then answered 500.
    void answer_files_ok_times(int times)
    {
        std::lock_guard lock(m_mutex);
        m_files_ok_left = times;
    }
    void store_nexus_key(std::string key)
    {
        // Starts from default settings, not from the stored ones, so anything else a test saved in
        // that file earlier is overwritten.
        storage::DesktopShellSettings settings;
        settings.nexusApiKey = std::move(key);
        ASSERT_TRUE(storage::save_desktop_shell_settings(m_catalog.settings, settings));
    }
    // A game "g1" with a folder mod "a" holding "a.txt".
    void toggle_game()
    {
        write(m_tree.path("game") / "run.sh", "#!/bin/sh\n");
        write(m_tree.path("mods") / "a" / "a.txt", "mod");
        model::UserGame g;
        g.id = "g1";
        g.name = "Game";
        g.install_dir = m_tree.path("game").string();
        g.mods_dir = m_tree.path("mods").string();
        // Names the file written above inside install_dir, so the hint leads to an existing file.
        g.executable_hint = "run.sh";
        save({g});
    }
    std::vector<nlohmann::json> graphql_bodies() const
    {
        std::lock_guard lock(m_mutex);
        return m_graphql_bodies;
    }
    std::vector<nlohmann::json> mods_searches() const
    {
        std::vector<nlohmann::json> out;
        // graphql_bodies() takes the lock itself, and m_mutex is not recursive, so this method
        // must not hold it. The bodies have to be JSON objects, because value() throws on anything
        // else.
        for (auto const& body : graphql_bodies())
            if (body.value("query", "").find("mods(") != std::string::npos)
                out.push_back(body);
        return out;
    }

    model::UserGame game(std::string id, std::string name, std::optional<fs::path> mods = std::nullopt)
    {
        model::UserGame g;
        g.id = std::move(id);
        g.name = std::move(name);
        if (mods)
            g.mods_dir = mods->string();
        return g;
    }
    void save(std::vector<model::UserGame> const& games) { ASSERT_TRUE(storage::save_user_games(m_context, games)); }
    void mod(fs::path const& folder, std::string const& file, std::string name, bool enabled)
    {
        write(folder / file, "x");
        auto db = storage::open_sidecar_db(folder);
        ASSERT_TRUE(db) << db.error();
        model::SidecarModMetadata record;
        record.name = std::move(name);
        // Goes into the record alone; the file keeps the name it was given.
        record.enabled = enabled;
        ASSERT_TRUE(storage::upsert_sidecar(**db, storage::mod_key_for(file), record));
    }

    // Kept here as well as in m_context, so a test can read opened() after a run.
    std::shared_ptr<RecordingOpener> m_opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<korvel::test::TestEnvironment> m_proxy_free = std::make_shared<korvel::test::TestEnvironment>();
    korvel::test::MockHttpServer m_server {korvel::test::MockHttpServer::Scheme::Https};
    catalog::CatalogContext m_catalog;
    RecordingDownloads m_downloads;
    korvel::test::RecordingEventSink m_events;
    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_graphql_bodies;
    // The search replies start out valid but without hits, while the file list and the download
    // link start out usable, so a test sets just the replies it is about.
    std::string m_mods = R"({"data":{"mods":{"totalCount":0,"nodes":[]}}})";
    std::string m_games = R"({"data":{"games":{"nodes":[]}}})";
    std::string m_store = R"({"total":0})";
    std::string m_item = R"({"response":{"publishedfiledetails":[]}})";
    std::string m_files = R"({"files":[{"file_id":5,"name":"Main","category_id":1,"is_primary":true,"uploaded_timestamp":1700000000}]})";
    int m_files_status = 200;
    // Negative means no limit; see the file list route.
    int m_files_ok_left = -1;
    // Status and body of the download link reply.
    std::pair<int, std::string> m_link {200, R"([{"name":"CDN","short_name":"cdn","URI":"https://cdn.test/a.zip?md5=x"}])"};
};

}
