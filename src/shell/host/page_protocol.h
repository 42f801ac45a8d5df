#pragma once

// What both page-serving hosts share: how a command answer becomes an HTTP
// reply, the host operations the bridge may ask for, and local files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_port.h"
#include "base/result.h"
#include "base/text/escapes.h"
#include "net/endpoints.h"
#include "platform/machine.h"
#include "shell/host/asset_table.h"

namespace korvel::shell {

// The largest request body either host reads; the page's arguments are small
// JSON texts, so anything near this is not from the page.
inline constexpr std::size_t kMaxRequestBody = std::size_t {16} << 20;

struct HttpReply {
    int status = 200;
    std::string content_type;
    std::string body;
};

// 200 with the JSON answer or the raw bytes; 400 with the error text as a JSON
// string. A file answer is the host's to stream; here it is only its fault.
HttpReply reply_for(CommandAnswer const& answer);
HttpReply error_reply(int status, std::string_view text);

// Whether an "Accept-Encoding" request header takes Brotli: "br" named with a
// weight above zero, or "*" with one when "br" is not named at all.
bool accepts_brotli(std::string_view accept_encoding);

enum class HostOp { WindowMinimize,
    WindowToggleMaximize,
    WindowClose,
    WindowStartDragging,
    DialogOpen,
    DialogSave,
    DialogMessage,
    DialogList };
std::optional<HostOp> parse_host_op(std::string_view name);

// A file the host streams to the page in blocks rather than holding it whole:
// a local-file address, or a command's file answer.
struct StreamedFile {
    std::string path;
    std::string content_type;
    std::uint64_t size = 0; // when it was looked at; the stream ends where the file does
};

// A regular file's current size.
Result<StreamedFile> streamed_file(std::filesystem::path const& path, std::string content_type);

// What a "Range" request header asks of a file of `size` bytes. One range of
// bytes is served as asked ("bytes=0-", "bytes=10-19", "bytes=-500", the end
// cut to the file); a range that starts past the end cannot be served. Anything
// else the header holds (several ranges, another unit, a malformed value) is
// ignored, which lets the whole file be served, as HTTP allows.
struct ByteRange {
    enum class Kind { Whole,
        Part,
        Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0; // inclusive, for Part
    std::uint64_t last = 0; // inclusive, for Part
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

// How a file of `size` bytes answers a request with or without a Range header:
// 200 and the whole file, 206 and the part asked for, or 416 and no bytes. Both
// page-serving hosts answer from this, so a video seeks alike in either.
struct FileSlice {
    int status = 200;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::optional<std::string> content_range; // for 206 and 416
};
FileSlice file_slice(std::optional<std::string_view> range_header, std::uint64_t size);

// The text of a 416 reply.
std::string unsatisfiable_range_text(StreamedFile const& file, std::string_view range_header);

// The file behind a local-file address (the part after the prefix, still
// percent-encoded). The page shows the user's pictures, videos and audio through
// it (covers, backgrounds, previews), so only those are served: an absolute path
// to a regular file whose bytes are of such a kind, sent with the content type
// of those bytes whatever its name says, and never a file in the folder of the
// user's key (among the given folders). A NUL in the path is refused.
Result<StreamedFile> open_local_file(std::string_view encoded_path, platform::KnownFolders const& folders);

// The page's share of the endpoints record, answered at "/endpoints.json" by
// both hosts before any page address: the public sites it shows (`nexusWeb`,
// `nexusUsers`, `thunderstore`, `deepseekPlatform`, each with its built-in
// default) and the maker's sites (`contentBackend`, `resourceHub`,
// `communityForum`, `shareDrive`) only when the record names them. Addresses
// lose their trailing "/"; the record's file, certificates and proxy stay out.
inline constexpr char kPageEndpointsPath[] = "/endpoints.json";
std::string page_endpoints_json(net::Endpoints const& endpoints);
// Whether a request path (query and fragment ignored) asks for that record.
bool is_page_endpoints_path(std::string_view request_path);

// The policy every page of ours is served with: scripts come from the program
// itself only (plus `extra_script_source`, such as the hash of a script the
// host places inline), or from the page's own in-memory copies of them (blob:,
// for the translation worker, which may compile WebAssembly but never eval).
// Styles stay open: the page sets inline styles.
std::string page_content_security_policy(std::string_view extra_script_source = {});
// Local files are media, never documents: one opened as a page runs nothing.
inline constexpr char kLocalFileSecurityPolicy[] = "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox";

// Where a navigation of a main window's page may go. Our own page stays; a web
// address leaves for the system's browser; anything else (a local file opened
// as a page, file:, a custom handler) is refused.
enum class MainFrameNavigation { Stay,
    OpenOutside,
    Refuse };
MainFrameNavigation main_frame_navigation(std::string_view uri, std::string_view own_origin);

}
