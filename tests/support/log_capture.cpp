/*
 * Collects log lines in memory through an spdlog sink that is registered from construction to
 * destruction. Lines enter through sink_it_() on whichever thread logs, and the reading methods
 * work on a copy taken under the same mutex, so a test can read while other threads go on logging.
 */
#include "support/log_capture.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "base/log.h"

namespace korvel::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedLine> lines()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    // The base class calls this with mutex_ already held, so locking here would deadlock. Name and
    // payload are views that last for this call, hence the copies into strings.
    void sink_it_(spdlog::details::log_msg const& message) override
    {
        m_lines.push_back({
            message.level,
            std::string(message.logger_name.data(), message.logger_name.size()),
            std::string(message.payload.data(), message.payload.size()),
        });
    }
    void flush_() override { }

private:
    std::vector<CapturedLine> m_lines;
};

LogCapture::LogCapture()
    : m_sink(std::make_shared<Sink>())
{
    log::add_sink(m_sink);
}

LogCapture::~LogCapture()
{
    log::remove_sink(m_sink);
}

std::vector<CapturedLine> LogCapture::lines() const
{
    return m_sink->lines();
}

std::string LogCapture::text() const
{
    std::string text;
    for (auto const& line : m_sink->lines()) {
        text += line.message;
        text += '\n';
    }
    return text;
}

bool LogCapture::contains(std::string_view target, std::string_view message_part) const
{
    for (auto const& line : m_sink->lines()) {
        if (line.target == target && line.message.find(message_part) != std::string::npos)
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    m_sink->clear();
}

}
