#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.h"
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
