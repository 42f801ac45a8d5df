// Command logs: scripts of calls through the real dispatcher, each followed by
// the answer it must give, byte for byte. A log reads
//
//   # a comment
//   mkdir game/bin
//   write game/bin/bar.exe some bytes
//   mask "createdAt":[0-9]+
//   call add_user_game {"input":{"name":"Bar Quest","installDir":"$TMP/game"}}
//   ----
//   {"id":"bar-quest",...}
//   call add_user_game {"input":5}
//   ----error
//   invalid args `input` ...
//   backend call translate_text {"text":"hello"}
//   ----
//   {"translated_text":"hello",...}
//   stop-blocking-pool
//
// `$TMP` stands for the log's own temp folder (home, config folder and storage
// root live below it), in calls and in answers. A call comes from the page
// unless the line starts with "backend ", which makes it the back end's own. A mask replaces what its regular
// expression matches in every later answer by `<masked>`, for values that are
// different on every run (times, sizes of files the program writes itself).
// After "stop-blocking-pool" the blocking pool runs no further job, so a
// command that needs one answers as a cancelled task.
// With KORVEL_CMDLOG_RECORD=1 the runner writes the answers it got back into
// the log instead of comparing them.

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/async_runtime.h"
#include "call_helper.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

fs::path const kLogDir = fs::path(KORVEL_SOURCE_DIR) / "tests" / "cmdlog";

std::string replace_all(std::string text, std::string const& from, std::string const& to)
{
    if (from.empty())
        return text;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> read_lines(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<fs::path> all_logs()
{
    std::vector<fs::path> logs;
    for (auto const& entry : fs::directory_iterator(kLogDir))
        if (entry.path().extension() == ".cmdlog")
            logs.push_back(entry.path());
    std::sort(logs.begin(), logs.end());
    return logs;
}

class CommandLog : public ::testing::TestWithParam<fs::path> {
protected:
    CommandLog()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("XDG_DATA_HOME", m_tree.path("data").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        // An empty PATH folder: what the logs record never depends on the programs
        // of the host (the dotnet probe finds none).
        m_machine.environment().set("PATH", m_tree.path("bin").string());
        fs::create_directories(m_tree.path("bin"));
        fs::create_directories(m_tree.path("home"));
        fs::create_directories(m_tree.path("root"));
        m_port = make_dispatcher(m_events, m_runtime, m_machine);
    }
    // The runtime ends first: it ends the adapters and waits for their jobs, which still use the handlers.
    ~CommandLog() override { m_runtime.stop(); }

    std::string tmp() const { return m_tree.root().string(); }

    std::string answer(std::string const& line, CallOrigin origin)
    {
        auto rest = line.substr(5);
        auto space = rest.find(' ');
        auto name = rest.substr(0, space);
        auto body = space == std::string::npos ? std::string("{}") : rest.substr(space + 1);
        auto reply = test::call(*m_port, name, replace_all(body, "$TMP", tmp()), origin);
        auto text = replace_all(reply.body, tmp(), "$TMP");
        for (auto const& mask : m_masks)
            text = std::regex_replace(text, mask, "<masked>");
        return std::string(reply.is_error() ? "----error\n" : "----\n") + text;
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    AsyncRuntime m_runtime;
    std::unique_ptr<CommandPort> m_port;
    std::vector<std::regex> m_masks;
};

TEST_P(CommandLog, AnswersAsRecorded)
{
    auto const lines = read_lines(GetParam());
    bool const record = std::getenv("KORVEL_CMDLOG_RECORD") != nullptr;
    std::ostringstream recorded;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto const& line = lines[i];
        recorded << line << '\n';
        if (line.starts_with("mkdir ")) {
            fs::create_directories(m_tree.path(line.substr(6)));
        } else if (line.starts_with("write ")) {
            auto rest = line.substr(6);
            auto space = rest.find(' ');
            m_tree.write(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
        } else if (line == "stop-blocking-pool") {
            m_runtime.blocking().shutdown();
        } else if (line.starts_with("mask ")) {
            m_masks.emplace_back(line.substr(5));
        } else if (line.starts_with("call ") || line.starts_with("backend call ")) {
            bool const backend = line.starts_with("backend ");
            auto got = backend ? answer(line.substr(8), CallOrigin::Backend) : answer(line, CallOrigin::Page);
            recorded << got << '\n';
            // The expected answer is the marker line and the one line after it.
            std::string expected;
            if (i + 2 < lines.size() && lines[i + 1].starts_with("----"))
                expected = lines[i + 1] + "\n" + lines[i + 2];
            if (!record) {
                EXPECT_EQ(got, expected) << GetParam().filename().string() << " line " << i + 1 << ": " << line;
            }
            if (!expected.empty())
                i += 2;
        } else if (!line.empty() && !line.starts_with("#")) {
            ADD_FAILURE() << GetParam().filename().string() << " line " << i + 1 << " is not a directive: " << line;
        }
    }
    if (record) {
        std::ofstream out(GetParam(), std::ios::binary | std::ios::trunc);
        out << recorded.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, CommandLog, ::testing::ValuesIn(all_logs()),
    [](auto const& info) {
        auto name = info.param.stem().string();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

}
}
