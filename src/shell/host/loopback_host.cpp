#include "shell/host/loopback_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <future>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "base/crypto/base64.h"
#include "base/crypto/digest.h"
#include "base/crypto/random.h"
#include "base/json/json.h"
#include "base/log.h"
#include "platform/secrets.h"
#include "shell/host/bridge_script.h"
#include "shell/host/page_protocol.h"
#include "shell/host/translation_models.h"
#include "shell/shell_log.h"

namespace korvel::shell {

namespace {

// The body goes out as it is. The server library would Brotli-compress a text
// body for every request that accepts it, which on loopback costs far more
// than sending the bytes; a body of known length handed over by a provider is
// left alone, so every answer takes that path.
void send_body(httplib::Response& response, int status, std::string const& content_type, std::string body)
{
    response.status = status;
    // An empty body has nothing for a provider to hand over in pieces, so it goes as plain
    // content.
    if (body.empty())
        return response.set_content(std::string(), content_type.c_str());
    // The library asks for the bytes after this function has returned, perhaps in several calls,
    // so the provider shares ownership of them. The pointer is shared rather than unique because
    // the provider is stored as a copyable std::function.
    auto held = std::make_shared<std::string const>(std::move(body));
    response.set_content_provider(held->size(), content_type,
        [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(held->data() + offset, std::min(length, held->size() - offset));
        });
}

void send(httplib::Response& response, HttpReply reply)
{
    send_body(response, reply.status, reply.content_type, std::move(reply.body));
}

// A packed asset goes out as its own Brotli bytes to a client that takes them,
// so nothing is compressed or decompressed per request.
void send_packed(httplib::Response& response, MatchedAsset const& asset, std::string const& content_type)
{
    auto const* entry = asset.entry;
    response.status = 200;
    // The same address also answers with unpacked text, so a cache must keep the two apart by
    // Accept-Encoding. serve_asset sets the same header on the unpacked reply.
    response.set_header("Content-Encoding", "br");
    response.set_header("Vary", "Accept-Encoding");
    // Length and offsets count compressed bytes, not the asset's real size. Only the entry's
    // pointer is captured, so the asset table's entries must outlive the response.
    response.set_content_provider(entry->compressed_size, content_type,
        [entry](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(reinterpret_cast<char const*>(entry->data) + offset, std::min(length, entry->compressed_size - offset));
        });
}

// A raw asset goes out from the program's own bytes, with its length.
void send_raw(httplib::Response& response, PackedAsset const& entry, std::string const& content_type)
{
    response.status = 200;
    // The pointer and size are copied into the provider, so it does not need the entry itself
    // later, only the bytes it points to.
    response.set_content_provider(entry.size, content_type,
        [data = reinterpret_cast<char const*>(entry.data), size = entry.size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(data + offset, std::min(length, size - offset));
        });
}

// A translation model address: the registry or a 404 text, or a model file in blocks with its length.
void send_translation(httplib::Response& response, TranslationReply reply)
{
    if (auto* text = std::get_if<HttpReply>(&reply))
        return send(response, std::move(*text));
    auto& model = std::get<ModelFileReply>(reply);
    // One reader belongs to one response and reuses its block. A provider call sends 65536 bytes
    // at most, so a file of 150000 bytes goes out as 65536, 65536 and 18928.
    struct Reader {
        platform::ReadableFile file;
        std::vector<char> block = std::vector<char>(65536);
    };
    response.status = 200;
    if (model.file.size() == 0)
        return response.set_content(std::string(), model.content_type.c_str());
    // The open file moves into the reader and stays open as long as the provider holds it. From
    // here its size must be asked of reader->file, since model.file has been moved from.
    auto reader = std::make_shared<Reader>(std::move(model.file));
    response.set_content_provider(static_cast<std::size_t>(reader->file.size()), model.content_type,
        [reader](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            auto got = reader->file.read_at(offset, reader->block.data(), std::min(length, reader->block.size()));
            // A file that shrank since it was opened ends the reply short.
            if (got <= 0)
                return false;
            return sink.write(reader->block.data(), static_cast<std::size_t>(got));
        });
}

std::optional<std::string> range_of(httplib::Request const& request)
{
    // The library gives an empty string for a missing header, so presence is asked first;
    // file_slice can then tell no Range header from an empty one.
    if (!request.has_header("Range"))
        return std::nullopt;
    return request.get_header_value("Range");
}

// The file goes out in blocks as the client takes them, from the part the
// Range header asks for, which a video element relies on to seek.
void send_file(httplib::Response& response, StreamedFile const& file, int failure_status, std::optional<std::string> const& range)
{
    auto slice = file_slice(range, file.size);
    // Both *range and *slice.content_range are read here, so this relies on file_slice giving 416
    // only when a range was passed in, and with a Content-Range to go with it.
    if (slice.status == 416) {
        send(response, error_reply(416, unsatisfiable_range_text(file, *range)));
        response.set_header("Content-Range", *slice.content_range);
        return;
    }
    struct Reader {
        std::ifstream in;
        std::vector<char> block = std::vector<char>(65536);
    };
    auto reader = std::make_shared<Reader>();
    reader->in.open(file.path, std::ios::binary);
    // The open is checked before the status and range headers are set, so a file that cannot be
    // opened gets a plain error reply with the caller's status: 404 for a local-file address, 400
    // for a command's file.
    if (!reader->in)
        return send(response, error_reply(failure_status, fmt::format("{}: {}", file.path, os_error_text(errno))));
    response.status = slice.status;
    response.set_header("Accept-Ranges", "bytes");
    if (slice.content_range)
        response.set_header("Content-Range", *slice.content_range);
    response.set_content_provider(static_cast<std::size_t>(slice.length), file.content_type,
        [reader, start = slice.offset](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            auto& in = reader->in;
            // A read that ran into the end of the file leaves the stream in a failed state, in
            // which seekg would do nothing. Clearing it first lets the next block be read.
            in.clear();
            // The library counts the offset from the start of the reply, not of the file. For a
            // slice that starts at 1000, offset 65536 is read at file position 66536.
            in.seekg(static_cast<std::streamoff>(start + offset));
            in.read(reader->block.data(), static_cast<std::streamsize>(std::min(length, reader->block.size())));
            auto got = in.gcount();
            // A file that shrank since its size was taken ends the reply short.
            if (got <= 0)
                return false;
            return sink.write(reader->block.data(), static_cast<std::size_t>(got));
        });
}

// The page's policy lets the inline bridge run by its digest and nothing else inline.
std::string bridge_script_source()
{
    // The digest must cover exactly the text that with_bridge puts between the script tags. Both
    // take it from bridge_script with the same transport; even one extra space inside the tags
    // there would make the browser refuse the script.
    auto script = bridge_script(BridgeTransport::Loopback);
    return "'sha256-" + crypto::encode_base64(crypto::sha256(script)) + "'";
}

// The bridge goes first into <head>, so it exists before any page script.
std::string with_bridge(std::string html)
{
    auto script = "<script>" + bridge_script(BridgeTransport::Loopback) + "</script>";
    auto head = html.find("<head>");
    if (head == std::string::npos)
        return script + html;
    // The 6 is the length of "<head>", so the script lands right behind the tag. A page without
    // that exact tag gets the script in front of everything.
    html.insert(head + 6, script);
    return html;
}

// Builds one server-sent event. A line break would end the data field, so each line of the payload
// gets a field of its own and the browser joins them again: "a\nb" becomes "data: a" and "data:
// b". An empty payload still gives one empty data line, and the blank line at the end is what
// makes the browser deliver the event.
std::string sse_frame(std::string const& name, std::string const& payload)
{
    std::string frame = "event: " + name + "\n";
    std::size_t start = 0;
    while (true) {
        auto end = payload.find('\n', start);
        frame += "data: " + payload.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return frame + "\n";
}

}

// One open event stream. emit_json_text adds frames under the mutex and the stream's provider on a
// server thread takes them out. The client set and the provider share ownership, so dropping the
// client from the set does not pull it from under a provider still using it.
struct LoopbackHost::StreamClient {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> frames;
    bool greeted = false;
};

LoopbackHost::LoopbackHost(AssetTable assets, std::shared_ptr<platform::KnownFolders const> folders, std::string token)
    : m_assets(assets)
    , m_folders(std::move(folders))
    , m_token(std::move(token))
    , m_server(std::make_unique<httplib::Server>())
    , m_page_policy(page_content_security_policy(bridge_script_source()))
    , m_page_endpoints(page_endpoints_json({}))
{
    // Commands wait for their answer on a server thread; long ones must not
    // starve the quick ones, so the pool is wide.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The server answers a longer body with 413 without reading it into memory.
    m_server->set_payload_max_length(kMaxRequestBody);
    // The port is not known yet at this point. That is fine because the handlers read m_port when
    // a request comes in, not when they are installed.
    install_routes();
}

LoopbackHost::~LoopbackHost()
{
    // The flag is raised before the streams are woken, so a woken provider sees it and ends its
    // reply; waiting commands notice it at their next check. The join comes last because the
    // server's threads use this object's members until they finish.
    m_stopping = true;
    {
        std::lock_guard lock(m_clients_mutex);
        for (auto const& client : m_clients)
            client->wake.notify_all();
    }
    m_server->stop();
    if (m_server_thread.joinable())
        m_server_thread.join();
}

std::string LoopbackHost::random_token()
{
    auto token = crypto::random_hex_token(24);
    if (!token) {
        // Without a token the page would be open to any local program; refuse to run.
        logger()->critical("loopback_host: no random source for the token");
        std::abort();
    }
    return *token;
}

// Binding is done on the caller's thread, so a port already in use comes back as an error before a
// server thread exists. m_port is set before listening starts, because the Host check of the very
// first request needs it.
Result<void> LoopbackHost::start(std::uint16_t port)
{
    if (port == 0) {
        // Port 0 asks the system for a free port, and the number it chose is kept for page_url()
        // and the Host check.
        int bound = m_server->bind_to_any_port("127.0.0.1");
        if (bound <= 0)
            return fail("无法在 127.0.0.1 上监听：{}", os_error_text(errno));
        m_port = static_cast<std::uint16_t>(bound);
    } else {
        if (!m_server->bind_to_port("127.0.0.1", port))
            return fail("无法在 127.0.0.1:{} 上监听：{}", port, os_error_text(errno));
        m_port = port;
    }
    m_server_thread = std::thread([this] { m_server->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop has begun, so a start
    // that fails at once would leave the destructor joining a server that never
    // stops. The loop marks itself running as its first step.
    for (int waited = 0; !m_server->is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

std::string LoopbackHost::page_url() const
{
    // Call this after start(), which settles the port. The token travels in the address so that
    // the page can read it and send it back with its calls.
    return fmt::format("http://127.0.0.1:{}/?token={}", m_port, m_token);
}

bool LoopbackHost::host_header_ok(httplib::Request const& request) const
{
    // Proxies and servers disagree on which of several Host headers counts.
    if (request.get_header_value_count("Host") != 1)
        return false;
    auto host = request.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", m_port) || host == fmt::format("localhost:{}", m_port);
}

bool LoopbackHost::token_ok(std::string_view given) const
{
    if (given.size() != m_token.size())
        return false;
    // The differences of all characters are gathered instead of stopping at the first, so the time
    // taken does not show how many leading characters were right. The length check above also
    // keeps the index inside both strings.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ m_token[i]);
    return difference == 0;
}

void LoopbackHost::install_routes()
{
    m_server->set_pre_routing_handler([this](httplib::Request const& request, httplib::Response& response) {
        // The server library would cut every reply to the Range header, error
        // texts included, and does not hold it against the file's size; files
        // answer their ranges themselves (send_file). The request is the
        // library's own non-const object, so clearing its parsed ranges is sound.
        const_cast<httplib::Request&>(request).ranges.clear();
        // This runs ahead of routing, so it covers every route below. Unhandled lets the request
        // go on to its route, while Handled ends it with the reply set here.
        if (host_header_ok(request))
            return httplib::Server::HandlerResponse::Unhandled;
        // A missing Host header counts as zero and so falls to the 403 with the wrong names; only
        // repeated headers get the 400.
        if (request.get_header_value_count("Host") > 1)
            send(response, error_reply(400, "bad request: more than one Host header"));
        else
            send(response, error_reply(403, "forbidden: the Host header must name the loopback address"));
        return httplib::Server::HandlerResponse::Handled;
    });

    m_server->Post(R"(/ipc/(.+))", [this](httplib::Request const& request, httplib::Response& response) {
        if (!token_ok(request.get_header_value("X-Korvel-Token")))
            return send(response, error_reply(403, "forbidden: missing or wrong X-Korvel-Token"));
        handle_command(percent_decode(request.matches[1].str()), request.body, response);
    });

    m_server->Post(R"(/ipc-event/(.+))", [this](httplib::Request const& request, httplib::Response& response) {
        if (!token_ok(request.get_header_value("X-Korvel-Token")))
            return send(response, error_reply(403, "forbidden: missing or wrong X-Korvel-Token"));
        auto name = percent_decode(request.matches[1].str());
        // An event without a body is passed on as the JSON text null, so the handler gets a value
        // it can parse.
        auto payload = request.body.empty() ? std::string("null") : request.body;
        // The task runs later on the main loop, after the request may be gone, so it takes copies.
        // The page gets its reply without waiting for the handler, and m_page_events is read only
        // inside the task.
        post([this, name, payload] {
            if (m_page_events)
                m_page_events(name, payload);
        });
        send(response, {200, "application/json", "null"});
    });

    m_server->Post(R"(/ipc-host/(.+))", [this](httplib::Request const& request, httplib::Response& response) {
        answer_host_op(request, response);
    });

    m_server->Post("/ipc-test/dialog-answer", [this](httplib::Request const& request, httplib::Response& response) {
        if (!token_ok(request.get_header_value("X-Korvel-Token")))
            return send(response, error_reply(403, "forbidden: missing or wrong X-Korvel-Token"));
        // Without test dialogs this route answers like an address that does not exist.
        if (!m_test_dialogs)
            return send(response, error_reply(404, "not found"));
        auto answer = json::parse(request.body);
        if (!answer)
            return send(response, error_reply(400, "bad dialog answer: " + answer.error()));
        std::lock_guard lock(m_dialog_mutex);
        // The parsed value is written out again, so the queue holds well-formed JSON whatever
        // spacing the request used. Answers are used in the order they were posted.
        m_dialog_answers.push_back(answer->dump());
        send(response, {200, "application/json", "null"});
    });

    // A browser's EventSource cannot send headers of its own, so stream_events takes the token
    // from the address instead of X-Korvel-Token.
    m_server->Get("/ipc-events", [this](httplib::Request const& request, httplib::Response& response) {
        stream_events(request, response);
    });

    // Media elements and images load by address alone and cannot add a header either, so the token
    // is a query parameter here too.
    m_server->Get(R"(/local-file/(.*))", [this](httplib::Request const& request, httplib::Response& response) {
        if (!token_ok(request.get_param_value("token")))
            return send(response, error_reply(403, "forbidden: missing or wrong token"));
        auto file = open_local_file(request.matches[1].str(), *m_folders);
        if (!file)
            return send(response, error_reply(404, file.error()));
        response.set_header("Content-Security-Policy", kLocalFileSecurityPolicy);
        send_file(response, *file, 404, range_of(request));
    });

    // The page's addresses, ahead of the page's own paths, which would answer the page.
    m_server->Get(kPageEndpointsPath, [this](httplib::Request const&, httplib::Response& response) {
        std::string record;
        {
            // The record is copied under the lock and sent after it is released, so a slow client
            // cannot hold up set_page_endpoints.
            std::lock_guard lock(m_endpoints_mutex);
            record = m_page_endpoints;
        }
        response.set_header("Cache-Control", "no-store");
        send_body(response, 200, "application/json", std::move(record));
    });

    // Routes are tried in the order they were added and this pattern matches any path, so it must
    // stay the last GET route. Placed earlier it would swallow the event stream and the local
    // files.
    m_server->Get(R"(/.*)", [this](httplib::Request const& request, httplib::Response& response) {
        serve_asset(request, response);
    });
}

// The window and dialog operations the page asks of its host; in a browser
// there is no window, so they are recorded, or answered from the test
// dialogs, or refused.
void LoopbackHost::answer_host_op(httplib::Request const& request, httplib::Response& response)
{
    if (!token_ok(request.get_header_value("X-Korvel-Token")))
        return send(response, error_reply(403, "forbidden: missing or wrong X-Korvel-Token"));
    auto name = request.matches[1].str();
    auto op = parse_host_op(name);
    if (!op)
        return send(response, error_reply(404, fmt::format("unknown host operation {}", name)));
    switch (*op) {
    case HostOp::WindowMinimize:
    case HostOp::WindowToggleMaximize:
    case HostOp::WindowClose:
    case HostOp::WindowStartDragging:
        // The operation changes no stored window state; the record is its whole effect, always
        // under the label main.
        record(name + " main");
        return send(response, {200, "application/json", "null"});
    case HostOp::DialogOpen:
    case HostOp::DialogSave:
        // Each open or save dialog uses up one queued answer. With test dialogs off or the queue
        // empty, the page is told that the desktop window is needed, and nothing is recorded.
        if (auto answer = next_test_dialog_answer()) {
            record(name);
            return send(response, {200, "application/json", std::move(*answer)});
        }
        return send(response, error_reply(400, kNeedsDesktopWindowText));
    case HostOp::DialogList: {
        // Listing folders needs no window, so this works without test dialogs. A body that cannot
        // be parsed is treated as JSON null rather than refused at this point.
        auto listing = list_for_chooser(chooser_request(json::parse_message(request.body).value_or(nlohmann::json())), chooser_places());
        if (!listing)
            return send(response, error_reply(400, listing.error()));
        return send(response, {200, "application/json", listing->dump()});
    }
    case HostOp::DialogMessage:
        if (m_test_dialogs) {
            record(name);
            return send(response, {200, "application/json", "null"});
        }
        return send(response, error_reply(400, kNeedsDesktopWindowText));
    }
}

// The back end's events for one page, as server-sent events.
void LoopbackHost::stream_events(httplib::Request const& request, httplib::Response& response)
{
    if (!token_ok(request.get_param_value("token")))
        return send(response, error_reply(403, "forbidden: missing or wrong token"));
    auto client = std::make_shared<StreamClient>();
    {
        std::lock_guard lock(m_clients_mutex);
        // The client joins the set before the reply begins, so an event emitted in between waits
        // in its queue instead of being missed.
        m_clients.insert(client);
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, client](std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(client->mutex);
            // The first call sends a comment line at once, so the browser sees the stream open
            // without waiting for an event. The 13 is the length of that line with its two line
            // breaks.
            if (!client->greeted) {
                client->greeted = true;
                // The lock is dropped before writing. emit_json_text takes this mutex while it
                // holds the one for all clients, so a slow connection writing under the lock would
                // stall events for every page.
                lock.unlock();
                return sink.write(": connected\n\n", 13);
            }
            // The wait ends with a frame, at shutdown, or after 15 seconds. In the last case
            // nothing was collected and a keep-alive comment goes out, which browsers ignore but
            // which lets a closed connection show up as a failed write.
            client->wake.wait_for(lock, std::chrono::seconds(15), [&] { return !client->frames.empty() || m_stopping; });
            if (m_stopping)
                return false;
            std::string out;
            // Everything queued so far goes out in one write, oldest first, so the order of the
            // events is kept.
            while (!client->frames.empty()) {
                out += client->frames.front();
                client->frames.pop_front();
            }
            lock.unlock();
            if (out.empty())
                out = ": keep-alive\n\n";
            return sink.write(out.data(), out.size());
        },
        [this, client](bool) {
            // The library calls this when the reply is over, however it ended. Without it the set
            // would keep the client and its queue would grow with every event.
            std::lock_guard lock(m_clients_mutex);
            m_clients.erase(client);
        });
}

// A packed asset, the offline translation model's files, or the page itself with its bridge.
void LoopbackHost::serve_asset(httplib::Request const& request, httplib::Response& response)
{
    // Model addresses are tried before the asset table; a path that is not one gives an empty
    // result and falls through.
    if (auto translation = translation_model_reply(request.path, m_storage_root))
        return send_translation(response, std::move(*translation));
    auto matched = m_assets.match(request.path);
    if (!matched)
        return send(response, error_reply(404, matched.error()));
    auto content_type = content_type_for(matched->path);
    auto const* entry = matched->entry;
    // Raw entries were never compressed, so they must leave before the steps below, which take the
    // data to be Brotli.
    if (entry->encoding == PackedEncoding::Raw)
        return send_raw(response, *entry, content_type);
    bool page = content_type.starts_with("text/html");
    // The page is kept off this path even when the client accepts Brotli, because the bridge has
    // to be inserted into its text.
    if (!page && entry->compressed_size > 0 && accepts_brotli(request.get_header_value("Accept-Encoding")))
        return send_packed(response, *matched, content_type);
    // Reached by the page itself and by clients that do not take Brotli. The entry's size is
    // passed along as the expected unpacked length.
    auto bytes = brotli_decompress(entry->data, entry->compressed_size, entry->size);
    if (!bytes)
        return send(response, error_reply(404, bytes.error()));
    if (!page) {
        response.set_header("Vary", "Accept-Encoding");
        return send_body(response, 200, content_type, std::move(*bytes));
    }
    // The page itself carries the bridge, so it is served from its plain text.
    response.set_header("Cache-Control", "no-store");
    // The policy carries the digest of the bridge inserted on the next line, so the two must come
    // from the same script text.
    response.set_header("Content-Security-Policy", m_page_policy);
    send_body(response, 200, content_type, with_bridge(std::move(*bytes)));
    // The load is reported once the page's reply has been prepared, not when the browser has
    // finished with it. It goes through post() because handlers run on the main thread.
    post([this] {
        if (m_page_load)
            m_page_load("main");
    });
}

// Runs on a server thread and blocks it until the command has answered. The command itself is
// started on the main loop; its answer comes back through a promise, which the command may fulfil
// later and from wherever it finishes.
void LoopbackHost::handle_command(std::string const& name, std::string body, httplib::Response& response)
{
    // The waiting thread and the reply callback share this, so an answer that comes after the wait
    // was given up still has a valid place to go.
    struct Pending {
        std::promise<CommandAnswer> promise;
        std::atomic<bool> answered {false};
    };
    auto pending = std::make_shared<Pending>();
    auto answer = pending->promise.get_future();
    post([this, name, body = std::move(body), pending]() mutable {
        auto reply = [pending](CommandAnswer result) {
            // Only the first answer counts. A second set_value on the same promise would throw, so
            // the flag is swapped in one step and later answers are dropped.
            if (!pending->answered.exchange(true))
                pending->promise.set_value(std::move(result));
        };
        // Checked inside the task, so a call made before set_command_port gets an ordinary command
        // error instead of using a null port.
        if (!m_commands)
            return reply(CommandAnswer::error(command_not_found_text(name)));
        m_commands->invoke(name, std::move(body), CallOrigin::Page, reply);
    });
    // The wait is cut into 200 ms pieces because the main loop may stop before it ever runs the
    // task. Shutdown is then noticed at the next piece, and the thread is freed for the
    // destructor's join.
    while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (m_stopping || m_loop.quitting())
            return send(response, error_reply(503, "the program is shutting down"));
    }
    auto result = answer.get();
    if (result.kind != CommandAnswer::Kind::File)
        return send(response, reply_for(result));
    // For an answer of this kind the body names the file to send rather than being the content. A
    // file that cannot be used is reported in the same form as a failed command.
    auto file = streamed_file(result.body, result.content_type);
    if (!file)
        return send(response, reply_for(CommandAnswer::error(file.error())));
    // A command's file is answered whole; only local-file addresses are media sources.
    send_file(response, *file, 400, std::nullopt);
}

void LoopbackHost::emit_json_text(std::string const& name, std::string payload_json)
{
    // The frame is built once, before the locks are taken, and then copied into each queue. With
    // no page connected it is dropped; a page that connects later does not get earlier events.
    auto frame = sse_frame(name, payload_json.empty() ? std::string("null") : payload_json);
    // The order is the set's mutex first, then a client's. The stream provider holds only its
    // client's mutex, so the two cannot block each other for good.
    std::lock_guard lock(m_clients_mutex);
    for (auto const& client : m_clients) {
        {
            std::lock_guard client_lock(client->mutex);
            client->frames.push_back(frame);
        }
        client->wake.notify_all();
    }
}

int LoopbackHost::run()
{
    return m_loop.run();
}

void LoopbackHost::exit(int code)
{
    m_loop.quit(code);
}

void LoopbackHost::record(std::string operation)
{
    // Operations come both from server threads, through answer_host_op, and from the window calls
    // on the main thread, hence the lock.
    std::lock_guard lock(m_record_mutex);
    m_operations.push_back(std::move(operation));
}

void LoopbackHost::set_page_endpoints(net::Endpoints const& endpoints)
{
    // The text is made before the lock is taken, which is then held only for the move. A request
    // sees either the old record or the new one, whole.
    auto record = page_endpoints_json(endpoints);
    std::lock_guard lock(m_endpoints_mutex);
    m_page_endpoints = std::move(record);
}

ChooserPlaces LoopbackHost::chooser_places() const
{
    // Collects two lists for the file chooser: the roots, which are the home folder and the
    // mounted volumes, and the program's own folders. They are gathered afresh on each call, so a
    // volume mounted since the last listing appears.
    ChooserPlaces places;
    if (auto home = m_folders->home())
        places.roots.push_back(*home);
    // If the mount table cannot be opened the text is simply empty, and the home folder is then
    // the only root that is certain to be tried.
    std::ifstream mounts("/proc/self/mounts");
    std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    for (auto& volume : mounted_volumes(table))
        places.roots.push_back(std::move(volume));
    places.own = m_chooser_own;
    // The storage root is a callback that may not be set, and it may also have no folder to give;
    // in both cases the entry is left out.
    if (m_storage_root) {
        if (auto root = m_storage_root())
            places.own.push_back(*root);
    }
    if (auto keys = platform::user_key_folder(*m_folders))
        places.own.push_back(*keys);
    return places;
}

void LoopbackHost::enable_test_dialog_answers()
{
    m_test_dialogs = true;
}

std::optional<std::string> LoopbackHost::next_test_dialog_answer()
{
    if (!m_test_dialogs)
        return std::nullopt;
    std::lock_guard lock(m_dialog_mutex);
    if (m_dialog_answers.empty())
        return std::nullopt;
    // The oldest answer is taken out of the queue, so it serves one dialog only.
    auto answer = std::move(m_dialog_answers.front());
    m_dialog_answers.pop_front();
    return answer;
}

std::vector<std::string> LoopbackHost::recorded_operations() const
{
    // A copy is returned, so the caller can read it while server threads go on recording.
    std::lock_guard lock(m_record_mutex);
    return m_operations;
}

Result<LoopbackHost::Window*> LoopbackHost::window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return fail("找不到窗口：{}", label);
    // The pointer leads into m_windows itself, so a change made through it is the stored state
    // that the const queries report later.
    return &it->second;
}

Result<LoopbackHost::Window const*> LoopbackHost::window(std::string_view label) const
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return fail("找不到窗口：{}", label);
    return &it->second;
}

Result<void> LoopbackHost::build_window(WindowConfig const& config)
{
    if (m_windows.contains(config.label))
        return fail("a window labelled `{}` already exists", config.label);
    record("build " + config.label);
    // The window starts with the visibility and size of its config and not maximised. The
    // duplicate check above keeps a second build from resetting a window already in use.
    m_windows[config.label] = Window {config, config.visible, false, {config.width, config.height}};
    return {};
}

bool LoopbackHost::has_webview_window(std::string_view label) const
{
    return m_windows.contains(label);
}

Result<void> LoopbackHost::show_window(std::string_view label)
{
    // TRY returns the error for an unknown label right here, before the record, so failed calls
    // leave no trace among the operations.
    auto* w = TRY(window(label));
    record(fmt::format("show {}", label));
    w->visible = true;
    return {};
}

Result<void> LoopbackHost::hide_window(std::string_view label)
{
    auto* w = TRY(window(label));
    record(fmt::format("hide {}", label));
    w->visible = false;
    return {};
}

Result<void> LoopbackHost::minimize_window(std::string_view label)
{
    // The lookup serves only to refuse unknown labels. No minimised state is kept, so
    // window_is_minimized goes on answering false afterwards.
    TRY(window(label));
    record(fmt::format("minimize {}", label));
    return {};
}

Result<void> LoopbackHost::unminimize_window(std::string_view label)
{
    TRY(window(label));
    record(fmt::format("unminimize {}", label));
    return {};
}

Result<void> LoopbackHost::maximize_window(std::string_view label)
{
    auto* w = TRY(window(label));
    record(fmt::format("maximize {}", label));
    w->maximized = true;
    return {};
}

Result<void> LoopbackHost::focus_window(std::string_view label)
{
    TRY(window(label));
    record(fmt::format("focus {}", label));
    return {};
}

Result<void> LoopbackHost::set_window_size(std::string_view label, PixelSize size)
{
    auto* w = TRY(window(label));
    record(fmt::format("size {} {}x{}", label, size.width, size.height));
    w->size = size;
    return {};
}

Result<PixelSize> LoopbackHost::window_inner_size(std::string_view label) const
{
    auto const* w = TRY(window(label));
    // There is no real window to measure, so this is the size from the config or the last
    // set_window_size.
    return w->size;
}

Result<bool> LoopbackHost::window_is_visible(std::string_view label) const
{
    auto const* w = TRY(window(label));
    return w->visible;
}

Result<bool> LoopbackHost::window_is_minimized(std::string_view label) const
{
    // The label is still checked, so an unknown window gives an error rather than a false that
    // would look like a real answer.
    TRY(window(label));
    return false;
}

Result<bool> LoopbackHost::window_is_maximized(std::string_view label) const
{
    auto const* w = TRY(window(label));
    return w->maximized;
}

Result<void> LoopbackHost::hide_webview(std::string_view label)
{
    // Fails for any label, including a window made by build_window: its page lives in a browser
    // tab that this host cannot hide or close.
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::close_webview(std::string_view label)
{
    return fail("找不到 webview：{}", label);
}

// A browser tab cannot hold a second view of the program's own: building one
// answers that the desktop window is needed, and the rest act as on a view
// that is not there.
Result<void> LoopbackHost::create_child_webview(ChildViewConfig)
{
    return fail("{}", kNeedsDesktopWindowText);
}

Result<void> LoopbackHost::set_child_webview_position(std::string_view label, double, double)
{
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::set_child_webview_size(std::string_view label, double, double)
{
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::show_child_webview(std::string_view label)
{
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::navigate_child_webview(std::string_view label, std::string const&)
{
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::evaluate_in_child_webview(std::string_view label, std::string const&)
{
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::step_child_webview_history(std::string_view label, int)
{
    return fail("找不到 webview：{}", label);
}

Result<void> LoopbackHost::reload_child_webview(std::string_view label)
{
    return fail("找不到 webview：{}", label);
}

std::optional<std::string> LoopbackHost::child_webview_url(std::string_view) const
{
    return std::nullopt;
}

Result<void> LoopbackHost::create_tray(TrayConfig config)
{
    // Reports success so that a caller can go on without a desktop. The config is not kept, so its
    // on_item is not called from here.
    record("tray " + config.id);
    return {};
}

bool LoopbackHost::tray_visible() const
{
    return false;
}

void LoopbackHost::show_error_dialog(std::string const& title, std::string const& text)
{
    // Only the title goes into the record; the full text is in the log. With no dialog to wait
    // for, the call returns at once.
    record("error-dialog " + title);
    logger()->error("{}: {}", title, text);
}

}
