#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_layer.h"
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
    ASSERT_TRUE(log::init_file_logging(platform::posix_file_layer(), tree.path("first/logs")));
    log::get("korvel_lib")->info("start: folder=first");
    ASSERT_TRUE(log::init_file_logging(platform::posix_file_layer(), tree.path("second/logs")));
    log::get("korvel_lib")->info("start: folder=second");
    auto first = tree.read("first/logs/korvel.log");
    auto second = tree.read("second/logs/korvel.log");
    EXPECT_NE(first.find("[info] [korvel_lib] start: folder=first"), std::string::npos) << first;
    EXPECT_EQ(first.find("folder=second"), std::string::npos);
    EXPECT_NE(second.find("start: folder=second"), std::string::npos) << second;

    tree.write("blocked", "a file where the folder should be");
    EXPECT_TRUE(log::init_file_logging(platform::posix_file_layer(), tree.path("blocked/logs")).error().starts_with("无法创建日志目录："));
}

}
}

namespace korvel {
namespace {

TEST(Log, OutsideValuesAsTheLogShowsThem)
{
    using namespace std::string_literals;
    std::string cut_source = std::string(1022, 'a') + "名字";
    struct Case {
        std::string value;
        std::string shown;
    } const cases[] = {
        {"Bar Quest", "Bar Quest"},
        {"x\n[error] forged", "x\\n[error] forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"nul\0bell\a\x1b[31mdel\x7f"s, "nul\\x00bell\\x07\\x1b[31mdel\\x7f"},
        {"全角　名字 C:\\Games\\bar", "全角　名字 C:\\Games\\bar"},
        {"data:image/png;base64,QUFB", "data URL (26 bytes)"},
        {"  \tDATA:image/png;base64,QUFB", "data URL (29 bytes)"},
        {"\u3000data:,x", "data URL (10 bytes)"},
        {" not data: a path", " not data: a path"},
        // Cut before a character that would not fit whole.
        {cut_source, std::string(1022, 'a') + "… (1028 bytes)"},
        {std::string(1024, 'b'), std::string(1024, 'b')},
        {std::string(1023, 'c') + "\n", std::string(1023, 'c') + "… (1024 bytes)"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(log::outside_text(c.value), c.shown) << c.value;
        EXPECT_EQ(fmt::format("v={}", log::outside(c.value)), "v=" + c.shown);
    }
    EXPECT_EQ(fmt::format("{}", log::outside(std::filesystem::path("/games/a\nb"))), "/games/a\\nb");
}

// A value written straight into a statement still cannot start a line: the
// file, and every other sink, gets the message escaped.
TEST(Log, EveryRecordIsOneLineWhateverItCarries)
{
    test::TempTree tree;
    ASSERT_TRUE(log::init_file_logging(platform::posix_file_layer(), tree.path("logs")));
    test::LogCapture logs;
    log::get("korvel_lib")->info("page_event: name={}", "x\n[error] [korvel_lib] forged\r\x1b[2K");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "page_event: name=x\\n[error] [korvel_lib] forged\\r\\x1b[2K");
    auto file = tree.read("logs/korvel.log");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;
    EXPECT_NE(file.find("[info] [korvel_lib] page_event: name=x\\n[error]"), std::string::npos) << file;
}

}
}
