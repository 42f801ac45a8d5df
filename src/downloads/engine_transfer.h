#pragma once

// One request of the download engine over libcurl: http and https only, also
// after redirects; no compressed transfer, so the bytes counted are the bytes
// the server announced. A worker watches its control record between reads: a
// pause holds it before its next read (the connection is kept, and paused time
// counts against neither time limit), a cancel or a sibling's failure ends it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/download_task_table.h"
#include "net/transport_failure.h"

namespace korvel::downloads {

inline constexpr std::size_t kReadBlockSize = 65536;

struct EngineClient {
    std::string user_agent;
    // None: a direct connection, whatever the environment says.
    std::optional<std::string> proxy;
    // The hosts that bypass the proxy, as the machine's environment names them; libcurl
    // would otherwise read the process's own variables.
    std::string no_proxy;
    std::optional<std::filesystem::path> ca_file;
    // From the request to the head of its final answer.
    std::chrono::milliseconds answer_limit {std::chrono::seconds(30)};
    // Between two reads of the answer's body.
    std::chrono::milliseconds read_limit {std::chrono::seconds(30)};
};

// The head of the final answer, after redirects.
struct AnswerHead {
    long status = 0;
    std::string final_url;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> accept_ranges;
    std::optional<std::string> content_range;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

// What a worker looks at before each read.
struct TransferGate {
    DownloadTaskControl const* control = nullptr;
    // Set when a sibling segment has failed.
    std::atomic<bool> const* stop = nullptr;
    std::chrono::milliseconds pause_poll {100};
    // Called each time the worker begins to hold for a pause.
    std::function<void()> on_hold;
};

struct TransferRequest {
    std::string url;
    enum class Method {
        Head,
        Get,
        // A GET that ends once the head of its answer is in; the body is never read.
        GetHeadOnly,
    } method
        = Method::Get;
    std::optional<std::string> range;
    // Sent as If-Range with a range: the server answers the whole file (200)
    // when its version is no longer this one.
    std::optional<std::string> if_range;
};

enum class TransferEnd {
    Completed,
    Cancelled,
    // A sibling failed.
    Stopped,
};

struct TransferFailure {
    enum class Stage {
        Send, // no answer arrived
        Body, // the body broke off
        Short, // the connection ended before the declared length
        Caller, // a handler stopped it
    } stage
        = Stage::Send;
    std::string message; // the library's English, for the log
    net::TransportFailureKind kind = net::TransportFailureKind::Other;
    std::string host;

    // The user's sentence for it (a handler's own text stays as it is).
    std::string text() const;
};

using HeadHandler = std::function<Result<void>(AnswerHead const&)>;
using BlockHandler = std::function<Result<void>(std::string_view block)>;

// The proxy as the client would take it, or why it is refused.
Result<void> check_proxy_address(std::string const& proxy);

std::expected<TransferEnd, TransferFailure> run_transfer(EngineClient const& client, TransferRequest const& request,
    TransferGate const& gate, HeadHandler const& on_head, BlockHandler const& on_block);

}
