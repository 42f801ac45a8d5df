// The real program with --serve, on a temp storage root, talked to over HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <regex>
#include <set>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include "archive/pack_extract.h"
#include "deploy/enable.h"
#include "platform/file_layer.h"
#include "platform/process.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/background_media.h"
#include "storage/storage_root.h"
#include "support/media_bytes.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"
#include "support/tree_snapshot.h"

extern char** environ;

namespace {

// This build's korvel, or the one KORVEL_SERVED_PROGRAM names (the sanitizer
// run serves its own build of it to these tests).
std::string served_program()
{
    char const* named = std::getenv("KORVEL_SERVED_PROGRAM");
    return named && *named ? std::string(named) : std::string(KORVEL_BINARY_DIR "/bin/korvel");
}

class ServedKorvel {
public:
    // `errors`: a file for its standard error (else it is the test's own); `more_env`:
    // further NAME=value entries of its environment.
    explicit ServedKorvel(korvel::test::TempTree const& tree, std::optional<std::filesystem::path> errors = std::nullopt,
        std::vector<std::string> const& more_env = {})
    {
        // The single-instance guard lives in the runtime folder.
        std::filesystem::create_directories(tree.path("run"));
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (errors)
            posix_spawn_file_actions_addopen(&actions, 2, errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env_text = more_env;
        std::vector<std::string> defaults = {
            "KORVEL_STORAGE_DIR=" + tree.path("storage").string(),
            "XDG_CONFIG_HOME=" + tree.path("config").string(),
            "XDG_RUNTIME_DIR=" + tree.path("run").string(),
            "HOME=" + tree.root().string(),
            "LC_ALL=C.UTF-8",
        };
        // The test kit's endpoints file (every service at a closed port) unless the test names its own.
        if (char const* endpoints = std::getenv("KORVEL_ENDPOINTS"))
            defaults.push_back(std::string("KORVEL_ENDPOINTS=") + endpoints);
        // An entry of `more_env` stands in for the default of its name.
        for (auto const& entry : defaults) {
            auto name = entry.substr(0, entry.find('=') + 1);
            if (std::ranges::none_of(more_env, [&](auto const& given) { return given.starts_with(name); }))
                env_text.push_back(entry);
        }
        std::vector<char*> env;
        for (auto& entry : env_text)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::string program = served_program();
        char serve[] = "--serve";
        char* argv[] = {program.data(), serve, nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = fdopen(out[0], "r");
        // Log lines of the start-up (a settle, say) may come before the address.
        std::regex const serving(R"(^korvel: serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n$)");
        char line[4096] = {};
        while (m_out && std::fgets(line, sizeof line, m_out)) {
            std::string text = line;
            if (m_line.empty() || text.starts_with("korvel: "))
                m_line = text;
            std::smatch match;
            if (std::regex_search(text, match, serving)) {
                port = std::stoi(match[1]);
                token = match[2];
                break;
            }
            if (!text.starts_with("[") || text.find("] [") == std::string::npos)
                break;
        }
    }
    ~ServedKorvel()
    {
        // A test that ended early (a failed assertion) leaves it serving: it
        // is asked to stop and killed when it has not within a generous
        // bound, so a failure never hangs the run on it.
        if (m_pid > 0 && !ended()) {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 400 && !ended(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (!ended()) {
                ::kill(m_pid, SIGKILL);
                exit_code();
            }
        }
        if (m_out)
            std::fclose(m_out);
    }
    // Ends it as a service manager would, and answers its exit code.
    int stop()
    {
        terminate();
        return exit_code();
    }
    void terminate() { ::kill(m_pid, SIGTERM); }
    // Ends it as a crash would.
    int kill_hard()
    {
        ::kill(m_pid, SIGKILL);
        return exit_code();
    }
    int exit_code()
    {
        if (m_code >= 0 || m_pid <= 0)
            return m_code;
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid)
            m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_code;
    }

    std::string const& line() const { return m_line; }
    int port = 0;
    std::string token;

private:
    // Whether it has exited (reaped now if it just did), without waiting.
    bool ended()
    {
        if (m_code >= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t m_pid = -1;
    int m_code = -1;
    FILE* m_out = nullptr;
    std::string m_line;
};

// The status line of a request written as it stands, for headers no client library sends twice.
std::string raw_status_line(int port, std::string const& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n = 0;
        while (answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

std::string percent_encoded(std::string const& text)
{
    std::string out;
    for (unsigned char c : text)
        out += std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    return out;
}

}

TEST(Serve, PageCommandsEventsAndTheAccessList)
{
    korvel::test::TempTree tree;
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(10, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};

    auto index = client.Get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->body.find("正在启动桌面运行环境..."), std::string::npos);
    for (auto const* path : {"/mods", "/games/"}) {
        auto page = client.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_EQ(page->body, index->body) << path;
    }
    auto icon = client.Get("/favicon.svg");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");

    auto refused = client.Post("/ipc/get_app_summary", "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto summary = client.Post("/ipc/get_app_summary", token, "{}", "application/json");
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->status, 200) << summary->body;
    auto value = nlohmann::json::parse(summary->body);
    EXPECT_EQ(value["appName"], "Korvel");
    EXPECT_EQ(value["appVersion"], "2.7.0");
    EXPECT_EQ(value["os"], "linux");

    // Not in the page's grant: refused before any handler, with the dispatcher's text.
    auto acl = client.Post("/ipc/translate_text", token, R"({"text":"hello"})", "application/json");
    ASSERT_TRUE(acl);
    EXPECT_EQ(acl->status, 400);
    EXPECT_EQ(nlohmann::json::parse(acl->body), "Command translate_text not allowed by ACL");

    // show_main_window announces itself to the page over the event stream.
    std::latch connected(1);
    std::string seen;
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", korvel.port);
        stream.set_read_timeout(10, 0);
        bool greeted = false;
        stream.Get("/ipc-events?token=" + korvel.token, [&](char const* data, std::size_t length) {
            seen.append(data, length);
            if (!greeted && seen.find(": connected") != std::string::npos) {
                greeted = true;
                connected.count_down();
            }
            return seen.find("event: desktop://main-window-shown\ndata: null\n\n") == std::string::npos;
        });
        if (!greeted)
            connected.count_down();
    });
    connected.wait();
    auto shown = client.Post("/ipc/show_main_window", token, "{}", "application/json");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200) << shown->body;
    EXPECT_EQ(shown->body, "null");
    reader.join();
    EXPECT_NE(seen.find("event: desktop://main-window-shown\ndata: null\n\n"), std::string::npos) << seen;

    EXPECT_EQ(korvel.stop(), 0);
    EXPECT_TRUE(std::filesystem::exists(tree.path("storage/logs/korvel.log")));
}

TEST(Serve, AStartThatFailsSaysWhyAndLeavesTheBadSettingsFile)
{
    korvel::test::TempTree tree;
    auto const file = "config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json";
    tree.write(file, "{\"closeToTray\": tru");
    ServedKorvel korvel(tree, tree.path("stderr.txt"));
    EXPECT_EQ(korvel.exit_code(), 1);
    auto errors = tree.read("stderr.txt");
    EXPECT_NE(errors.find("korvel: 启动失败："), std::string::npos) << errors;
    EXPECT_NE(errors.find("desktop-shell.json"), std::string::npos) << errors;
    EXPECT_EQ(tree.read(file), "{\"closeToTray\": tru");
}

TEST(Serve, AnUnknownKeyInTheEndpointsFileStopsTheStart)
{
    korvel::test::TempTree tree;
    auto endpoints = tree.write("endpoints.json", R"({"nexusSite": "https://www.nexusmods.com"})");
    ServedKorvel korvel(tree, tree.path("stderr.txt"), {"KORVEL_ENDPOINTS=" + endpoints.string()});
    EXPECT_EQ(korvel.exit_code(), 1);
    EXPECT_EQ(korvel.line(), "");
    EXPECT_EQ(tree.read("stderr.txt"),
        "korvel: 启动失败：服务地址配置 " + endpoints.string() + " 无效：unknown field `nexusSite` at line 1 column 12\n");
}

TEST(Serve, AnAddedGameIsInTheManagersState)
{
    korvel::test::TempTree tree;
    std::filesystem::create_directories(tree.path("game"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};

    nlohmann::json input {{"input", {{"name", " Bar Quest "}, {"installDir", tree.path("game").string()}}}};
    auto added = client.Post("/ipc/add_user_game", token, input.dump(), "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    auto view = nlohmann::json::parse(added->body);
    EXPECT_EQ(view["name"], "Bar Quest");
    EXPECT_EQ(view["installDir"], tree.path("game").string());

    auto state = client.Post("/ipc/get_mod_manager_state", token, "{}", "application/json");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->status, 200) << state->body;
    auto games = nlohmann::json::parse(state->body)["games"];
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0]["id"], view["id"]);
    EXPECT_EQ(games[0]["name"], "Bar Quest");
    EXPECT_EQ(games[0]["modsDir"], tree.path("storage/mods/Bar Quest").string());
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, AHandAddedGameStaysTheUsersOwnAfterARestart)
{
    korvel::test::TempTree tree;
    tree.write("game/bin/bar.exe", "exe");
    tree.write("saves/s1.sav", "s");
    std::string id;
    {
        ServedKorvel korvel(tree);
        ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
        httplib::Client client("127.0.0.1", korvel.port);
        client.set_read_timeout(20, 0);
        httplib::Headers token {{"X-Korvel-Token", korvel.token}};
        // As the games screen saves a new game: added, then its paths saved.
        nlohmann::json input {{"input", {{"name", "Bar Quest"}, {"launcherHint", "Bar Quest"}, {"notes", ""}, {"installDir", tree.path("game").string()}}}};
        auto added = client.Post("/ipc/add_user_game", token, input.dump(), "application/json");
        ASSERT_TRUE(added);
        ASSERT_EQ(added->status, 200) << added->body;
        id = nlohmann::json::parse(added->body)["id"];
        nlohmann::json paths {{"gameId", id}, {"gamePath", tree.path("game/bin/bar.exe").string()},
            {"executableHint", "bar.exe"}, {"installDir", tree.path("game").string()}, {"modsDir", nullptr},
            {"savesDir", tree.path("saves").string()}};
        auto saved = client.Post("/ipc/save_game_paths", token, paths.dump(), "application/json");
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->status, 200) << saved->body;
        EXPECT_EQ(korvel.stop(), 0);
    }
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto state = client.Post("/ipc/get_mod_manager_state", token, "{}", "application/json");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->status, 200) << state->body;
    auto games = nlohmann::json::parse(state->body)["games"];
    ASSERT_EQ(games.size(), 1u) << games;
    EXPECT_EQ(games[0]["id"], id);
    EXPECT_EQ(games[0]["sourceKind"], "local") << games[0];
    EXPECT_EQ(games[0].value("notes", ""), "") << games[0];
    EXPECT_EQ(korvel.stop(), 0);
}

// Only the folders an enable made are offered, never the game's own empty
// ones; a folder that gained a file since the scan is kept.
TEST(Serve, AGamesEmptyFoldersAreListedAndOnlyTheStillEmptyOnesDeleted)
{
    korvel::test::TempTree tree;
    tree.write("game/keep.txt", "keep");
    tree.write("game/Data/file.txt", "data");
    std::filesystem::create_directories(tree.path("game/Data/shipped"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto post = [&](std::string const& command, nlohmann::json const& body) {
        auto got = client.Post("/ipc/" + command, token, body.dump(), "application/json");
        EXPECT_TRUE(got) << command;
        return got ? std::pair(got->status, got->body) : std::pair(0, std::string());
    };
    auto [added_status, added] = post("add_user_game", {{"input", {{"name", "Bar Quest"}, {"installDir", tree.path("game").string()}}}});
    ASSERT_EQ(added_status, 200) << added;
    auto const view = nlohmann::json::parse(added);
    std::string const id = view["id"];

    // A mod that made two folders, whose files the user then removed.
    korvel::model::GameView game;
    game.id = id;
    game.install_dir = tree.path("game").string();
    game.mods_dir = view["modsDir"];
    std::filesystem::path const mods(*game.mods_dir);
    tree.write((mods / "M/Data/Deep/er/m.txt").string(), "m");
    tree.write((mods / "M/Data/made/m.txt").string(), "m");
    korvel::test::TestMachine machine(tree.path("home"));
    auto context = korvel::storage::StorageContext::from(machine);
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == korvel::storage::kStorageDirEnv)
            return tree.path("storage").string();
        return std::nullopt;
    };
    context.files = &korvel::platform::posix_file_layer();
    auto enabled = korvel::deploy::enable_mod_deployment(context, game, mods, "M");
    ASSERT_TRUE(enabled) << enabled.error();
    std::filesystem::remove(tree.path("game/Data/Deep/er/m.txt"));
    std::filesystem::remove(tree.path("game/Data/made/m.txt"));

    auto [scan_status, scanned] = post("scan_game_empty_folders", {{"gameId", id}});
    ASSERT_EQ(scan_status, 200) << scanned;
    nlohmann::json const listed {tree.path("game/Data/Deep").string(), tree.path("game/Data/made").string()};
    EXPECT_EQ(nlohmann::json::parse(scanned), listed);

    // One folder gained a file since the scan: it is kept, with the file.
    tree.write("game/Data/Deep/er/late.txt", "late");
    auto [delete_status, deleted] = post("delete_empty_folders", {{"paths", listed}});
    ASSERT_EQ(delete_status, 200) << deleted;
    EXPECT_EQ(nlohmann::json::parse(deleted), (nlohmann::json {{"message", "已清理 1 个空文件夹，1 项失败。"}, {"path", nullptr}}));
    EXPECT_FALSE(std::filesystem::exists(tree.path("game/Data/made")));
    EXPECT_EQ(tree.read("game/Data/Deep/er/late.txt"), "late");
    EXPECT_TRUE(std::filesystem::is_directory(tree.path("game/Data/shipped")));

    auto [again_status, again] = post("scan_game_empty_folders", {{"gameId", id}});
    ASSERT_EQ(again_status, 200) << again;
    EXPECT_EQ(again, "[]");
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, RestoringTheEnvironmentTakesBothModsOut)
{
    namespace fs = std::filesystem;
    korvel::test::TempTree tree;
    tree.write("game/Data/shared.esp", "game's own");
    tree.write("game/keep.txt", "keep");
    auto before = korvel::test::snapshot_tree(tree.path("game"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    nlohmann::json input {{"input", {{"name", "Bar Quest"}, {"installDir", tree.path("game").string()}}}};
    auto added = client.Post("/ipc/add_user_game", token, input.dump(), "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    auto view = nlohmann::json::parse(added->body);

    // Two mods deployed over the same file, as the mod list's switch would.
    korvel::model::GameView game;
    game.id = view["id"];
    game.install_dir = tree.path("game").string();
    game.mods_dir = view["modsDir"];
    fs::path mods(*game.mods_dir);
    for (auto const& name : {"A", "B"}) {
        tree.write((mods / name / "Data/shared.esp").string(), name);
        tree.write((mods / name / "New" / (std::string(name) + ".txt")).string(), name);
    }
    korvel::test::TestMachine machine(tree.path("home"));
    auto context = korvel::storage::StorageContext::from(machine);
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == korvel::storage::kStorageDirEnv)
            return tree.path("storage").string();
        return std::nullopt;
    };
    context.files = &korvel::platform::posix_file_layer();
    for (auto const& name : {"A", "B"}) {
        auto enabled = korvel::deploy::enable_mod_deployment(context, game, mods, name);
        ASSERT_TRUE(enabled) << enabled.error();
    }
    ASSERT_EQ(tree.read("game/Data/shared.esp"), "B");

    auto restored = client.Post("/ipc/restore_game_environment", token,
        nlohmann::json {{"gameId", game.id}}.dump(), "application/json");
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->status, 200) << restored->body;
    EXPECT_EQ(nlohmann::json::parse(restored->body),
        (nlohmann::json {{"message", "已还原环境，卸载 2 个模组并恢复备份文件。"}, {"path", tree.path("game").string()}}));
    auto after = korvel::test::snapshot_tree(tree.path("game"));
    auto contents = [](korvel::test::TreeSnapshot const& snapshot) {
        std::map<std::string, std::string> out;
        for (auto const& [path, entry] : snapshot.entries)
            out[path] = entry.sha256;
        return out;
    };
    EXPECT_EQ(contents(after), contents(before));

    auto conflicts = client.Post("/ipc/get_persisted_conflicts", token,
        nlohmann::json {{"gameId", game.id}}.dump(), "application/json");
    ASSERT_TRUE(conflicts);
    ASSERT_EQ(conflicts->status, 200) << conflicts->body;
    EXPECT_EQ(conflicts->body, "[]");
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, ABaselineIsEstablishedAndRestored)
{
    korvel::test::TempTree tree;
    tree.write("game/Data/a.esp", "a");
    tree.write("game/Data/sub/b.esp", "b");
    tree.write("game/Cache/c.tmp", "c");
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto call = [&](std::string const& command, nlohmann::json const& args) {
        auto answer = client.Post("/ipc/" + command, token, args.dump(), "application/json");
        EXPECT_TRUE(answer) << command;
        return answer ? std::pair(answer->status, nlohmann::json::parse(answer->body)) : std::pair(0, nlohmann::json());
    };
    auto [added_status, view] = call("add_user_game", {{"input", {{"name", "Bar Quest"}, {"installDir", tree.path("game").string()}}}});
    ASSERT_EQ(added_status, 200) << view;
    std::string id = view["id"];
    nlohmann::json rules {{"pureBaselineRules",
        {{{"id", ""}, {"relativePath", "Data"}, {"mode", "snapshot"}}, {{"id", ""}, {"relativePath", "Cache"}, {"mode", "empty"}}}}};
    auto [rules_status, stored] = call("save_import_rules", {{"gameId", id}, {"rules", rules}});
    ASSERT_EQ(rules_status, 200) << stored;

    auto [made_status, made] = call("establish_pure_baseline", {{"gameId", id}});
    ASSERT_EQ(made_status, 200) << made;
    auto baseline = tree.path("storage/pure-baselines") / id;
    EXPECT_EQ(made, (nlohmann::json {{"message", "已建立纯净基线：2 条目录规则，其中 1 条完整缓存。"}, {"path", baseline.string()}}));
    auto contents = [](std::filesystem::path const& root) {
        std::map<std::string, std::string> out;
        for (auto const& [path, entry] : korvel::test::snapshot_tree(root).entries)
            out[path] = entry.sha256;
        return out;
    };
    auto data = contents(tree.path("game/Data"));
    EXPECT_EQ(contents(baseline / "snapshots/001"), data);

    std::filesystem::remove(tree.path("game/Data/a.esp"));
    tree.write("game/Data/sub/added.esp", "added");
    tree.write("game/Cache/more.tmp", "more");
    // The conflicts that follow a restore cannot be stored: the answer stays the restore's.
    tree.write((std::filesystem::path(view["modsDir"].get<std::string>()) / "conflicts").string(), "in the way");
    auto [restored_status, restored] = call("restore_pure_baseline", {{"gameId", id}});
    ASSERT_EQ(restored_status, 200) << restored;
    EXPECT_EQ(restored,
        (nlohmann::json {{"message",
                             "已恢复纯净化：2 个目录已强制还原。 当前没有需要还原的已安装模组。\n"
                             "Data：删除 2 个文件、1 个文件夹，还原 2 个文件、1 个文件夹。删除：Data/sub、Data/sub/added.esp、"
                             "Data/sub/b.esp。还原：Data/a.esp、Data/sub、Data/sub/b.esp。\n"
                             "Cache：删除 2 个文件、0 个文件夹，还原 0 个文件、0 个文件夹。删除：Cache/c.tmp、Cache/more.tmp。"},
            {"path", tree.path("game").string()}}));
    EXPECT_EQ(contents(tree.path("game/Data")), data);
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("game/Cache")));
    EXPECT_EQ(contents(tree.path("game")).size(), data.size() + 2);

    auto [missing_status, missing] = call("restore_pure_baseline", {{"gameId", "nobody"}});
    EXPECT_EQ(missing_status, 400);
    EXPECT_EQ(missing, "未找到对应的游戏。");
    EXPECT_EQ(korvel.stop(), 0);
    EXPECT_NE(tree.read("storage/logs/korvel.log").find("persisted conflicts recompute failed"), std::string::npos);
}

TEST(Serve, ASetInstallModeIsAnsweredBack)
{
    korvel::test::TempTree tree;
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};

    nlohmann::json input {{"gameId", "bar"}, {"modId", "Mod A.disabled"}, {"mode", " Hard_Link"}};
    auto set = client.Post("/ipc/set_mod_install_mode", token, input.dump(), "application/json");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(set->body, "\"hard_link\"");

    auto modes = client.Post("/ipc/get_mod_install_modes", token, "{}", "application/json");
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->status, 200) << modes->body;
    EXPECT_EQ(nlohmann::json::parse(modes->body), (nlohmann::json {{"bar|Mod A", "hard_link"}}));
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, AnInspectedArchiveIsAnsweredAgainFromTheCache)
{
    korvel::test::TempTree tree;
    tree.write("src/Hats/readme.txt", "Hats for everyone");
    std::string pack = "cd '" + tree.root().string() + "' && 7zz a 'Hat Pack.7z' ./src/Hats >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    auto archive = tree.path("Hat Pack.7z");
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(30, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    nlohmann::json input {{"sourcePath", archive.string()}};

    auto first = client.Post("/ipc/inspect_import_source", token, input.dump(), "application/json");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    auto value = nlohmann::json::parse(first->body);
    EXPECT_EQ(value["fileKind"], "7z");
    EXPECT_EQ(value["inferredName"], "Hat Pack");
    EXPECT_EQ(value["previewText"], "Hats for everyone");

    // Garbage of the same size and time: only the cache can answer as before.
    auto stamp = std::filesystem::last_write_time(archive);
    auto size = std::filesystem::file_size(archive);
    tree.write("Hat Pack.7z", std::string(size, 'x'));
    std::filesystem::last_write_time(archive, stamp);
    auto second = client.Post("/ipc/inspect_import_source", token, input.dump(), "application/json");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, 200) << second->body;
    EXPECT_EQ(second->body, first->body);
    auto work = tree.path("storage/temp-import-inspection");
    EXPECT_TRUE(!std::filesystem::exists(work) || std::filesystem::is_empty(work));
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, ImportsAZipAFolderAndAFileAndTheSameZipAgain)
{
    korvel::test::TempTree tree;
    tree.write("src/Hats/readme.txt", "Hats for everyone");
    tree.write("src/Boots/boots.esp", "boots");
    tree.write("src/Cape.pak", "cape");
    std::string pack = "cd '" + tree.path("src").string() + "' && 7zz a -tzip 'Hat Pack.zip' ./Hats >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(30, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};

    nlohmann::json input {{"input", {{"name", "Temp Quest"}, {"modStorageKey", "temp"}}}};
    auto added = client.Post("/ipc/add_user_game", token, input.dump(), "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    auto mods = tree.path("storage/mods/Temp Quest");
    struct Step {
        std::string source;
        std::string message;
        std::string target;
    };
    Step const steps[] = {
        {"src/Hat Pack.zip", "压缩包模组已解压导入。", "Hat Pack"},
        {"src/Boots", "目录模组已导入。", "Boots"},
        {"src/Cape.pak", "模组文件已复制到模组目录。", "Cape.pak"},
        {"src/Hat Pack.zip", "压缩包模组已解压导入。", "Hat Pack (2)"},
    };
    for (auto const& step : steps) {
        nlohmann::json call {{"gameId", "temp"}, {"sourcePath", tree.path(step.source).string()}};
        auto imported = client.Post("/ipc/import_mod", token, call.dump(), "application/json");
        ASSERT_TRUE(imported) << step.source;
        ASSERT_EQ(imported->status, 200) << imported->body;
        EXPECT_EQ(nlohmann::json::parse(imported->body),
            (nlohmann::json {{"message", step.message}, {"path", (mods / step.target).string()}}));
    }
    EXPECT_EQ(tree.read("storage/mods/Temp Quest/Hat Pack (2)/Hats/readme.txt"), "Hats for everyone");
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, AnUpdatedModIsRedeployedAndImportedModsAreExported)
{
    namespace fs = std::filesystem;
    korvel::test::TempTree tree;
    tree.write("src/Hats/Data/hat.esp", "old hat");
    tree.write("src/Cape.pak", "cape");
    tree.write("upd/Data/hat.esp", "new hat");
    tree.write("upd/Data/brim.esp", "brim");
    for (auto const& [folder, zip] : {std::pair {"src", "Hats.zip"}, std::pair {"upd", "Hats 2.zip"}}) {
        std::string pack = "cd '" + tree.path(folder).string() + "' && 7zz a -tzip '" + zip
            + "' ./" + (std::string(folder) == "src" ? "Hats/Data" : "Data") + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(pack.c_str()), 0);
    }
    fs::create_directories(tree.path("game"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(30, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto call = [&](std::string const& command, nlohmann::json const& args) {
        auto answer = client.Post("/ipc/" + command, token, args.dump(), "application/json");
        EXPECT_TRUE(answer) << command;
        EXPECT_EQ(answer ? answer->status : 0, 200) << command << ": " << (answer ? answer->body : "");
        return answer && answer->status == 200 ? nlohmann::json::parse(answer->body) : nlohmann::json();
    };
    auto view = call("add_user_game", {{"input", {{"name", "Bar Quest"}, {"installDir", tree.path("game").string()}}}});
    std::string const game_id = view["id"];
    fs::path mods(view["modsDir"].get<std::string>());
    call("import_mod", {{"gameId", game_id}, {"sourcePath", tree.path("src/Hats.zip").string()}});
    call("import_mod", {{"gameId", game_id}, {"sourcePath", tree.path("src/Cape.pak").string()}});

    korvel::model::GameView game;
    game.id = game_id;
    game.install_dir = tree.path("game").string();
    game.mods_dir = mods.string();
    korvel::test::TestMachine machine(tree.path("home"));
    auto context = korvel::storage::StorageContext::from(machine);
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == korvel::storage::kStorageDirEnv)
            return tree.path("storage").string();
        return std::nullopt;
    };
    context.files = &korvel::platform::posix_file_layer();
    auto enabled = korvel::deploy::enable_mod_deployment(context, game, mods, "Hats");
    ASSERT_TRUE(enabled) << enabled.error();
    ASSERT_EQ(tree.read("game/Data/hat.esp"), "old hat");

    auto updated = call("update_mod_info",
        {{"input", {{"gameId", game_id}, {"fileName", "Hats"}, {"name", "新帽子"}, {"updateArchivePath", tree.path("upd/Hats 2.zip").string()}}}});
    EXPECT_EQ(updated["id"], game_id);
    std::map<std::string, std::string> names;
    for (auto const& mod : updated["mods"])
        names[mod["fileName"]] = mod["name"];
    EXPECT_EQ(names["Hats"], "新帽子");
    EXPECT_TRUE(names.contains("Cape.pak"));
    EXPECT_EQ(tree.read("game/Data/hat.esp"), "new hat");
    EXPECT_EQ(tree.read("game/Data/brim.esp"), "brim");

    auto target = tree.path("out/mods.zip");
    auto exported = call("export_enabled_mods",
        {{"gameId", game_id}, {"targetPath", target.string()}, {"selectedFileNames", {"Cape.pak", " Hats "}}});
    EXPECT_EQ(exported, (nlohmann::json {{"message", "已导出已选择模组。"}, {"path", target.string()}}));
    int code = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(archive, nullptr) << code;
    std::set<std::string> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        entries.insert(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_discard(archive);
    EXPECT_EQ(entries,
        (std::set<std::string> {"Cape.pak", "Hats/", "Hats/Data/", "Hats/Data/hat.esp", "Hats/Data/brim.esp"}));
    EXPECT_EQ(korvel.stop(), 0);
}

// The page's token is enough to choose a background, so a background is only
// ever a picture or video judged by its bytes, and never the user's key or
// settings: otherwise the bytes command would hand them to the page.
TEST(Serve, OnlyPicturesAndVideosBecomeTheBackground)
{
    korvel::test::TempTree tree;
    std::string const secret(32, 'k');
    auto key = tree.write("config/korvel/user.key", secret);
    auto private_key = tree.write("home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + secret + "\n");
    auto picture = tree.write("pictures/sky.txt", korvel::test::png_bytes("sky"));
    auto key_named_png = tree.write("pictures/x.png", secret);
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto post = [&](std::string const& command, std::string const& body) {
        auto answer = client.Post("/ipc/" + command, token, body, "application/json");
        EXPECT_TRUE(answer) << command;
        return answer;
    };
    auto state = post("get_desktop_shell_state", "{}");
    ASSERT_EQ(state->status, 200) << state->body;
    auto settings = tree.path("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json");
    ASSERT_TRUE(std::filesystem::exists(settings));

    for (auto const& path : {key, settings, private_key}) {
        auto chosen = post("update_desktop_shell_settings", nlohmann::json {{"backgroundImagePath", path.string()}}.dump());
        EXPECT_EQ(chosen->status, 400) << path;
        EXPECT_EQ(nlohmann::json::parse(chosen->body), korvel::storage::unfit_background_media_text(path.string()));
        auto bytes = post("get_background_media_bytes", "{}");
        EXPECT_EQ(bytes->status, 400) << path;
        EXPECT_EQ(nlohmann::json::parse(bytes->body), "尚未配置背景媒体。");
    }
    EXPECT_FALSE(std::filesystem::exists(tree.path("storage/background-media")));

    auto chosen = post("update_desktop_shell_settings", nlohmann::json {{"backgroundImagePath", picture.string()}}.dump());
    ASSERT_EQ(chosen->status, 200) << chosen->body;
    auto stored = nlohmann::json::parse(chosen->body)["settings"]["backgroundImagePath"].get<std::string>();
    EXPECT_TRUE(stored.ends_with(".png")) << stored;
    auto bytes = post("get_background_media_bytes", "{}");
    EXPECT_EQ(bytes->status, 200);
    EXPECT_EQ(bytes->body, korvel::test::png_bytes("sky"));

    auto local = client.Get("/local-file/" + percent_encoded(key_named_png.string()) + "?token=" + korvel.token);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->status == 404 || local->status == 403) << local->status;
    EXPECT_EQ(local->body.find(secret), std::string::npos);
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, LocalFilesAreTheUsersMediaAndRequestsAreBounded)
{
    korvel::test::TempTree tree;
    tree.write("config/korvel/user.key", std::string(32, 'k'));
    auto settings = tree.write("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json", "{}");
    auto cover = tree.write("storage/covers/g1/cover.png", korvel::test::png_bytes("cover"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto local_file = [&](std::string const& path) { return client.Get("/local-file/" + percent_encoded(path) + "?token=" + korvel.token); };

    auto served = local_file(cover.string());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, korvel::test::png_bytes("cover"));
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
    for (auto const& path : {tree.path("config/korvel/user.key").string(), settings.string(), tree.path("config/korvel/user.key").string() + std::string(1, '\0') + ".png"}) {
        auto refused = local_file(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 404) << path;
        EXPECT_EQ(refused->body.find(std::string(32, 'k')), std::string::npos);
    }

    // Scripts come from the program only; its inline bridge by its digest.
    auto index = client.Get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->get_header_value("Content-Security-Policy").starts_with("script-src 'self' blob: 'wasm-unsafe-eval' 'sha256-")) << index->get_header_value("Content-Security-Policy");

    auto too_long = client.Post("/ipc/get_app_summary", token, std::string(std::size_t {20} << 20, ' '), "application/json");
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->status, 413);
    auto summary = client.Post("/ipc/get_app_summary", token, std::string(1 << 20, ' ') + "{}", "application/json");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200) << summary->body;

    auto ours = fmt::format("Host: 127.0.0.1:{}\r\n", korvel.port);
    auto request = [&](std::string const& hosts) { return "GET /index.html HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n"; };
    EXPECT_EQ(raw_status_line(korvel.port, request(ours)), "HTTP/1.1 200 OK");
    EXPECT_EQ(raw_status_line(korvel.port, request(ours + "Host: evil.example\r\n")), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(raw_status_line(korvel.port, request(ours + ours)), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, ASecondServeOnTheSameFoldersSaysSoAndEnds)
{
    korvel::test::TempTree tree;
    ServedKorvel first(tree);
    ASSERT_GT(first.port, 0) << "first line: " << first.line();
    ServedKorvel second(tree, tree.path("stderr.txt"));
    EXPECT_EQ(second.exit_code(), 1);
    EXPECT_EQ(tree.read("stderr.txt"), "korvel: korvel 已在运行：同一数据目录只能由一个 korvel 使用，本次启动已退出。\n");

    httplib::Client client("127.0.0.1", first.port);
    client.set_read_timeout(10, 0);
    auto summary = client.Post("/ipc/get_app_summary", httplib::Headers {{"X-Korvel-Token", first.token}}, "{}", "application/json");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200);
    EXPECT_EQ(first.stop(), 0);
}

// The runtime folder keys only the window's hand-over; the storage root has a
// lock of its own, so a second start with another runtime folder is refused too,
// and one with another storage root (the app data folder shared) as well.
TEST(Serve, ASecondServeOnTheSameStorageRootWithAnotherRuntimeFolderEnds)
{
    korvel::test::TempTree tree;
    ServedKorvel first(tree);
    ASSERT_GT(first.port, 0) << "first line: " << first.line();
    std::filesystem::create_directories(tree.path("run2"));
    ServedKorvel second(tree, tree.path("stderr.txt"), {"XDG_RUNTIME_DIR=" + tree.path("run2").string()});
    EXPECT_EQ(second.exit_code(), 1);
    EXPECT_EQ(second.port, 0);
    EXPECT_EQ(tree.read("stderr.txt"), "korvel: korvel 已在运行：同一数据目录只能由一个 korvel 使用，本次启动已退出。\n");
    EXPECT_EQ(first.stop(), 0);

    // Once the first has ended, the root is free again; a holder killed with
    // SIGKILL frees it at once too.
    for (int round = 0; round < 3; ++round) {
        ServedKorvel next(tree, std::nullopt, {"XDG_RUNTIME_DIR=" + tree.path(round % 2 ? "run" : "run2").string()});
        ASSERT_GT(next.port, 0) << "round " << round << ", first line: " << next.line();
        EXPECT_EQ(next.kill_hard(), 128 + SIGKILL);
    }
    ServedKorvel last(tree, std::nullopt, {"XDG_RUNTIME_DIR=" + tree.path("run2").string()});
    EXPECT_GT(last.port, 0) << "first line: " << last.line();
    EXPECT_EQ(last.stop(), 0);
}

// The address is given out only once the journal a cut-off enable left is
// settled: a client that reads it never finds the game mid-recovery.
TEST(Serve, TheAddressComesAfterTheStartUpSettle)
{
    korvel::test::TempTree tree;
    nlohmann::json targets = nlohmann::json::array();
    for (int i = 0; i < 400; ++i) {
        auto name = fmt::format("f{}.txt", i);
        tree.write("mods/A/" + name, "mod bytes");
        tree.write("game/" + name, "mod bytes");
        targets.push_back({{"kind", "new"}, {"target", tree.path("game/" + name).string()},
            {"source", tree.path("mods/A/" + name).string()}});
    }
    nlohmann::json journal {{"operation", "cut-off"}, {"gameId", "g1"}, {"modsDir", tree.path("mods").string()},
        {"modKey", "A"}, {"fileName", "A"}, {"backupSet", ""}, {"createdDirs", nlohmann::json::array()},
        {"targets", targets}, {"records", nlohmann::json::object()}, {"released", nlohmann::json::array()}};
    tree.write("storage/deploy-journal/g1.json", journal.dump());
    tree.write("storage/deploy-journal/g2.json.tmp", "{\"operation\": \"cut");

    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    EXPECT_FALSE(std::filesystem::exists(tree.path("storage/deploy-journal")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("game/f0.txt")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("game/f399.txt")));
    EXPECT_EQ(korvel.stop(), 0);
}

// A disable that brought every file back but found no room for its records
// left its journal; the start writes the records and its startup report says so.
TEST(Serve, TheStartupReportNamesTheDisableTheStartFinished)
{
    korvel::test::TempTree tree;
    nlohmann::json journal {{"operation", "u-cut-off"}, {"kind", "uninstall"}, {"gameId", "g1"},
        {"modsDir", tree.path("mods").string()}, {"modKey", "A"}, {"fileName", "A"}, {"backupSet", ""},
        {"createdDirs", nlohmann::json::array()}, {"targets", nlohmann::json::array()},
        {"records", {{"A", {{"enabled", false}}}}}, {"released", nlohmann::json::array()}};
    tree.write("mods/A/a.txt", "mod bytes");
    tree.write("storage/deploy-journal/g1.json", journal.dump());

    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    EXPECT_FALSE(std::filesystem::exists(tree.path("storage/deploy-journal/g1.json")));
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(60, 0);
    auto report = client.Post("/ipc/run_startup_checks", {{"X-Korvel-Token", korvel.token}}, "{}", "application/json");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200) << report->body;
    auto issues = nlohmann::json::parse(report->body).at("issues").get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(issues, "g1: 上次未完成的停用已补完：A，文件已还原，记录已更新。"), issues.end())
        << report->body;
    EXPECT_EQ(korvel.stop(), 0);
}

// Waits (without sleeping a fixed time) until `done` holds; gives up after 60 s.
template <typename Pred>
bool eventually(Pred done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A quit while blocking commands run: run_startup_checks and get_mod_manager_state both
// sit in a dotnet probe that the test holds until the program has left its event loop.
// Their jobs still use the startup checks and the storage; the program ends them before
// it destroys those, and exits cleanly (in the asan build a job that outlives them is a
// use after free, reported on standard error).
TEST(Serve, AQuitWhileStartupChecksRunWaitsForTheirJobs)
{
    korvel::test::TempTree tree;
    auto const probes = tree.path("probes").string();
    auto const release = tree.path("release").string();
    tree.write("bin/dotnet",
        "#!/bin/sh\necho started >> '" + probes + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done\n"
                                                                                  "echo 'Microsoft.NETCore.App 8.0.11 [/d]'\n");
    ::chmod(tree.path("bin/dotnet").c_str(), 0755);
    ServedKorvel korvel(tree, tree.path("stderr.txt"), {"PATH=" + tree.path("bin").string() + ":/usr/bin:/bin"});
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();

    std::vector<std::optional<int>> statuses(2);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        callers.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", korvel.port);
            client.set_read_timeout(60, 0);
            httplib::Headers token {{"X-Korvel-Token", korvel.token}};
            auto const* command = i == 0 ? "/ipc/run_startup_checks" : "/ipc/get_mod_manager_state";
            if (auto answer = client.Post(command, token, "{}", "application/json"))
                statuses[i] = answer->status;
        });
    }
    auto probes_started = [&] {
        std::error_code error;
        return std::filesystem::exists(probes, error) && tree.read("probes") == "started\nstarted\n";
    };
    bool const both_running = eventually(probes_started);
    korvel.terminate();
    // The held calls are answered as the event loop ends; only then is the probe let go.
    for (auto& caller : callers)
        caller.join();
    tree.write("release", "");
    ASSERT_TRUE(both_running) << "probes: " << (std::filesystem::exists(probes) ? tree.read("probes") : "none");
    EXPECT_EQ(statuses, (std::vector<std::optional<int>> {503, 503}));

    EXPECT_EQ(korvel.exit_code(), 0);
    auto errors = tree.read("stderr.txt");
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

// A game added over a folder of mods, two imported mods over one game file and a ZIP put in by
// hand: listed, shown in detail, analysed, renamed, copied and counted.
TEST(Serve, ModsAreShownRenamedCopiedAndCounted)
{
    namespace fs = std::filesystem;
    korvel::test::TempTree tree;
    tree.write("game/Data/shared.esp", "game's own");
    tree.write("src/Hats/Data/shared.esp", "hats");
    tree.write("src/Hats/cover.png", std::string("\x89PNG\r\n\x1a\n", 8) + "cover");
    tree.write("src/Hats/preview.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "preview");
    tree.write("src/Boots/Data/shared.esp", "boots");
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(30, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto post = [&](std::string const& command, nlohmann::json const& body) {
        auto answer = client.Post("/ipc/" + command, token, body.dump(), "application/json");
        EXPECT_TRUE(answer) << command;
        if (!answer)
            return nlohmann::json();
        EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
        return nlohmann::json::parse(answer->body, nullptr, false);
    };

    auto file_names = [](nlohmann::json const& records) {
        std::vector<std::string> names;
        for (auto const& record : records)
            names.push_back(record.value("fileName", ""));
        return names;
    };

    // A folder that already holds mods: the new game is answered with them.
    tree.write("old mods/Alpha/alpha.esp", "alpha");
    tree.write("old mods/Beta/beta.esp", "beta");
    auto old_game = post("add_user_game", {{"input", {{"name", "Old Quest"}, {"modsDir", tree.path("old mods").string()}}}});
    EXPECT_EQ(file_names(old_game["mods"]), (std::vector<std::string> {"Alpha", "Beta"}));

    post("add_user_game",
        {{"input", {{"name", "Hat Quest"}, {"modStorageKey", "hats"}, {"installDir", tree.path("game").string()}}}});
    auto const mods = tree.path("storage/mods/Hat Quest");
    for (auto const& name : {"Hats", "Boots"})
        post("import_mod", {{"gameId", "hats"}, {"sourcePath", tree.path(std::string("src/") + name).string()}});

    // A ZIP copied in by hand is extracted by the deep list's sync and then deleted.
    tree.write("src/Cape/Data/cape.esp", "cape");
    std::string pack = "cd '" + tree.path("src").string() + "' && 7zz a -tzip Cape.zip ./Cape >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    fs::copy_file(tree.path("src/Cape.zip"), mods / "Cape.zip");
    auto deep = post("get_game_mods_deep", {{"gameId", "hats"}});
    auto deep_names = file_names(deep);
    std::ranges::sort(deep_names);
    EXPECT_EQ(deep_names, (std::vector<std::string> {"Boots", "Cape", "Hats"})) << deep.dump();
    EXPECT_FALSE(fs::exists(mods / "Cape.zip"));
    EXPECT_EQ(tree.read("storage/mods/Hat Quest/Cape/Cape/Data/cape.esp"), "cape");

    // Both enabled mods bring Data/shared.esp: the analysis names them and stores it.
    korvel::model::GameView game;
    game.id = "hats";
    game.install_dir = tree.path("game").string();
    game.mods_dir = mods.string();
    korvel::test::TestMachine machine(tree.path("home"));
    auto context = korvel::storage::StorageContext::from(machine);
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == korvel::storage::kStorageDirEnv)
            return tree.path("storage").string();
        return std::nullopt;
    };
    context.files = &korvel::platform::posix_file_layer();
    // Deployed as the mod list's switch would.
    for (auto const& name : {"Hats", "Boots"}) {
        auto enabled = korvel::deploy::enable_mod_deployment(context, game, mods, name);
        ASSERT_TRUE(enabled) << enabled.error();
    }
    auto analysis = post("analyze_game_mods", {{"gameId", "hats"}});
    EXPECT_EQ(analysis["loadOrder"], (nlohmann::json {"Hats", "Boots", "Cape"}));
    EXPECT_EQ(analysis["conflicts"],
        (nlohmann::json {{{"owners", {"Hats", "Boots"}}, {"enabledOwners", {"Hats", "Boots"}}}}))
        << analysis.dump();
    EXPECT_EQ(post("get_persisted_conflicts", {{"gameId", "hats"}}), analysis["conflicts"]);

    auto detail = post("get_mod_detail", {{"gameId", "hats"}, {"fileName", "Hats"}});
    EXPECT_EQ(detail["fileName"], "Hats");
    EXPECT_EQ(detail["imageFiles"],
        (nlohmann::json {(mods / "Hats" / "cover.png").string(), (mods / "Hats" / "preview.jpg").string()}));

    EXPECT_EQ(post("rename_mod", {{"gameId", "hats"}, {"fileName", "Boots"}, {"newFileName", " Boots II "}}),
        (nlohmann::json {{"message", "模组已重命名。"}, {"path", (mods / "Boots II").string()}}));
    EXPECT_EQ(post("duplicate_mod", {{"gameId", "hats"}, {"fileName", "Hats"}, {"newFileName", "Hats copy"}}),
        (nlohmann::json {{"message", "模组已复制。"}, {"path", (mods / "Hats copy").string()}}));
    EXPECT_EQ(tree.read("storage/mods/Hat Quest/Hats copy/Data/shared.esp"), "hats");
    EXPECT_EQ(post("get_mod_count_summary", nlohmann::json::object()),
        (nlohmann::json {{"gamesWithMods", 1}, {"gamesTotal", 2}, {"modsTotal", 4}}));
    // The old folder's mods count once a list has recorded them.
    EXPECT_EQ(file_names(post("get_game_mods", {{"gameId", old_game["id"]}})), (std::vector<std::string> {"Alpha", "Beta"}));
    EXPECT_EQ(post("get_mod_count_summary", nlohmann::json::object()),
        (nlohmann::json {{"gamesWithMods", 2}, {"gamesTotal", 2}, {"modsTotal", 6}}));
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, AnIntegratedPackReplacesAGameWithTwoDeployedMods)
{
    namespace fs = std::filesystem;
    korvel::test::TempTree tree;
    tree.write("game/Data/shared.esp", "game's own");
    auto before = korvel::test::snapshot_tree(tree.path("game"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(60, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    nlohmann::json input {{"input", {{"name", "Pack Quest"}, {"installDir", tree.path("game").string()}}}};
    auto added = client.Post("/ipc/add_user_game", token, input.dump(), "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    auto view = nlohmann::json::parse(added->body);
    korvel::model::GameView game;
    game.id = view["id"];
    game.install_dir = tree.path("game").string();
    game.mods_dir = view["modsDir"];
    fs::path mods(*game.mods_dir);

    // Two mods deployed over the same game file.
    korvel::test::TestMachine machine(tree.path("home"));
    auto context = korvel::storage::StorageContext::from(machine);
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == korvel::storage::kStorageDirEnv)
            return tree.path("storage").string();
        return std::nullopt;
    };
    for (auto const& name : {"A", "B"}) {
        tree.write((mods / name / "Data/shared.esp").string(), name);
        auto enabled = korvel::deploy::enable_mod_deployment(context, game, mods, name);
        ASSERT_TRUE(enabled) << enabled.error();
    }
    ASSERT_EQ(tree.read("game/Data/shared.esp"), "B");

    // A pack made elsewhere: its mod was deployed there.
    tree.write("packsrc/Packed/Data/packed.esp", "packed");
    {
        auto db = korvel::storage::open_sidecar_db(tree.path("packsrc"));
        ASSERT_TRUE(db) << db.error();
        korvel::model::SidecarModMetadata record;
        record.sequence = 1;
        record.enabled = true;
        record.install_target_dir = "/usr";
        record.installed_files.push_back({});
        ASSERT_TRUE(korvel::storage::upsert_sidecar(**db, "Packed", record));
    }
    std::string make = "cd '" + tree.path("packsrc").string() + "' && 7zz a -tzip -mem=AES256 -p"
        + std::string(korvel::archive::configured_pack_password()) + " ../pack.zip . >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);

    nlohmann::json call {{"gameId", game.id}, {"sourcePath", tree.path("pack.zip").string()}};
    auto imported = client.Post("/ipc/import_integrated_mod_pack", token, call.dump(), "application/json");
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
    EXPECT_EQ(nlohmann::json::parse(imported->body),
        (nlohmann::json {{"message", "整合包已导入，当前游戏的原 MOD 已被完整替换。"}, {"path", mods.string()}}));

    // The old deployments are out of the game, the old folder is gone.
    auto contents = [](korvel::test::TreeSnapshot const& snapshot) {
        std::map<std::string, std::string> out;
        for (auto const& [path, entry] : snapshot.entries)
            out[path] = entry.sha256;
        return out;
    };
    EXPECT_EQ(contents(korvel::test::snapshot_tree(tree.path("game"))), contents(before));
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(mods))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.front(), ".mod-manager.db");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Packed"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "A"), 0);
    for (auto const& entry : fs::directory_iterator(mods.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".integrated-pack")) << entry.path();

    // The new record is valid here: nothing deployed, no target outside the game.
    auto records = korvel::storage::load_all_sidecars(mods, game.id);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->count("Packed"), 1u);
    auto const& packed = records->at("Packed");
    EXPECT_EQ(packed.enabled, false);
    EXPECT_TRUE(packed.installed_files.empty());
    EXPECT_FALSE(packed.install_target_dir);
    EXPECT_EQ(korvel.stop(), 0);
}

TEST(Serve, ModsAreSwitchedSavedRestoredDeletedAndSwitchedInTheBackground)
{
    namespace fs = std::filesystem;
    using nlohmann::json;
    korvel::test::TempTree tree;
    tree.write("game/run.sh", "#!/bin/sh\n");
    fs::permissions(tree.path("game/run.sh"), fs::perms::owner_exec, fs::perm_options::add);
    tree.write("game/Data/base.txt", "the game's own");
    tree.write("src/Boots/Data/boots.esp", "boots");
    tree.write("src/Hats/Data/hat.esp", "hats");
    std::string pack = "cd '" + tree.path("src").string() + "' && 7zz a -tzip 'Hat Pack.zip' ./Hats >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    auto const before = korvel::test::snapshot_tree(tree.path("game"));
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(30, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto post = [&](std::string const& command, json const& body) {
        auto answer = client.Post("/ipc/" + command, token, body.dump(), "application/json");
        EXPECT_TRUE(answer) << command;
        if (!answer)
            return std::pair<int, json>(0, json());
        EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
        return std::pair<int, json>(answer->status, json::parse(answer->body));
    };
    auto mods_of = [&] {
        std::map<std::string, bool> states;
        for (auto const& mod : post("get_game_mods_deep", {{"gameId", "temp"}}).second)
            states[mod["fileName"]] = mod["enabled"];
        return states;
    };

    post("add_user_game", {{"input", {{"name", "Temp Quest"}, {"modStorageKey", "temp"}, {"installDir", tree.path("game").string()}, {"executableHint", "run.sh"}}}});
    for (auto const* source : {"src/Boots", "src/Hat Pack.zip"})
        post("import_mod", {{"gameId", "temp"}, {"sourcePath", tree.path(source).string()}});
    auto const library = tree.path("storage/mods/Temp Quest");

    EXPECT_EQ(post("batch_update_mods", {{"gameId", "temp"}, {"fileNames", {"Boots", "Hat Pack"}}, {"action", "enable"}})
                  .second["message"],
        "已批量启用 2 个模组。");
    EXPECT_EQ(tree.read("game/Data/boots.esp"), "boots");
    std::vector<std::string> hats;
    for (auto const& entry : fs::recursive_directory_iterator(tree.path("game")))
        if (entry.path().filename() == "hat.esp")
            hats.push_back(tree.read(entry.path().string()));
    EXPECT_EQ(hats, std::vector<std::string> {"hats"});
    EXPECT_TRUE(fs::equivalent(tree.path("game/Data/boots.esp"), library / "Boots/Data/boots.esp"));
    EXPECT_EQ(mods_of(), (std::map<std::string, bool> {{"Boots", true}, {"Hat Pack", true}}));

    auto profile = post("save_mod_profile", {{"gameId", "temp"}, {"name", "P"}, {"orderedFileNames", {"Hat Pack", "Boots"}}})
                       .second;
    for (auto const* name : {"Boots", "Hat Pack"})
        EXPECT_EQ(post("toggle_mod_enabled", {{"gameId", "temp"}, {"fileName", name}, {"enabled", false}}).second["message"],
            "模组已禁用。");
    EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(before, korvel::test::snapshot_tree(tree.path("game")))), "");
    post("reorder_mods", {{"gameId", "temp"}, {"orderedFileNames", {"Boots", "Hat Pack"}}});

    auto restored = post("restore_mod_profile", {{"gameId", "temp"}, {"profileId", profile["id"]}}).second;
    EXPECT_EQ(restored["loadOrder"], json({"Hat Pack", "Boots"}));
    EXPECT_EQ(mods_of(), (std::map<std::string, bool> {{"Boots", true}, {"Hat Pack", true}}));
    EXPECT_EQ(tree.read("game/Data/boots.esp"), "boots");

    EXPECT_EQ(post("delete_mod", {{"gameId", "temp"}, {"fileName", "Boots"}}).second["message"], "模组已删除。");
    EXPECT_FALSE(fs::exists(library / "Boots"));
    EXPECT_FALSE(fs::exists(tree.path("game/Data/boots.esp")));
    EXPECT_EQ(tree.read("game/Data/base.txt"), "the game's own");
    EXPECT_EQ(mods_of(), (std::map<std::string, bool> {{"Hat Pack", true}}));

    // The background switch announces its end on the event stream.
    std::latch connected(1);
    std::string seen;
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", korvel.port);
        stream.set_read_timeout(30, 0);
        bool greeted = false;
        stream.Get("/ipc-events?token=" + korvel.token, [&](char const* data, std::size_t length) {
            seen.append(data, length);
            if (!greeted && seen.find(": connected") != std::string::npos) {
                greeted = true;
                connected.count_down();
            }
            return seen.find("event: mod-operation-finished\n") == std::string::npos
                || seen.find("\n\n", seen.find("event: mod-operation-finished\n")) == std::string::npos;
        });
        if (!greeted)
            connected.count_down();
    });
    connected.wait();
    auto task = post("start_mod_operation_task", {{"gameId", "temp"}, {"fileName", "Hat Pack"}, {"enabled", false}}).second;
    reader.join();
    std::string const expected = "event: mod-operation-finished\ndata: "
        + nlohmann::ordered_json({{"taskId", task["taskId"]}, {"gameId", "temp"}, {"fileName", "Hat Pack"},
                                     {"enabled", false}, {"success", true}, {"message", "模组已禁用。"}})
              .dump()
        + "\n\n";
    EXPECT_NE(seen.find(expected), std::string::npos) << seen;
    EXPECT_EQ(mods_of(), (std::map<std::string, bool> {{"Hat Pack", false}}));
    EXPECT_EQ(korvel.stop(), 0);
}

// A later `korvel <link>` (as the desktop starts it for an nxm link) hands its
// arguments to the served korvel and ends; only the nxm link reaches the page.
TEST(Serve, ASecondStartsNxmLinkReachesThePage)
{
    korvel::test::TempTree tree;
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(10, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};

    std::string const link = "nxm://skyrimspecialedition/mods/12/files/34?key=k-1&expires=99&user_id=5";
    std::string const announced = "event: desktop://nxm-link\ndata: " + nlohmann::json {{"url", link}}.dump() + "\n\n";
    std::latch connected(1);
    std::string seen;
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", korvel.port);
        stream.set_read_timeout(60, 0);
        // The stream's keep-alive lines give a missing event its bound.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool greeted = false;
        stream.Get("/ipc-events?token=" + korvel.token, [&](char const* data, std::size_t length) {
            seen.append(data, length);
            if (!greeted && seen.find(": connected") != std::string::npos) {
                greeted = true;
                connected.count_down();
            }
            return seen.find(announced) == std::string::npos && std::chrono::steady_clock::now() < give_up;
        });
        if (!greeted)
            connected.count_down();
    });
    connected.wait();
    auto ready = client.Post("/ipc-event/desktop%3A%2F%2Ffrontend-ready", token, "null", "application/json");
    ASSERT_TRUE(ready);

    korvel::platform::ProcessRequest second;
    second.program = KORVEL_BINARY_DIR "/bin/korvel";
    second.args = {"--not-a-link", link, "https://www.nexusmods.com/", tree.path("mod.zip").string()};
    second.extra_env = {{"KORVEL_STORAGE_DIR", tree.path("storage").string()}, {"XDG_CONFIG_HOME", tree.path("config").string()},
        {"XDG_DATA_HOME", tree.path("data").string()}, {"XDG_RUNTIME_DIR", tree.path("run").string()},
        {"HOME", tree.root().string()}, {"LC_ALL", "C.UTF-8"}};
    auto ended = korvel::platform::run_process(second);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->exit_code, 0) << ended->stdout_bytes << ended->stderr_bytes;
    EXPECT_NE(ended->stdout_bytes.find("korvel: already running"), std::string::npos) << ended->stdout_bytes;

    reader.join();
    EXPECT_NE(seen.find(announced), std::string::npos) << seen;
    // Only the link: the other arguments of that start announce nothing.
    auto first = seen.find("event: desktop://nxm-link");
    EXPECT_EQ(seen.find("event: desktop://nxm-link", first + 1), std::string::npos) << seen;
    EXPECT_EQ(korvel.stop(), 0);
    EXPECT_EQ(tree.read("storage/logs/korvel.log").find("k-1"), std::string::npos) << "the link's key is never logged";
}

TEST(Serve, TheBrowsingViewCommandsActAsWithoutAView)
{
    korvel::test::TempTree tree;
    ServedKorvel korvel(tree);
    ASSERT_GT(korvel.port, 0) << "first line: " << korvel.line();
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(20, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    auto call = [&](std::string const& command, nlohmann::json const& args) {
        auto answer = client.Post("/ipc/" + command, token, args.dump(), "application/json");
        return answer ? std::pair {answer->status, answer->body} : std::pair {0, std::string()};
    };

    nlohmann::json bounds {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}};
    for (auto const& [command, args] : std::initializer_list<std::pair<char const*, nlohmann::json>> {
             {"update_browse_webview_bounds", {{"bounds", bounds}}},
             {"show_browse_webview", nlohmann::json::object()},
             {"hide_browse_webview", nlohmann::json::object()},
             {"destroy_browse_webview", nlohmann::json::object()},
             {"set_browse_translate", {{"enabled", false}}},
             {"check_browse_auth", nlohmann::json::object()},
         })
        EXPECT_EQ(call(command, args), (std::pair {200, std::string("null")})) << command;
    // A desktop nxm link goes to its flow without a view.
    EXPECT_EQ(call("navigate_browse_webview", {{"url", "nxm://skyrim/mods/1/files/2"}}), (std::pair {200, std::string("null")}));
    for (auto const& [command, args] : std::initializer_list<std::pair<char const*, nlohmann::json>> {
             {"prewarm_browse_webview", nlohmann::json::object()},
             {"create_browse_webview", {{"url", "https://www.nexusmods.com/"}, {"bounds", bounds}}},
         })
        EXPECT_EQ(call(command, args), (std::pair {400, std::string(R"("此功能需要桌面窗口，网页模式下不可用。")")})) << command;
    for (auto const& [command, args] : std::initializer_list<std::pair<char const*, nlohmann::json>> {
             {"navigate_browse_webview", {{"url", "https://www.nexusmods.com/"}}},
             {"reload_browse_webview", nlohmann::json::object()},
             {"browse_webview_history", {{"direction", "back"}}},
         }) {
        auto [status, body] = call(command, args);
        EXPECT_NE(status, 200) << command;
        EXPECT_NE(body.find("浏览窗口尚未创建"), std::string::npos) << command << ": " << body;
    }
    EXPECT_EQ(korvel.stop(), 0);
}
