#pragma once
#include "base/file_layer.h"

// The one log facility. Every module logs through a logger named after its
// target ("korvel_lib", "korvel_lib::mod_manager", ...) at level Info and
// above; all of them share the same sinks, in this order: the size-limited
// file logs/korvel.log once init_file_logging() ran, standard output, the
// page once the shell set its callback, and any sink added later (a test
// capture). Lines are English: "operation: key=value, key=value". Never log a
// secret.
//
// A record is one line whatever it carries: every logger writes control
// characters of its message escaped ("\n", "\x1b"), so no value can start a
// line of its own. Values that came from outside (page arguments, names,
// paths, file contents, remote answers) are written through log::outside(),
// which also keeps a data: URL to its length and cuts a long value.

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/result.h"
#include "base/text/utf8.h"

namespace korvel::log {

inline constexpr std::size_t kMaxLogFileBytes = 5'242'880;
inline constexpr char kLogFileName[] = "korvel.log";

inline constexpr std::size_t kMaxValueBytes = 1024;

// `text` with CR, LF, tab, the other C0 controls and DEL written as escapes;
// everything else, full-width and other non-ASCII text included, unchanged.
std::string escape_controls(std::string_view text);

// Whether `text` is a data: URL once its leading white space is left out (the
// form every reader of such values accepts).
bool is_data_url(std::string_view text);

// An outside value as a log line shows it: a data: URL as "data URL (N
// bytes)", anything else escaped and, past `max_bytes`, cut at a character
// boundary with its full length noted: "<head>… (N bytes)".
std::string outside_text(std::string_view text, std::size_t max_bytes = kMaxValueBytes);

// outside_text() as a format argument: logger->info("name={}", log::outside(name)).
// It refers to its text, so use it only inside the logging statement.
class Outside {
public:
    explicit Outside(std::string_view text)
        : m_text(text)
    {
    }
    struct Owned { };
    Outside(Owned, std::string text)
        : m_owned(std::move(text))
    {
    }
    std::string_view text() const { return m_owned ? std::string_view(*m_owned) : m_text; }

private:
    std::string_view m_text;
    std::optional<std::string> m_owned;
};

inline Outside outside(std::string_view text)
{
    return Outside(text);
}
// Only a path itself, so that texts never turn into paths on the way.
template <std::same_as<std::filesystem::path> Path>
Outside outside(Path const& path)
{
    return Outside(Outside::Owned {}, path_to_string(path));
}

// The logger of one target; created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Starts writing "korvel.log" in `logs_dir` (created if missing); a second
// call moves the file to the new folder.
Result<void> init_file_logging(FileLayer& files, std::filesystem::path const& logs_dir);

// Adds a sink to every logger, present and future.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(spdlog::sink_ptr const& sink);

// One record as the page receives it.
struct PageLogRecord {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
};

// The page's sink forwards every record to this callback once the shell has
// set it (records before that are not kept). The callback may be called from
// any thread; whatever it logs itself is not forwarded again.
using PageLogCallback = std::function<void(PageLogRecord const&)>;
void set_page_callback(PageLogCallback callback);
void clear_page_callback();

}

template <>
struct fmt::formatter<korvel::log::Outside> : fmt::formatter<std::string_view> {
    auto format(korvel::log::Outside const& value, fmt::format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(korvel::log::outside_text(value.text()), context);
    }
};
