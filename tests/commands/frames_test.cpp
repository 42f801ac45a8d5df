// The asynchronous frame: failed tasks and their texts, lead texts, answering
// once, the game write lock around locked commands, and the elastic pool.

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "call_helper.h"
#include "commands/dispatcher.h"
#include "storage/write_locks.h"
#include "support/recording_event_sink.h"

namespace korvel::commands {
namespace {

using test::call;
using test::start;

// Waits (without sleeping a fixed time) until `done` holds; gives up after 20 s.
template <typename Pred>
bool eventually(Pred done)
{
    // The steady clock is used so that a change of the system time can neither shorten nor stretch
    // the wait. The condition is tested before the deadline, so one that already holds succeeds at
    // once.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Game locks and their poisoned state belong to the process and not to a dispatcher. A fresh id
// such as "same-1" for each use keeps one test from meeting a lock that another has poisoned.
std::string unique_game(std::string const& base)
{
    static std::atomic<int> n {0};
    return base + "-" + std::to_string(++n);
}

// Strips the task number, which depends on how many tasks ran before.
std::string without_number(std::string text)
{
    // In "task 17 panicked" the digits start five characters after the found position and end at
    // the next blank, which gives "task N panicked". Text without "task " is returned unchanged,
    // so plain error texts can pass through here too.
    auto at = text.find("task ");
    if (at == std::string::npos)
        return text;
    auto end = text.find(' ', at + 5);
    return text.replace(at + 5, end - at - 5, "N");
}

TEST(AsyncFrame, FailedTasksAnswerTheRuntimeTextsWithTheLeadTextOnlyForThem)
{
    test::RecordingEventSink events;
    AsyncRuntime runtime {2};
    HandlerRegistry h;
    // One handler covers three ways to fail: an exception with a message, a thrown value without
    // one, and an ordinary error result. Only the first two count as a broken task and get the
    // command's lead text; the returned error is passed on bare.
    h.blocking("check_desktop_update", [](Call&, std::string version) -> Result<Output> {
        if (version == "throw")
            throw std::runtime_error("bad \"quote\" \\ here");
        if (version == "throw-int")
            throw 5;
        return fail_text("版本号格式无效");
    });
    h.blocking("get_game_mods", [](Call&, std::string) -> Result<Output> { throw std::runtime_error("boom"); });
    h.direct("pause_download", [](Call&, std::string) -> Result<Output> { throw std::logic_error("in task"); });
    h.awaited("ai_chat", [](Call&, std::optional<std::string>, std::string, std::optional<std::vector<std::string>>) -> asio::awaitable<Result<Output>> {
        throw std::runtime_error("awaited");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown by the call itself and not while the result is awaited.
        co_return Output::null();
    });
    // Asked before the registry is moved into the dispatcher, so that a handler that was not
    // accepted shows up here and not as a puzzling answer later.
    ASSERT_TRUE(h.problems().empty()) << ::testing::PrintToString(h.problems());
    Dispatcher d {events, runtime, std::move(h)};

    struct Case {
        std::string command;
        std::string body;
        std::string expected;
    };
    // The first case shows the quoting of a message: each quote and each backslash gets a
    // backslash in front. The thrown number has no message, so its text stops after "panicked".
    std::vector<Case> const cases = {
        {"check_desktop_update", R"({"currentVersion":"throw"})", "检查更新任务异常结束：task N panicked with message \"bad \\\"quote\\\" \\\\ here\""},
        {"check_desktop_update", R"({"currentVersion":"throw-int"})", "检查更新任务异常结束：task N panicked"},
        {"check_desktop_update", R"({"currentVersion":"1"})", "版本号格式无效"},
        {"get_game_mods", R"({"gameId":"g"})", "task N panicked with message \"boom\""},
        {"pause_download", R"({"taskId":"t"})", "task N panicked with message \"in task\""},
        {"ai_chat", R"({"message":"m"})", "task N panicked with message \"awaited\""},
    };
    for (auto const& c : cases) {
        auto a = call(d, c.command, c.body);
        EXPECT_TRUE(a.is_error());
        EXPECT_EQ(without_number(a.body), c.expected) << c.command;
    }
}

TEST(AsyncFrame, AnAdapterLeftUnansweredAtShutdownAnswersCancelledOnce)
{
    test::RecordingEventSink events;
    // Declared outside the block, because the answer arrives while the runtime is being torn down
    // and is read after both it and the dispatcher are gone.
    test::PendingCall pending;
    std::latch started {1};
    {
        AsyncRuntime runtime {1};
        HandlerRegistry h;
        h.awaited("ai_chat", [&](Call&, std::optional<std::string>, std::string, std::optional<std::vector<std::string>>) -> asio::awaitable<Result<Output>> {
            // A day is far longer than the test can run, so the wait can end only by cancellation.
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
            started.count_down();
            co_await never.async_wait(asio::use_awaitable);
            co_return Output::null();
        });
        Dispatcher d {events, runtime, std::move(h)};
        d.invoke("ai_chat", R"({"message":"hi"})", CallOrigin::Page, pending.reply());
        // Leaving the block before the handler has started would test a task that never ran; the
        // latch makes sure that it is already on its way to the timer.
        started.wait();
    }
    auto a = pending.get();
    EXPECT_TRUE(a.is_error());
    EXPECT_EQ(without_number(a.body), "task N was cancelled");
    EXPECT_EQ(*pending.answers, 1);
}

// Stopping waits for a running blocking job and lets its call answer with what the
// job returned; a call still waiting on a timer answers cancelled, and so does one
// made after the stop, at once.
TEST(AsyncFrame, StopEndsEveryJobBeforeItReturns)
{
    test::RecordingEventSink events;
    // Set by the probe jobs below once the pool hands them a cancelled flag, which is the outside
    // sign that stopping has begun.
    std::atomic<bool> pool_refuses {false};
    std::latch job_started {1};
    std::latch release {1};
    std::latch waiting {1};
    std::atomic<bool> job_finished {false};
    AsyncRuntime runtime {1};
    HandlerRegistry h;
    h.blocking("get_game_mods", [&](Call&, std::string) -> Result<Output> {
        job_started.count_down();
        release.wait();
        job_finished = true;
        return Output::json_text("[\"done\"]");
    });
    h.awaited("ai_chat", [&](Call&, std::optional<std::string>, std::string, std::optional<std::vector<std::string>>) -> asio::awaitable<Result<Output>> {
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
        waiting.count_down();
        co_await never.async_wait(asio::use_awaitable);
        co_return Output::null();
    });
    Dispatcher d {events, runtime, std::move(h)};
    auto blocking = start(d, "get_game_mods", R"({"gameId":"g"})");
    auto awaited = start(d, "ai_chat", R"({"message":"hi"})");
    // Both handlers have to be running before the stop. A job still in the queue would be
    // cancelled instead of finishing, and the expected answers would be wrong.
    job_started.wait();
    waiting.wait();
    // The job is let go only once the stop has begun: the pool then cancels what it is handed.
    std::thread releaser([&] {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !pool_refuses && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            // Submits a small probe about every millisecond. While the pool is open a probe runs
            // with false and changes nothing; after the stop has begun it gets true and ends the
            // loop. The limit of 60 seconds lets the job go even if that never happens, so stop()
            // cannot hang.
            runtime.blocking().submit([&](bool cancelled) {
                if (cancelled)
                    pool_refuses = true;
            });
        }
        release.count_down();
    });
    runtime.stop();
    releaser.join();
    // The job sets this only after its release, so finding it true here shows that stop() waited
    // for the running job.
    EXPECT_TRUE(job_finished);
    auto finished = blocking.get();
    EXPECT_FALSE(finished.is_error()) << finished.body;
    EXPECT_EQ(finished.body, "[\"done\"]");
    EXPECT_EQ(without_number(awaited.get().body), "task N was cancelled");

    auto late = start(d, "get_game_mods", R"({"gameId":"g"})");
    // A wait of zero seconds asks whether the answer is there already. With the runtime stopped,
    // the call has to be answered within start() itself.
    EXPECT_EQ(late.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(without_number(late.get().body), "task N was cancelled");
    // Stopping again must be possible and must not answer any of the three calls a second time.
    runtime.stop();
    for (auto* c : {&blocking, &awaited, &late})
        EXPECT_EQ(*c->answers, 1);
}

TEST(AsyncFrame, EveryCallIsAnsweredExactlyOnce)
{
    test::RecordingEventSink events;
    // Held by pointer so that it can be ended in the middle of the test, while the calls and their
    // answer counters stay alive.
    auto runtime = std::make_unique<AsyncRuntime>(2);
    HandlerRegistry h;
    h.blocking("get_game_mods", [](Call&, std::string id) -> Result<Output> {
        if (id == "x")
            throw std::runtime_error("x");
        if (id == "e")
            return fail_text("e");
        return Output::null();
    });
    Dispatcher d {events, *runtime, std::move(h)};
    std::vector<test::PendingCall> calls;
    // The bodies cover a throwing handler, an error result, a success, a missing argument and text
    // that is no JSON. The unknown command after them adds a call that has no handler at all.
    for (std::string body : {R"({"gameId":"x"})", R"({"gameId":"e"})", R"({"gameId":"ok"})", R"({})", "raw bytes"})
        calls.push_back(start(d, "get_game_mods", body));
    calls.push_back(start(d, "nope", "{}"));
    for (auto& c : calls)
        c.get();
    // Stopping the runtime ends every task; nothing answers a second time.
    runtime.reset();
    for (auto& c : calls)
        EXPECT_EQ(*c.answers, 1);
}

// Locked commands: the handler of delete_mod and rename_mod records how many
// bodies of one game run at once.
struct LockedFixture : ::testing::Test {
    test::RecordingEventSink events;
    AsyncRuntime runtime {2};
    std::mutex m;
    std::vector<std::string> trace;
    std::atomic<int> inside {0};
    std::atomic<int> max_inside {0};
    // A latch works once, so a test can let its waiting jobs go a single time. Jobs use these
    // members, so a test has to release them and collect their answers before it ends.
    std::unique_ptr<std::latch> release = std::make_unique<std::latch>(1);
    std::atomic<int> entered {0};
    std::unique_ptr<Dispatcher> d;

    void SetUp() override
    {
        HandlerRegistry h;
        // The file name chooses what the body does: "wait.pak" blocks until the release,
        // "throw.pak" throws and "error.pak" returns an error. Any other name answers with the
        // command's own name, which shows which command ran.
        auto body = [this](Call& call, std::string game, std::string file) -> Result<Output> {
            auto now = ++inside;
            int seen = max_inside;
            // Raises the maximum without a lock. If another thread changed it in between, the
            // exchange fails and loads the new value into seen: with now at 2 and a stored 3 the
            // loop ends and the 3 stays.
            while (now > seen && !max_inside.compare_exchange_weak(seen, now)) { }
            {
                // The mutex covers only the push. If it were held during the wait below, other
                // bodies would block on it and seem to be kept out by the game's lock.
                std::lock_guard g(m);
                trace.push_back("enter " + game + " " + file);
            }
            // Counted after the trace entry, so a test that sees the new count can rely on the
            // "enter" line being there.
            ++entered;
            if (file == "wait.pak")
                release->wait();
            {
                std::lock_guard g(m);
                trace.push_back("leave " + game + " " + file);
            }
            // Lowered before the throw and the error return, so a failing body does not count as
            // still running.
            --inside;
            if (file == "throw.pak")
                throw std::runtime_error("disk on fire");
            if (file == "error.pak")
                return fail_text("目标模组不存在。");
            return Output::encoded(std::string(call.spec.name));
        };
        h.blocking("delete_mod", body);
        // These commands have other argument lists or locking, so a small lambda adapts each to
        // the shared body. The new file name of duplicate_mod is dropped because the trace does
        // not need it.
        h.blocking("duplicate_mod", [body](Call& c, std::string g, std::string f, std::string) mutable { return body(c, g, f); });
        h.blocking("get_mod_detail", [body](Call& c, std::string g, std::string f) mutable { return body(c, g, f); });
        d = std::make_unique<Dispatcher>(events, runtime, std::move(h));
    }
    std::string body(std::string const& game, std::string const& file)
    {
        // One body serves all three commands; those without a newFileName argument accept the
        // extra key and ignore it.
        return nlohmann::json {{"gameId", game}, {"fileName", file}, {"newFileName", "n"}}.dump();
    }
};

TEST_F(LockedFixture, TwoLockedCallsOnOneGameNeverOverlap)
{
    auto game = unique_game("same");
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log::add_sink(ring);
    auto logger = log::get("korvel_lib::mod_manager");
    auto old_level = logger->level();
    // The logger and the sink each filter by level, so both are set to debug for the lock's lines
    // to reach the ring.
    logger->set_level(spdlog::level::debug);
    ring->set_level(spdlog::level::debug);

    auto first = start(*d, "delete_mod", body(game, "wait.pak"));
    // The second call is started only when the first is inside its body, so it is certain which of
    // them holds the lock.
    ASSERT_TRUE(eventually([&] { return entered == 1; }));
    auto second = start(*d, "duplicate_mod", body(game, "b.pak"));
    // The second job is on a pool thread of its own, blocked on the game's lock.
    ASSERT_TRUE(eventually([&] { return runtime.blocking().thread_count() - runtime.blocking().idle_count() >= 2; }));
    EXPECT_EQ(entered, 1);
    release->count_down();
    EXPECT_EQ(first.get().body, "\"delete_mod\"");
    EXPECT_EQ(second.get().body, "\"duplicate_mod\"");
    EXPECT_EQ(max_inside, 1);
    std::vector<std::string> const expected_trace = {
        "enter " + game + " wait.pak", "leave " + game + " wait.pak", "enter " + game + " b.pak", "leave " + game + " b.pak"};
    EXPECT_EQ(trace, expected_trace);

    std::vector<std::string> lines;
    for (auto const& line : ring->last_formatted()) {
        // The comma belongs to the search, so that "same-1" does not also match "same-10". The cut
        // then removes what the log format puts in front of the message.
        if (line.find("game_id=" + game + ",") != std::string::npos)
            lines.push_back(line.substr(line.find("game_write_lock:")));
    }
    logger->set_level(old_level);
    log::remove_sink(ring);
    std::vector<std::string> const expected_lines = {
        "game_write_lock: acquired game_id=" + game + ", operation=delete_mod",
        "game_write_lock: released game_id=" + game + ", operation=delete_mod",
        "game_write_lock: acquired game_id=" + game + ", operation=duplicate_mod",
        "game_write_lock: released game_id=" + game + ", operation=duplicate_mod",
    };
    ASSERT_EQ(lines.size(), 4u);
    // Only the beginning of each line is compared, since more may follow the operation. The size
    // was asserted first, so the index stays within the list.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].substr(0, expected_lines[i].size()), expected_lines[i]);
}

TEST_F(LockedFixture, TwoGamesAndUnlockedReadsRunAtOnce)
{
    auto a = unique_game("a");
    auto first = start(*d, "delete_mod", body(a, "wait.pak"));
    ASSERT_TRUE(eventually([&] { return entered == 1; }));
    // While game a's lock is held: another game's locked command, and an
    // unlocked read of game a, both finish.
    EXPECT_EQ(call(*d, "delete_mod", body(unique_game("b"), "x.pak")).body, "\"delete_mod\"");
    EXPECT_EQ(call(*d, "get_mod_detail", body(a, "x.pak")).body, "\"get_mod_detail\"");
    // The first call stays inside throughout, and the other two run one after the other because
    // call() waits for each answer. One plus one makes 2.
    EXPECT_EQ(max_inside, 2);
    release->count_down();
    EXPECT_EQ(first.get().body, "\"delete_mod\"");
}

TEST_F(LockedFixture, AQuickCommandAnswersWhileThePoolWaitsOnLongJobs)
{
    std::vector<test::PendingCall> long_jobs;
    // Each job has its own game and the command takes no lock, so all twelve block on the latch
    // alone. Twelve entries with a runtime of size 2 show that blocking jobs are not limited to
    // that number.
    for (int i = 0; i < 12; ++i)
        long_jobs.push_back(start(*d, "get_mod_detail", body(unique_game("long"), "wait.pak")));
    ASSERT_TRUE(eventually([&] { return entered == 12; }));
    // Every worker is busy; a new job still starts at once on a new worker.
    EXPECT_EQ(call(*d, "get_mod_detail", body("quick", "x.pak")).body, "\"get_mod_detail\"");
    release->count_down();
    for (auto& c : long_jobs)
        EXPECT_EQ(c.get().body, "\"get_mod_detail\"");
}

TEST_F(LockedFixture, AFailedHandlerPoisonsOnlyItsOwnGame)
{
    auto broken = unique_game("broken");
    auto healthy = unique_game("healthy");
    // The exception leaves while the game's lock is held, which marks that lock as poisoned. Later
    // locked commands on the same game are answered with a text that starts with their own name,
    // and their handlers do not run.
    auto a = call(*d, "delete_mod", body(broken, "throw.pak"));
    EXPECT_EQ(without_number(a.body), "task N panicked with message \"disk on fire\"");
    EXPECT_EQ(call(*d, "delete_mod", body(broken, "a.pak")).body, "delete_mod: game write lock poisoned");
    EXPECT_EQ(call(*d, "duplicate_mod", body(broken, "a.pak")).body, "duplicate_mod: game write lock poisoned");
    // Reads take no lock and still run.
    EXPECT_EQ(call(*d, "get_mod_detail", body(broken, "a.pak")).body, "\"get_mod_detail\"");
    EXPECT_EQ(call(*d, "delete_mod", body(healthy, "a.pak")).body, "\"delete_mod\"");
}

TEST_F(LockedFixture, AnErrorTextReleasesTheLockNormally)
{
    auto game = unique_game("err");
    // A returned error is an ordinary end and not a broken task, so the next locked command on the
    // same game runs as usual.
    EXPECT_EQ(call(*d, "delete_mod", body(game, "error.pak")).body, "目标模组不存在。");
    EXPECT_EQ(call(*d, "delete_mod", body(game, "a.pak")).body, "\"delete_mod\"");
}

TEST_F(LockedFixture, ArgumentErrorsTakeNoLockAndRunNothing)
{
    auto game = unique_game("args");
    // The arguments are checked before the handler is called: without fileName the answer names
    // the missing key, and the entered count stays at 0.
    auto a = call(*d, "delete_mod", nlohmann::json {{"gameId", game}}.dump());
    EXPECT_EQ(a.body, "invalid args `fileName` for command `delete_mod`: command delete_mod missing required key fileName");
    EXPECT_EQ(entered, 0);
}

TEST(GameWriteLock, KeysAreComparedByteForByte)
{
    auto base = unique_game("Key");
    std::latch inside {1};
    std::latch done {1};
    // The lock has to be held by another thread, so that the probes below run against a lock that
    // is really taken.
    std::thread holder([&] {
        (void)storage::with_game_write_lock(base, "hold", [&]() -> Result<int> {
            inside.count_down();
            done.wait();
            return 1;
        });
    });
    inside.wait();
    // Each of these would wait forever if it shared the held lock.
    for (auto const& other : {" " + base, base + " ", std::string("key") + base.substr(3), std::string()}) {
        auto r = storage::with_game_write_lock(other, "probe", [&]() -> Result<std::string> { return other; });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, other);
    }
    done.count_down();
    holder.join();
}

TEST(BlockingPool, QueuedJobsAreCancelledAtShutdownAndIdleWorkersEnd)
{
    std::atomic<int> cancelled {0};
    std::atomic<int> ran {0};
    std::latch hold {1};
    // With a single thread the second job has to stay in the queue while the first one waits,
    // which makes the cancelled one predictable. The short keep-alive lets the last check finish
    // quickly.
    BlockingPool::Options const options {.max_threads = 1, .keep_alive = std::chrono::milliseconds(50)};
    auto pool = std::make_unique<BlockingPool>(options);
    pool->submit([&](bool c) { c ? ++cancelled : ++ran; hold.wait(); });
    pool->submit([&](bool c) { c ? ++cancelled : ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    // Needs its own thread because reset() blocks until the running job ends, and that job waits
    // for this count. Should the cancellation not come, the wait gives up and the job is still let
    // go.
    std::thread release([&] {
        // Shutdown drops the queued job first, then waits for the running one.
        eventually([&] { return cancelled == 1; });
        hold.count_down();
    });
    pool.reset();
    release.join();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 1);

    pool = std::make_unique<BlockingPool>(options);
    pool->submit([&](bool c) { c ? ++cancelled : ++ran; });
    // The counter goes on from the first pool, so 2 means that the new job has run. Waiting for it
    // first shows that a worker existed before the thread count is expected to fall to 0.
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
    EXPECT_TRUE(eventually([&] { return pool->thread_count() == 0; })); // the idle worker ended after its keep-alive
}

}
}
