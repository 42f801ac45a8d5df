#pragma once

// korvel --serve as a child process on a temporary tree's folders, for the
// served tests that talk to it as the page does.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/temp_tree.h"

namespace korvel::test {

// korvel --serve on the tree's storage root, ended when it goes.
class Served {
public:
    explicit Served(korvel::test::TempTree const& tree)
    {
        std::filesystem::create_directories(tree.path("run"));
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env_text = {"KORVEL_STORAGE_DIR=" + tree.path("storage").string(),
            "XDG_CONFIG_HOME=" + tree.path("config").string(), "XDG_RUNTIME_DIR=" + tree.path("run").string(),
            "HOME=" + tree.path("home").string(), "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        for (auto& entry : env_text)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::string program = KORVEL_BINARY_DIR "/bin/korvel";
        char serve[] = "--serve";
        char* argv[] = {program.data(), serve, nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = fdopen(out[0], "r");
        // The start's own log lines (what it settled) may come before the address.
        char line[2048] = {};
        while (m_out && std::fgets(line, sizeof line, m_out)) {
            std::string const text = line;
            std::smatch match;
            if (std::regex_search(text, match, std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
                m_client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(match[1]));
                m_client->set_read_timeout(120, 0);
                m_token = match[2];
                break;
            }
        }
        // The log goes on to the same pipe: it is read on, so a run that logs much never waits on a full pipe.
        if (m_out)
            m_drain = std::thread([out = m_out] {
                char rest[4096];
                while (std::fgets(rest, sizeof rest, out)) {
                }
            });
    }
    ~Served()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_drain.joinable())
            m_drain.join();
        if (m_out)
            std::fclose(m_out);
    }
    Served(Served const&) = delete;
    Served& operator=(Served const&) = delete;

    bool serving() const { return m_client != nullptr; }

    std::pair<int, nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        auto answer = m_client->Post("/ipc/" + command, {{"X-Korvel-Token", m_token}}, args.dump(), "application/json");
        EXPECT_TRUE(answer) << command;
        return answer ? std::pair {answer->status, nlohmann::json::parse(answer->body)} : std::pair {0, nlohmann::json()};
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::thread m_drain;
    std::unique_ptr<httplib::Client> m_client;
    std::string m_token;
};

}
