#pragma once

// What both page-serving hosts share: how a command answer becomes an HTTP
// reply, the host operations the bridge may ask for, and local files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_port.h"
#include "base/result.h"
#include "shell/host/asset_table.h"

namespace korvel::shell {

struct HttpReply {
    int status = 200;
    std::string content_type;
    std::string body;
};

// 200 with the JSON answer or the raw bytes; 400 with the error text as a JSON
// string. A file answer is the host's to stream; here it is only its fault.
HttpReply reply_for(CommandAnswer const& answer);
HttpReply error_reply(int status, std::string_view text);

std::string percent_decode(std::string_view text);

enum class HostOp { WindowMinimize, WindowToggleMaximize, WindowClose, WindowStartDragging, DialogOpen, DialogSave, DialogMessage };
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

// The file behind a local-file address (the part after the prefix, still
// percent-encoded). Only absolute paths to regular files are served.
Result<StreamedFile> open_local_file(std::string_view encoded_path);

}
