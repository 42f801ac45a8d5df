/*
 * Runs children whose output goes to a handler while they are still running, and checks how they
 * end: by themselves, by cancel, by the time limit or by dropping the object. wait() drives the
 * handler until the child is done, so whatever must happen meanwhile is done in the handler or on
 * a second thread. FIFOs serve as latches that hold a child at a known point. Small helpers ask
 * the kernel whether a process has ended, was reaped or has left its group.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process_list.h"
#include "platform/streamed_process.h"
#include "support/fifo.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

// Without a limit the child may run for as long as it likes. After a failed start the result is
// null, so callers assert on it before use.
std::unique_ptr<StreamedProcess> start_shell(
    std::string const& script, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    StreamedProcessRequest request;
    request.program = "sh";
    request.args = {"-c", script};
    request.time_limit = limit;
    auto child = StreamedProcess::start(request);
    EXPECT_TRUE(child.has_value()) << child.error();
    return child ? std::move(*child) : nullptr;
}

// WNOWAIT leaves the child waitable, so this look does not take the exit status away from
// StreamedProcess. With WNOHANG the call also returns 0 when nothing has ended; si_pid then stays
// 0, hence the second test.
bool has_ended(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// ECHILD means that this process has no such child any more. The answer holds for its own children
// only, and asking about an ended child that nobody has reaped would reap it here.
bool was_reaped(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
std::optional<std::vector<std::string>> stat_fields(pid_t pid)
{
    // The file is gone once the process has been reaped, and the result is then empty.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // The command name stands in parentheses and may itself hold blanks or a ")", so the last one
    // counts. From "12 (sh) S 1 12 12" this leaves "S 1 12 12", and index 2 is the process group.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; fields.size() < 4 && rest >> field;)
        fields.push_back(field);
    return fields;
}

// Gone, or a zombie waiting for a parent that reaps it (init in a container may not).
bool wait_until_dead(pid_t pid)
{
    // waitpid answers for own children only, and these are grandchildren, so /proc is asked again
    // and again for up to 30 seconds.
    auto const until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        auto fields = stat_fields(pid);
        if (!fields || fields->at(0) == "Z")
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Opening a FIFO for writing waits until a reader has opened it, so this returns only after the
// child has reached its read. The temporary stream closes at the end of the statement.
void release(std::filesystem::path const& fifo)
{
    std::ofstream(fifo) << "go\n";
}

TEST(StreamedProcess, HandsOverOutputWhileTheChildRuns)
{
    test::TempTree tree;
    auto const fifo = tree.path("latch");
    ASSERT_TRUE(test::make_fifo(fifo));
    // The child cannot end before the test has seen its first line: it waits on the latch.
    auto child = start_shell("echo first; echo to-err >&2; read x < '" + fifo.string() + "'; echo second; exit 154");
    ASSERT_TRUE(child);
    std::string out;
    std::string err;
    bool running_when_seen = false;
    auto outcome = child->wait([&](OutputStream stream, std::string_view block) {
        (stream == OutputStream::Stdout ? out : err) += block;
        // Output may come in several blocks, so the collected text is compared and not the block.
        // The flag keeps a child that is still running from being released twice.
        if (out == "first\n" && !running_when_seen) {
            running_when_seen = !has_ended(child->pid());
            release(fifo);
        }
    });
    EXPECT_TRUE(running_when_seen);
    EXPECT_EQ(out, "first\nsecond\n");
    EXPECT_EQ(err, "to-err\n");
    // Shells use codes above 128 for a death by signal, but this is an ordinary exit and must come
    // back unchanged.
    EXPECT_EQ(outcome.exit_code, 154);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(outcome.timed_out);
    // What the handler was given is not collected a second time in the outcome.
    EXPECT_TRUE(outcome.stdout_bytes.empty());
    EXPECT_TRUE(was_reaped(child->pid()));
}

// The grandchild leaves the group with setsid and reports its id; the tree
// kill must find it through its parent.
constexpr char kEscapingTree[] = "setsid sh -c 'echo $$; exec sleep 600' & wait";

// Carries the grandchild's process id from the thread inside wait() to the one that cancels. The
// mutex guards pid, and 0 means that nothing has been reported yet. The handler keeps a pointer to
// this object, so it must outlive the wait.
struct Escapee {
    std::mutex mutex;
    std::condition_variable seen;
    pid_t pid = 0;

    StreamedProcess::OutputHandler handler()
    {
        return [this](OutputStream, std::string_view block) {
            std::lock_guard lock(mutex);
            // The first block alone is read as a number; stol stops at the line feed, so "4711\n"
            // gives 4711.
            if (pid == 0)
                pid = static_cast<pid_t>(std::stol(std::string(block)));
            seen.notify_all();
        };
    }
    pid_t wait_seen()
    {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a report that came earlier is not missed.
        // After 30 seconds without one the result is 0.
        seen.wait_for(lock, 30s, [&] { return pid != 0; });
        return pid;
    }
};

TEST(StreamedProcess, CancelKillsTheTreeAlsoOutsideTheGroup)
{
    auto child = start_shell(kEscapingTree);
    ASSERT_TRUE(child);
    Escapee escapee;
    // The main thread is held in wait(), so the cancel has to come from another one. It is joined
    // before the checks, which may then read pid without the lock.
    std::thread canceller([&] {
        auto grandchild = escapee.wait_seen();
        // It really left the child's group and session.
        auto fields = stat_fields(grandchild);
        EXPECT_TRUE(fields && fields->at(2) != std::to_string(child->pid())) << "grandchild still in the group";
        child->cancel();
    });
    auto outcome = child->wait(escapee.handler());
    canceller.join();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_FALSE(outcome.succeeded());
    ASSERT_NE(escapee.pid, 0);
    EXPECT_TRUE(wait_until_dead(escapee.pid));
    EXPECT_TRUE(was_reaped(child->pid()));
}

TEST(StreamedProcess, TimeLimitKillsTheTreeAlsoOutsideTheGroup)
{
    // Long enough for a loaded machine to start the grandchild; the tree never ends by itself.
    auto child = start_shell(kEscapingTree, 2s);
    ASSERT_TRUE(child);
    Escapee escapee;
    auto outcome = child->wait(escapee.handler());
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_FALSE(outcome.cancelled);
    ASSERT_NE(escapee.pid, 0) << "the grandchild did not start within the limit";
    EXPECT_TRUE(wait_until_dead(escapee.pid));
}

TEST(StreamedProcess, ChildThatClosesItsOutputRunsOn)
{
    test::TempTree tree;
    auto const fifo = tree.path("latch");
    ASSERT_TRUE(test::make_fifo(fifo));
    // Closing both streams ends the output while the child is still held by the latch; wait() must
    // not take that for the exit, or the code 7 would be lost.
    auto child = start_shell("echo bye; exec >&- 2>&-; read x < '" + fifo.string() + "'; exit 7");
    ASSERT_TRUE(child);
    // On its own thread, since release() waits for the child and the main thread has to be in
    // wait() meanwhile.
    std::thread releaser([&] { release(fifo); });
    std::string out;
    auto outcome = child->wait([&](OutputStream, std::string_view block) { out += block; });
    releaser.join();
    EXPECT_EQ(out, "bye\n");
    EXPECT_EQ(outcome.exit_code, 7);

    // Past its output the time limit still holds.
    auto silent = start_shell("exec >&- 2>&-; exec sleep 600", 200ms);
    ASSERT_TRUE(silent);
    auto limited = silent->wait([](OutputStream, std::string_view) {});
    EXPECT_TRUE(limited.timed_out);
    EXPECT_EQ(limited.signal, SIGKILL);
}

TEST(StreamedProcess, CancelBeforeWaitAndMissingProgram)
{
    auto child = start_shell("exec sleep 600");
    ASSERT_TRUE(child);
    // No wait is running yet, so the cancel has to be remembered for the outcome of the later one.
    child->cancel();
    auto outcome = child->wait([](OutputStream, std::string_view) {});
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.signal, SIGKILL);

    StreamedProcessRequest request;
    request.program = "korvel-no-such-program";
    auto missing = StreamedProcess::start(request);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RunningProcesses, ListFirstArgumentAndOwner)
{
    StreamedProcessRequest request;
    request.program = "sleep";
    // With two arguments, argv1 must hold the first alone and not the rest of the command line.
    request.args = {"654321", "2"};
    auto child = StreamedProcess::start(request);
    ASSERT_TRUE(child.has_value()) << child.error();
    // Copied now, because the object is gone when the last check needs the id.
    pid_t const pid = (*child)->pid();
    // Until the child has run its exec, the kernel shows it without a command
    // line: list again until it is `sleep`, within a generous bound.
    std::vector<RunningProcess> processes;
    auto it = processes.end();
    for (auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
        // Assigning a new list makes the old iterator invalid, so the search is repeated after
        // every listing. When the time is up, the iterator may be the end, which the assertion
        // after the loop reports.
        processes = list_running_processes();
        it = std::find_if(processes.begin(), processes.end(), [&](auto const& p) { return p.pid == pid; });
        if ((it != processes.end() && !it->argv0.empty()) || std::chrono::steady_clock::now() > give_up)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(it, processes.end());
    EXPECT_EQ(it->argv0, "sleep");
    EXPECT_EQ(it->argv1, "654321");
    EXPECT_EQ(it->owner, ::getuid());
    // Dropped without a wait: killed and reaped all the same.
    child->reset();
    EXPECT_TRUE(was_reaped(pid));
}

TEST(StreamedProcess, FedInputIsReadAndAGoneReaderIsAnErrorNotASignal)
{
    StreamedProcessRequest request;
    request.program = "sh";
    // The second read gets no line and waits until the pipe is closed; its failure then prints
    // "ended".
    request.args = {"-c", "read first; echo \"got $first\"; read second || echo ended"};
    request.input_pipe = true;
    auto child = StreamedProcess::start(request);
    ASSERT_TRUE(child) << child.error();
    auto& process = **child;
    ASSERT_TRUE(process.write_input("quit\n"));
    std::string out;
    auto outcome = process.wait([&](OutputStream stream, std::string_view block) {
        if (stream == OutputStream::Stdout) {
            out.append(block);
            // Closing after the answer has come proves that the first line was delivered through a
            // pipe that was still open.
            if (out == "got quit\n")
                process.close_input();
        }
    });
    EXPECT_EQ(out, "got quit\nended\n");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(process.write_input("late\n"));

    // A child that has closed its input: the write fails, this process lives on.
    request.args = {"-c", "exec 0<&-; echo closed; sleep 5"};
    auto closed = StreamedProcess::start(request);
    ASSERT_TRUE(closed) << closed.error();
    auto& second = **closed;
    // The child prints after closing its input, so at the first output nobody can read the pipe
    // any more. Such a write raises SIGPIPE, which by default would end the test program. The
    // cancel spares the rest of the sleep.
    second.wait([&](OutputStream stream, std::string_view) {
        if (stream == OutputStream::Stdout) {
            EXPECT_FALSE(second.write_input("quit\n"));
            second.cancel();
        }
    });

    // Without a pipe there is nothing to write to.
    auto plain = start_shell("exit 0");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->write_input("x"));
    plain->wait([](OutputStream, std::string_view) {});
}

}
}
