#pragma once

// Calls a command through the real dispatcher and waits for its one answer.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"

namespace korvel::test {

struct Answered {
    CommandAnswer::Kind kind;
    std::string body;
    bool is_error() const { return kind == CommandAnswer::Kind::Error; }
};

// Starts a call; the future resolves with its answer. Answers after the first
// are counted, so a test can show that a call was answered exactly once.
struct PendingCall {
    std::shared_ptr<std::promise<Answered>> promise = std::make_shared<std::promise<Answered>>();
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    std::future<Answered> future = promise->get_future();

    CommandReply reply()
    {
        return [promise = promise, answers = answers](CommandAnswer answer) {
            if (answers->fetch_add(1) == 0)
                promise->set_value({answer.kind, answer.body});
        };
    }
    Answered get()
    {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the call was not answered";
            return {CommandAnswer::Kind::Error, "<no answer>"};
        }
        return future.get();
    }
};

inline PendingCall start(CommandPort& port, std::string const& name, std::string body = "{}",
    CallOrigin origin = CallOrigin::Page)
{
    PendingCall call;
    port.invoke(name, std::move(body), origin, call.reply());
    return call;
}

inline Answered call(CommandPort& port, std::string const& name, std::string body = "{}",
    CallOrigin origin = CallOrigin::Page)
{
    return start(port, name, std::move(body), origin).get();
}

}
