#pragma once

// What both page-serving hosts share: how a command answer becomes an HTTP
// reply, the host operations the bridge may ask for, and local files.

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

// 200 with the JSON answer or the raw bytes; 400 with the error text as a JSON string.
HttpReply reply_for(CommandAnswer const& answer);
HttpReply error_reply(int status, std::string_view text);

std::string percent_decode(std::string_view text);

enum class HostOp { WindowMinimize, WindowToggleMaximize, WindowClose, WindowStartDragging, DialogOpen, DialogSave, DialogMessage };
std::optional<HostOp> parse_host_op(std::string_view name);

// The file behind a local-file address (the part after the prefix, still
// percent-encoded). Only absolute paths to regular files are served.
Result<ServedAsset> read_local_file(std::string_view encoded_path);

}
