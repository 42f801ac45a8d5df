#pragma once

// How a host hands the page's command calls to the back end and the back end's
// events to the page. The host knows windows; the dispatcher knows commands;
// this is all either needs of the other.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel {

// The answer to one command call.
struct CommandAnswer {
    enum class Kind { Json,
        Bytes,
        File,
        Error };
    Kind kind = Kind::Json;
    std::string body; // JSON text, raw bytes, a file's path, or the user-facing error text
    // A file answer is served from the file in blocks, so a large one never
    // sits in memory whole; the size is what it had when the answer was made.
    std::string content_type;
    std::uint64_t size = 0;

    static CommandAnswer json(std::string text) { return make(Kind::Json, std::move(text)); }
    static CommandAnswer bytes(std::string data) { return make(Kind::Bytes, std::move(data)); }
    static CommandAnswer error(std::string text) { return make(Kind::Error, std::move(text)); }
    static CommandAnswer file(std::string path, std::string type, std::uint64_t bytes)
    {
        auto answer = make(Kind::File, std::move(path));
        answer.content_type = std::move(type);
        answer.size = bytes;
        return answer;
    }

private:
    static CommandAnswer make(Kind kind, std::string body)
    {
        CommandAnswer answer;
        answer.kind = kind;
        answer.body = std::move(body);
        return answer;
    }
};

// Called exactly once per call, from any thread; the host marshals it back.
using CommandReply = std::function<void(CommandAnswer)>;

// Calls from the page are checked against its permission set; the back end's own are not.
enum class CallOrigin { Page,
    Backend };

// The answer to a call whose name no command has, from whichever side meets it first.
inline std::string command_not_found_text(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

class CommandPort {
public:
    virtual ~CommandPort() = default;
    // `body` is the request body as sent: JSON arguments, or raw bytes for the few byte commands.
    virtual void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) = 0;
};

// Events to every page of the host. Thread-safe.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit_json_text(std::string const& name, std::string payload_json) = 0;
    void emit(std::string const& name, nlohmann::json const& payload) { emit_json_text(name, payload.dump()); }
};

// A page event (the page's own `emit`, such as "desktop://frontend-ready").
using PageEventHandler = std::function<void(std::string const& name, std::string payload_json)>;

}
