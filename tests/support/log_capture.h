#pragma once

// Captures what the code under test logs, for as long as the object lives.
//
//     test::LogCapture logs;
//     run_something();
//     EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "game_write_lock: acquired"));

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace korvel::test {

struct CapturedLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<CapturedLine> lines() const;
    // The messages alone, one per line, each ended by "\n".
    std::string text() const;
    bool contains(std::string_view target, std::string_view message_part) const;
    void clear();

    class Sink;

private:
    std::shared_ptr<Sink> m_sink;
};

}
