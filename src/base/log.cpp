#include "base/log.h"

#include <mutex>
#include <vector>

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

struct Registry {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks { with_line_pattern(std::make_shared<spdlog::sinks::stdout_sink_mt>()) };
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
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
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sinks.begin(), reg.sinks.end());
    logger->set_level(spdlog::level::info);
    reg.loggers.push_back(logger);
    return logger;
}

void add_sink(spdlog::sink_ptr sink)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.sinks.push_back(sink);
    for (auto const& logger : reg.loggers)
        logger->sinks().push_back(sink);
}

void remove_sink(spdlog::sink_ptr const& sink)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::erase(reg.sinks, sink);
    for (auto const& logger : reg.loggers)
        std::erase(logger->sinks(), sink);
}

Result<void> init_file_logging(std::filesystem::path const& logs_dir)
{
    std::error_code error;
    std::filesystem::create_directories(logs_dir, error);
    if (error)
        return fail("无法创建日志目录：{}", os_error_text(error));
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logs_dir / "korvel.log").string(), kMaxLogFileBytes, 1);
        add_sink(with_line_pattern(sink));
    } catch (spdlog::spdlog_ex const& ex) {
        return fail("无法打开日志文件：{}", ex.what());
    }
    return {};
}

}
