#include "base/text/address.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/unicode.h"

#include <algorithm>
#include <iterator>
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

bool is_control(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void append_escaped(std::string& out, char c)
{
    switch (c) {
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        if (is_control(c))
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(c));
        else
            out += c;
    }
}

// The bytes of the UTF-8 sequence that starts at `at`: a lead byte and the
// continuation bytes after it (a stray byte counts alone).
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    std::size_t length = 1;
    if (static_cast<unsigned char>(text[at]) >= 0xC0) {
        while (length < 4 && at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
            ++length;
    }
    return length;
}

// Whatever a value holds, every sink receives the message as one line. The
// escaping sits here, before the sinks, so that the file, standard output,
// the page and a test capture all see the same text, and no statement can
// forget it.
class OneLineLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

protected:
    void sink_it_(spdlog::details::log_msg const& message) override
    {
        std::string_view payload(message.payload.data(), message.payload.size());
        if (std::ranges::none_of(payload, is_control)) {
            spdlog::logger::sink_it_(message);
            return;
        }
        auto escaped = escape_controls(payload);
        auto copy = message;
        copy.payload = escaped;
        spdlog::logger::sink_it_(copy);
    }
};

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

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_escaped(out, c);
    return out;
}

bool is_data_url(std::string_view text)
{
    return address_kind(without_leading_white_space(text)) == AddressKind::Data;
}

std::string outside_text(std::string_view text, std::size_t max_bytes)
{
    if (is_data_url(text))
        return fmt::format("data URL ({} bytes)", text.size());
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto length = sequence_length(text, at);
        std::string unit;
        for (std::size_t i = 0; i < length; ++i)
            append_escaped(unit, text[at + i]);
        if (out.size() + unit.size() > max_bytes)
            return fmt::format("{}… ({} bytes)", out, text.size());
        out += unit;
        at += length;
    }
    return out;
}

std::shared_ptr<spdlog::logger> get(std::string_view target)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto const& logger : reg.loggers) {
        if (logger->name() == target)
            return logger;
    }
    auto logger = std::make_shared<OneLineLogger>(std::string(target), reg.fan_out);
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

Result<void> init_file_logging(FileLayer& files, std::filesystem::path const& logs_dir)
{
    if (auto made = make_dirs(files, logs_dir); !made)
        return fail("无法创建日志目录：{}", made.error());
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
