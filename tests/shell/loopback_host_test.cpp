#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "packed_fixture.h"
#include "shell/host/loopback_host.h"

using namespace korvel;
using namespace korvel::shell;

namespace {

// Answers `echo` with its body and everything else as unknown, on whatever
// thread the host calls it; records that thread.
class EchoPort final : public CommandPort {
public:
    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override
    {
        thread = std::this_thread::get_id();
        last_origin = origin;
        if (name == "echo")
            return reply(CommandAnswer::json(body));
        if (name == "bytes")
            return reply(CommandAnswer::bytes(std::string("\x00\xff", 2)));
        // A late answer from another thread, as the asynchronous frame gives.
        if (name == "later")
            return std::thread([reply] { reply(CommandAnswer::json("\"done\"")); }).detach();
        reply(CommandAnswer::error("Command " + name + " not found"));
    }
    std::thread::id thread;
    CallOrigin last_origin = CallOrigin::Backend;
};

class LoopbackHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.set_command_port(port);
        ASSERT_TRUE(host.start(0));
        loop = std::thread([this] { code = host.run(); });
        loop_thread = loop.get_id();
    }
    void TearDown() override
    {
        host.exit(0);
        loop.join();
    }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", host.port());
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Headers token() const { return { { "X-Korvel-Token", host.token() } }; }

    test::PackedFixture fixture { { { "/index.html", "<html><head><title>boot</title></head><body>正在启动桌面运行环境...</body></html>" },
        { "/assets/app.js", "console.log(1)" } } };
    LoopbackHost host { fixture.table() };
    EchoPort port;
    std::thread loop;
    std::thread::id loop_thread;
    int code = -1;
};

}

TEST_F(LoopbackHostTest, AddressesOfThePageServeTheBootPageWithTheBridge)
{
    auto c = client();
    for (auto const* path : { "/", "/mods", "/games/", "/index.html" }) {
        auto response = c.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 200) << path;
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_NE(response->body.find("正在启动桌面运行环境..."), std::string::npos) << path;
        // The bridge comes first in <head>, before any page script.
        EXPECT_NE(response->body.find("<head><script>(function () {"), std::string::npos) << path;
    }
    auto script = c.Get("/assets/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(LoopbackHostTest, CommandsNeedTheTokenAndRunOnTheMainThread)
{
    auto c = client();
    auto without = c.Post("/ipc/echo", "{}", "application/json");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 403);

    httplib::Headers wrong { { "X-Korvel-Token", std::string(host.token().size(), '0') } };
    auto with_wrong = c.Post("/ipc/echo", wrong, "{}", "application/json");
    ASSERT_TRUE(with_wrong);
    EXPECT_EQ(with_wrong->status, 403);

    auto answered = c.Post("/ipc/echo", token(), R"({"gameId":"g1"})", "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->body, R"({"gameId":"g1"})");
    EXPECT_EQ(answered->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(port.thread, loop_thread);
    EXPECT_EQ(port.last_origin, CallOrigin::Page);

    auto unknown = c.Post("/ipc/no_such", token(), "{}", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(nlohmann::json::parse(unknown->body), "Command no_such not found");

    auto bytes = c.Post("/ipc/bytes", token(), "", "application/octet-stream");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->body, std::string("\x00\xff", 2));
    EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/octet-stream");

    auto later = c.Post("/ipc/later", token(), "{}", "application/json");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body, "\"done\"");
}

TEST_F(LoopbackHostTest, HostHeaderMustBeTheLoopbackAddress)
{
    auto c = client();
    httplib::Headers rebinding { { "Host", "evil.example:80" }, { "X-Korvel-Token", host.token() } };
    auto page = c.Get("/", rebinding);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    auto command = c.Post("/ipc/echo", rebinding, "{}", "application/json");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->status, 403);
    httplib::Headers local { { "Host", "localhost:" + std::to_string(host.port()) } };
    auto by_name = c.Get("/", local);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->status, 200);
}

TEST_F(LoopbackHostTest, PageEventsReachTheHandlerOnTheMainThread)
{
    std::promise<std::pair<std::string, std::string>> received;
    std::thread::id handler_thread;
    host.set_page_event_handler([&](std::string const& name, std::string payload) {
        handler_thread = std::this_thread::get_id();
        received.set_value({ name, payload });
    });
    auto c = client();
    EXPECT_EQ(c.Post("/ipc-event/desktop%3A%2F%2Ffrontend-ready", "null", "application/json")->status, 403);
    auto response = c.Post("/ipc-event/desktop%3A%2F%2Ffrontend-ready", token(), "null", "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    auto event = received.get_future().get();
    EXPECT_EQ(event.first, "desktop://frontend-ready");
    EXPECT_EQ(event.second, "null");
    EXPECT_EQ(handler_thread, loop_thread);
}

TEST_F(LoopbackHostTest, BackEndEventsArriveOnTheEventStream)
{
    auto c = client();
    auto refused = c.Get("/ipc-events?token=wrong");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);

    std::latch connected(1);
    std::promise<std::string> frames;
    std::thread reader([&] {
        auto stream = client();
        std::string seen;
        bool greeted = false;
        stream.Get("/ipc-events?token=" + host.token(), [&](char const* data, std::size_t length) {
            seen.append(data, length);
            if (!greeted && seen.find(": connected\n\n") != std::string::npos) {
                greeted = true;
                connected.count_down();
            }
            if (seen.find("event: mod-downloaded\n") != std::string::npos && seen.ends_with("\n\n")) {
                frames.set_value(seen);
                return false;
            }
            return true;
        });
    });
    connected.wait();
    host.emit("mod-downloaded", nlohmann::json { { "taskId", "dl-1" }, { "gameId", "g" } });
    auto seen = frames.get_future().get();
    reader.join();
    EXPECT_NE(seen.find("event: mod-downloaded\ndata: {\"gameId\":\"g\",\"taskId\":\"dl-1\"}\n\n"), std::string::npos) << seen;
}

TEST_F(LoopbackHostTest, WindowOperationsAreRecordedAndDialogsNeedTheDesktop)
{
    auto c = client();
    auto minimize = c.Post("/ipc-host/window-minimize", token(), "{}", "application/json");
    ASSERT_TRUE(minimize);
    EXPECT_EQ(minimize->status, 200);
    auto dialog = c.Post("/ipc-host/dialog-open", token(), "{}", "application/json");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->status, 400);
    EXPECT_EQ(nlohmann::json::parse(dialog->body), kNeedsDesktopWindowText);
    auto operations = host.recorded_operations();
    EXPECT_NE(std::find(operations.begin(), operations.end(), "window-minimize main"), operations.end());
}
