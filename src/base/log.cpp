#include "base/log.h"

#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>
// The compiled spdlog only carries base_sink for std::mutex and null_mutex.
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace korvel::log {
namespace {

constexpr char const kLinePattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";

spdlog::sink_ptr with_line_pattern(spdlog::sink_ptr sink)
{
    sink->set_pattern(kLinePattern);
    return sink;
}

// The callback is copied out under a lock of its own and called without it,
// so a slow page or a callback that logs cannot block other threads' lines.
class PageSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    void set(PageLogCallback callback)
    {
        std::lock_guard lock(m_mutex);
        m_callback = callback ? std::make_shared<PageLogCallback>(std::move(callback)) : nullptr;
    }

protected:
    void sink_it_(spdlog::details::log_msg const& message) override
    {
        thread_local bool forwarding = false;
        if (forwarding)
            return;
        std::shared_ptr<PageLogCallback> callback;
        {
            std::lock_guard lock(m_mutex);
            callback = m_callback;
        }
        if (!callback)
            return;
        forwarding = true;
        PageLogRecord record {
            message.level,
            std::string(message.logger_name.data(), message.logger_name.size()),
            std::string(message.payload.data(), message.payload.size()),
        };
        try {
            (*callback)(record);
        } catch (...) {
            // A failing page must not take the logging thread down with it.
        }
        forwarding = false;
    }
    void flush_() override { }

private:
    std::mutex m_mutex;
    std::shared_ptr<PageLogCallback> m_callback;
};

// Every logger writes to one fan-out sink, so that sinks added or removed
// while other threads log are safe (the fan-out guards its list). Its lock is
// recursive because a page callback may log again on the same thread.
using FanOut = spdlog::sinks::dist_sink<std::recursive_mutex>;

struct Registry {
    std::mutex mutex;
    std::shared_ptr<PageSink> page_sink = std::make_shared<PageSink>();
    std::shared_ptr<FanOut> fan_out = make_fan_out();
    spdlog::sink_ptr file_sink;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;

    std::shared_ptr<FanOut> make_fan_out()
    {
        auto sink = std::make_shared<FanOut>();
        sink->add_sink(with_line_pattern(std::make_shared<spdlog::sinks::stdout_sink_mt>()));
        sink->add_sink(page_sink);
        return sink;
    }
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}

std::shared_ptr<spdlog::logger> get(std::string_view target)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto const& logger : reg.loggers) {
        if (logger->name() == target)
            return logger;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.fan_out);
    logger->set_level(spdlog::level::info);
    // Lines reach the file as they are written, so a crash loses none.
    logger->flush_on(spdlog::level::info);
    reg.loggers.push_back(logger);
    return logger;
}

void add_sink(spdlog::sink_ptr sink)
{
    registry().fan_out->add_sink(std::move(sink));
}

void remove_sink(spdlog::sink_ptr const& sink)
{
    registry().fan_out->remove_sink(sink);
}

Result<void> init_file_logging(std::filesystem::path const& logs_dir)
{
    std::error_code error;
    std::filesystem::create_directories(logs_dir, error);
    if (error)
        return fail("无法创建日志目录：{}", os_error_text(error));
    spdlog::sink_ptr sink;
    try {
        sink = with_line_pattern(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (logs_dir / kLogFileName).string(), kMaxLogFileBytes, 1));
    } catch (spdlog::spdlog_ex const& ex) {
        return fail("无法打开日志文件：{}", ex.what());
    }
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // The file comes first, before standard output and the page.
    auto sinks = reg.fan_out->sinks();
    if (reg.file_sink)
        std::erase(sinks, reg.file_sink);
    sinks.insert(sinks.begin(), sink);
    reg.fan_out->set_sinks(std::move(sinks));
    reg.file_sink = sink;
    return {};
}

void set_page_callback(PageLogCallback callback)
{
    registry().page_sink->set(std::move(callback));
}

void clear_page_callback()
{
    registry().page_sink->set(nullptr);
}

}
