#pragma once

// An EventSink that keeps every event it is given, for tests that check what a
// command announced.

#include <mutex>
#include <string>
#include <vector>

#include "base/command_port.h"

namespace korvel::test {

class RecordingEventSink final : public EventSink {
public:
    struct Event {
        std::string name;
        std::string payload_json;
    };

    void emit_json_text(std::string const& name, std::string payload_json) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({name, std::move(payload_json)});
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

}
