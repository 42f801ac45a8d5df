#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

TEST(Log, TargetsShareSinksAddedLater)
{
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%n|%v");
    auto early = log::get("korvel_lib::early");
    log::add_sink(sink);
    early->info("game_write_lock: acquired game_id={}", "g1");
    log::get("korvel_lib::late")->info("late: ok=true");
    log::remove_sink(sink);
    EXPECT_EQ(captured.str(), "korvel_lib::early|game_write_lock: acquired game_id=g1\nkorvel_lib::late|late: ok=true\n");
}

}
}

namespace korvel {
namespace {

TEST(Log, CaptureSeesInfoAndAboveWithTheirTargets)
{
    test::LogCapture logs;
    auto logger = log::get("korvel_lib::mod_manager");
    logger->debug("game_write_lock: acquired game_id={}", "g1");
    logger->info("toggle: game_id={}, enabled={}", "g1", true);
    log::get("korvel_lib::browse")->warn("prewarm: failed reason={}", "gone");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[1].target, "korvel_lib::browse");
    EXPECT_EQ(logs.text(), "toggle: game_id=g1, enabled=true\nprewarm: failed reason=gone\n");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "enabled=true"));
    EXPECT_FALSE(logs.contains("korvel_lib::browse", "enabled=true"));
}

TEST(Log, PageReceivesRecordsOnceItsCallbackIsSet)
{
    std::vector<log::PageLogRecord> received;
    auto logger = log::get("korvel_lib::desktop_shell");
    logger->info("before: page=absent");
    log::set_page_callback([&](log::PageLogRecord const& record) {
        received.push_back(record);
        // Logging from inside the page callback must neither recurse nor block.
        log::get("korvel_lib")->info("page: forwarded target={}", record.target);
    });
    logger->warn("show_main_window: bare window");
    log::clear_page_callback();
    logger->info("after: page=gone");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].level, spdlog::level::warn);
    EXPECT_EQ(received[0].target, "korvel_lib::desktop_shell");
    EXPECT_EQ(received[0].message, "show_main_window: bare window");
}

TEST(Log, FileLogGoesToTheNamedFolder)
{
    test::TempTree tree;
    ASSERT_TRUE(log::init_file_logging(tree.path("first/logs")));
    log::get("korvel_lib")->info("start: folder=first");
    ASSERT_TRUE(log::init_file_logging(tree.path("second/logs")));
    log::get("korvel_lib")->info("start: folder=second");
    auto first = tree.read("first/logs/korvel.log");
    auto second = tree.read("second/logs/korvel.log");
    EXPECT_NE(first.find("[info] [korvel_lib] start: folder=first"), std::string::npos) << first;
    EXPECT_EQ(first.find("folder=second"), std::string::npos);
    EXPECT_NE(second.find("start: folder=second"), std::string::npos) << second;

    tree.write("blocked", "a file where the folder should be");
    EXPECT_TRUE(log::init_file_logging(tree.path("blocked/logs")).error().starts_with("无法创建日志目录："));
}

}
}
