/*
 * Turns command answers, request headers and request paths into the plain values an HTTP host
 * needs: status, content type, byte offsets, policy text. The functions keep no state between
 * calls. A local file passes through two stages: open_local_file resolves and checks the path and
 * ends in streamed_file, which yields path, type and size; file_slice then combines a size with
 * the Range header, through parse_byte_range, into status, offset and length. Header parsers
 * report no errors, as text they cannot read falls back to a default answer, while the file
 * functions put their failure text in the Result.
 */
#include "shell/host/page_protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/media_kind.h"
#include "base/text/ascii.h"
#include "platform/file_layer.h"
#include "platform/secrets.h"
#include "shell/host/bridge_script.h"

namespace korvel::shell {

HttpReply reply_for(CommandAnswer const& answer)
{
    switch (answer.kind) {
    case CommandAnswer::Kind::Json:
        // An empty text is not valid JSON, so an answer without a body goes out as null, which the
        // page can still parse.
        return {200, "application/json", answer.body.empty() ? std::string("null") : answer.body};
    case CommandAnswer::Kind::Bytes:
        return {200, "application/octet-stream", answer.body};
    case CommandAnswer::Kind::File:
        return error_reply(500, "a file answer must be streamed by the host");
    case CommandAnswer::Kind::Error:
        break;
    }
    return error_reply(400, answer.body);
}

HttpReply error_reply(int status, std::string_view text)
{
    // With its default handler dump throws on bytes that are not UTF-8, which a file name inside
    // an error text may hold; replace writes U+FFFD for them instead.
    return {status, "application/json", nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::optional<HostOp> parse_host_op(std::string_view name)
{
    // The count must equal the number of entries: a larger one would leave value-initialised pairs
    // at the end, and an empty name would then match as WindowMinimize.
    static constexpr std::array<std::pair<std::string_view, HostOp>, 8> kOps {{
        {"window-minimize", HostOp::WindowMinimize},
        {"window-toggle-maximize", HostOp::WindowToggleMaximize},
        {"window-close", HostOp::WindowClose},
        {"window-start-dragging", HostOp::WindowStartDragging},
        {"dialog-open", HostOp::DialogOpen},
        {"dialog-save", HostOp::DialogSave},
        {"dialog-message", HostOp::DialogMessage},
        {"dialog-list", HostOp::DialogList},
    }};
    for (auto const& [known, op] : kOps) {
        if (name == known)
            return op;
    }
    return std::nullopt;
}

namespace {

std::optional<std::uint64_t> whole_number(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check is what rejects
    // "12x". A number too large for 64 bits comes back as an error instead of wrapping.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A weight is "q=" and a number from 0 to 1; anything unreadable counts as 1,
// as a client that sends it surely meant the coding to be taken.
bool weight_above_zero(std::string_view parameters)
{
    for (std::size_t start = 0; start <= parameters.size();) {
        auto end = parameters.find(';', start);
        auto parameter = trimmed(parameters.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
            auto value = parameter.substr(2);
            // Zero is recognised by its characters: "0" and "0.000" hold nothing but zeros and
            // dots and give false, while the 5 in "0.5" gives true.
            return value.find_first_not_of("0.") != std::string_view::npos;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

}

bool accepts_brotli(std::string_view accept_encoding)
{
    // Unset until "br" appears, then its verdict. So "br;q=0, *" gives false, as the named coding
    // outranks the star wherever it stands, while "gzip, *" leaves this unset and takes the star's
    // true.
    std::optional<bool> named;
    bool any = false;
    for (std::size_t start = 0; start <= accept_encoding.size();) {
        auto end = accept_encoding.find(',', start);
        auto item = accept_encoding.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto semicolon = item.find(';');
        auto coding = trimmed(item.substr(0, semicolon));
        bool weighted = semicolon == std::string_view::npos || weight_above_zero(item.substr(semicolon + 1));
        if (ascii_iequals(coding, "br"))
            named = weighted;
        else if (coding == "*")
            any = weighted;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return named.value_or(any);
}

ByteRange parse_byte_range(std::string_view header, std::uint64_t size)
{
    ByteRange const whole;
    header = trimmed(header);
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit))
        return whole;
    auto spec = trimmed(header.substr(unit.size()));
    auto dash = spec.find('-');
    // Several ranges would need a multipart reply, which no media element asks for.
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return whole;
    auto from = trimmed(spec.substr(0, dash));
    auto to = trimmed(spec.substr(dash + 1));
    if (from.empty()) {
        // The last n bytes.
        auto count = whole_number(to);
        if (!count)
            return whole;
        if (*count == 0 || size == 0)
            return {ByteRange::Kind::Unsatisfiable};
        // Clipping keeps size - n from wrapping below zero: "bytes=-500" of 200 bytes gives n =
        // 200 and the range 0 to 199.
        auto n = std::min(*count, size);
        return {ByteRange::Kind::Part, size - n, size - 1};
    }
    auto first = whole_number(from);
    if (!first)
        return whole;
    // An empty file has no last byte; the 0 only avoids the wrap of size - 1, and the test of
    // first against size then answers Unsatisfiable.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        auto given = whole_number(to);
        // The order is judged on the end as given, before it is cut to the file. "bytes=150-200"
        // of 100 bytes therefore reaches the size test and is unsatisfiable; compared with the cut
        // end, 99, it would look malformed and get the whole file.
        if (!given || *given < *first)
            return whole;
        last = std::min(*given, last);
    }
    if (*first >= size)
        return {ByteRange::Kind::Unsatisfiable};
    return {ByteRange::Kind::Part, *first, last};
}

FileSlice file_slice(std::optional<std::string_view> range_header, std::uint64_t size)
{
    auto asked = range_header ? parse_byte_range(*range_header, size) : ByteRange {};
    switch (asked.kind) {
    case ByteRange::Kind::Whole:
        break;
    case ByteRange::Kind::Part:
        // last is inclusive, hence the + 1: "bytes=10-19" of 100 bytes gives offset 10, length 10
        // and "bytes 10-19/100".
        return {206, asked.first, asked.last - asked.first + 1, fmt::format("bytes {}-{}/{}", asked.first, asked.last, size)};
    case ByteRange::Kind::Unsatisfiable:
        return {416, 0, 0, fmt::format("bytes */{}", size)};
    }
    return {200, 0, size, std::nullopt};
}

std::string unsatisfiable_range_text(StreamedFile const& file, std::string_view range_header)
{
    return fmt::format("{}: the range \"{}\" lies outside its {} bytes", file.path, range_header, file.size);
}

Result<StreamedFile> streamed_file(std::filesystem::path const& path, std::string content_type)
{
    std::error_code error;
    // With an error_code these calls report failure instead of throwing. A folder exists without
    // any error, so it gets the plain text.
    if (!std::filesystem::is_regular_file(path, error))
        return fail("{}: {}", path.string(), error ? os_error_text(error) : std::string("not a file"));
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return fail("{}: {}", path.string(), os_error_text(error));
    return StreamedFile {path.string(), std::move(content_type), static_cast<std::uint64_t>(size)};
}

namespace {

// Compares component by component, so /home/ab is not inside /home/a though the text begins alike.
// A folder counts as inside itself. Nothing is resolved here, so both paths must already be in
// real form.
bool inside(std::filesystem::path const& path, std::filesystem::path const& folder)
{
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

}

Result<StreamedFile> open_local_file(std::string_view encoded_path, platform::KnownFolders const& folders)
{
    // The cut comes before decoding, because a "?" or "#" that belongs to the file name arrives as
    // %3F or %23 and must stay part of it.
    auto query = encoded_path.find_first_of("?#");
    auto text = percent_decode(encoded_path.substr(0, query));
    // The system would read the path only up to the NUL, while the name after it picked the kind.
    if (text.find('\0') != std::string::npos)
        return fail_text("a local-file path may not hold a NUL");
    std::filesystem::path path(text);
    if (!path.is_absolute())
        return fail("not an absolute path: {}", path.string());
    // The kind is judged on the file itself, so a link named like a picture
    // cannot lead to a settings file or the key.
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error)
        return fail("{}: {}", path.string(), os_error_text(error));
    // The bytes decide what the file is; a key or a settings file named
    // "x.png" is no picture.
    auto head = read_media_head(platform::posix_file_layer(), real);
    if (!head)
        return fail("{}: {}", path.string(), head.error());
    auto kind = media_kind(*head);
    if (!kind)
        return fail("{}: only pictures, video and audio are served", path.string());
    auto content_type = std::string(media_content_type(*kind, *head));
    // A key folder that cannot be determined refuses the request, since there would be nothing to
    // compare with. weakly_canonical also accepts a folder that does not exist yet.
    if (auto keys = platform::user_key_folder(folders); !keys)
        return fail("{}: {}", path.string(), keys.error());
    else if (auto keys_real = std::filesystem::weakly_canonical(*keys, error); !error && inside(real, keys_real))
        return fail("{}: the folder of the user's key is never served", path.string());
    // Nor the key itself wherever it lies: a hard link, a rename or a copy of it.
    if (platform::UserKeyFile::of(folders).matches(real))
        return fail("{}: the user's key is never served", path.string());
    // Hands on the resolved path, the one the checks looked at, not the link that was asked for.
    return streamed_file(real, std::move(content_type));
}

std::string page_endpoints_json(net::Endpoints const& endpoints)
{
    // ordered_json keeps the keys in the order they are added; plain json would sort them by name.
    auto record = nlohmann::ordered_json::object();
    record["nexusWeb"] = net::nexus_web_url(endpoints);
    record["nexusUsers"] = net::nexus_users_url(endpoints);
    record["thunderstore"] = net::thunderstore_url(endpoints);
    record["deepseekPlatform"] = net::deepseek_platform_url(endpoints);
    std::pair<char const*, std::optional<std::string>> const maker_sites[] = {
        {"contentBackend", net::content_backend_url(endpoints)},
        {"resourceHub", net::resource_hub_url(endpoints)},
        {"communityForum", net::community_forum_url(endpoints)},
        {"shareDrive", net::share_drive_url(endpoints)},
    };
    for (auto const& [key, address] : maker_sites) {
        // A site without an address is left out rather than written as null, so a reader has to
        // test whether the key is there.
        if (address)
            record[key] = *address;
    }
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_page_endpoints_path(std::string_view request_path)
{
    return request_path.substr(0, request_path.find_first_of("?#")) == kPageEndpointsPath;
}

std::string page_content_security_policy(std::string_view extra_script_source)
{
    // The offline translation engine runs in a worker started from an object
    // URL of its packed script, which imports its glue script the same way and
    // compiles its WebAssembly: blob: for those scripts and the worker (which
    // runs under this policy), and WebAssembly compilation, never eval.
    auto scripts = extra_script_source.empty() ? std::string("'self' blob: 'wasm-unsafe-eval'")
                                               : fmt::format("'self' blob: 'wasm-unsafe-eval' {}", extra_script_source);
    // There is no default-src, so kinds of content without a directive here, such as images and
    // styles, stay unrestricted.
    return fmt::format("script-src {}; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'", scripts);
}

MainFrameNavigation main_frame_navigation(std::string_view uri, std::string_view own_origin)
{
    // The "/" ties the match to a whole origin: without it an origin ending in port 80 would also
    // match one ending in port 8080. The size test comes first to keep the index in range.
    if (uri.starts_with(own_origin) && uri.size() > own_origin.size() && uri[own_origin.size()] == '/') {
        auto path = uri.substr(own_origin.size());
        return path.starts_with(kLocalFilePrefix) ? MainFrameNavigation::Refuse : MainFrameNavigation::Stay;
    }
    auto colon = uri.find(':');
    auto scheme = uri.substr(0, colon == std::string_view::npos ? 0 : colon);
    // Without a colon the scheme is empty and the test stops before uri.substr(colon), which would
    // throw when given npos.
    if ((ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https")) && uri.substr(colon).starts_with("://"))
        return MainFrameNavigation::OpenOutside;
    return MainFrameNavigation::Refuse;
}

}
