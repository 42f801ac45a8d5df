/*
 * Turns one profile file on disk into the summary a list shows. The content is read and parsed
 * first, then the size and write time are asked for, and the first failure ends the work with its
 * text. The entry variant takes the same path and drops that text.
 */
#include "library/mod_profiles.h"

#include <algorithm>
#include <system_error>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// A stem that is not text never gets here: the file name is refused first.
std::string profile_name(model::ModOrderFile const& file, fs::path const& path)
{
    // A name made of blanks counts as missing: "120-raid.json" then shows as "120-raid". A name
    // with text is kept untrimmed.
    return trim_text(file.name).empty() ? path.stem().string() : file.name;
}

}

Result<model::ModProfileSummary> profile_summary_from_path(fs::path const& path)
{
    // The extension includes its dot. Testing it first keeps other files from being opened.
    if (!ascii_iequals(path.extension().string(), ".json"))
        return fail_text("不是配置方案文件。");
    auto text = read_file(path);
    if (!text)
        return fail_text(text.error());
    auto file = model::read_mod_order_file(*text);
    if (!file)
        return fail_text(file.error());
    std::error_code ec;
    auto const size = fs::file_size(path, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto const written = fs::last_write_time(path, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    model::ModProfileSummary summary;
    summary.id = TRY(file_name_string(path));
    summary.name = profile_name(*file, path);
    summary.path = path_to_string(path);
    summary.size_bytes = size;
    summary.mod_count = file->mod_order.size();
    summary.enabled_count = static_cast<std::uint64_t>(
        std::ranges::count_if(file->mod_order, [](model::ModOrderEntry const& entry) { return entry.enabled; }));
    // This is the file's last write, not a save time taken from its name or content; a time that
    // gives no value shows as 0.
    summary.created_unix = unix_seconds(written).value_or(0);
    return summary;
}

std::optional<model::ModProfileSummary> profile_summary_from_entry(fs::directory_entry const& entry)
{
    auto summary = profile_summary_from_path(entry.path());
    if (!summary)
        return std::nullopt;
    return std::move(*summary);
}

}
