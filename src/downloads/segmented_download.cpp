#include "downloads/segmented_download.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "model/download_records.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/outbound_address.h"
#include "platform/machine.h"
#include "platform/private_folder.h"
#include "platform/system_proxy.h"
#include "platform/temp_files.h"

namespace korvel::downloads {

namespace fs = std::filesystem;

namespace {

constexpr char kLogTarget[] = "korvel_lib::browse";
constexpr char kBadRangeText[] = "分片下载失败: 服务器没有按请求的字节范围应答";
constexpr char kFileChangedText[] = "下载期间服务器上的文件发生了变化，请重试。";

std::shared_ptr<spdlog::logger> logger()
{
    return log::get(kLogTarget);
}

bool is_success(long status)
{
    return status >= 200 && status <= 299;
}

std::string short_body_text(std::uint64_t received, std::uint64_t expected)
{
    return fmt::format("下载不完整: 收到 {} 字节，应为 {} 字节", received, expected);
}

// The path of an absolute address, without query and fragment.
std::string_view path_of(std::string_view url)
{
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme_end + 3);
    auto const path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/')
        return {};
    rest.remove_prefix(path_start);
    return rest.substr(0, rest.find_first_of("?#"));
}

// The version of the file an answer is of: its strong ETag, else its
// Last-Modified. A weak ETag cannot go into If-Range.
std::optional<std::string> validator_of(AnswerHead const& head)
{
    if (head.etag && !head.etag->empty() && !head.etag->starts_with("W/"))
        return head.etag;
    if (head.last_modified && !head.last_modified->empty())
        return head.last_modified;
    return std::nullopt;
}

// The first failure of a segmented download, and the signal to its siblings
// to stop. A segment that finds another version of the file on the server
// says so apart: the download then starts over instead of failing.
class FirstFailure {
public:
    void record(std::string text)
    {
        std::lock_guard lock(m_mutex);
        if (!m_text)
            m_text = std::move(text);
        m_stop = true;
    }
    void record_change(std::optional<std::string> validator)
    {
        std::lock_guard lock(m_mutex);
        if (!m_changed) {
            m_changed = true;
            m_new_validator = std::move(validator);
        }
        m_stop = true;
    }
    std::optional<std::string> text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    bool changed() const
    {
        std::lock_guard lock(m_mutex);
        return m_changed;
    }
    std::optional<std::string> new_validator() const
    {
        std::lock_guard lock(m_mutex);
        return m_new_validator;
    }
    std::atomic<bool> const& stop() const { return m_stop; }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
    bool m_changed = false;
    std::optional<std::string> m_new_validator;
    std::atomic<bool> m_stop {false};
};

struct Counters {
    std::atomic<std::uint64_t> received {0};
    std::atomic<std::uint64_t> total {0};
};

TransferGate gate_of(DownloadEngineContext const& context, DownloadTaskControl const& control,
    std::atomic<bool> const* stop = nullptr)
{
    return TransferGate {&control, stop, context.settings.pause_poll, context.settings.on_hold};
}

struct Probe {
    std::optional<std::uint64_t> length;
    bool ranges = false;
    std::string final_url;
    std::optional<std::string> validator;
};

Result<Probe> probe_server(DownloadEngineContext const& context, EngineClient const& client, std::string const& url,
    DownloadTaskControl const& control)
{
    std::optional<AnswerHead> head;
    auto keep_head = [&](AnswerHead const& answer) -> Result<void> {
        head = answer;
        return {};
    };
    auto no_body = [](std::string_view) -> Result<void> { return {}; };
    auto const gate = gate_of(context, control);
    auto headed = run_transfer(client, {url, TransferRequest::Method::Head, {}, {}}, gate, keep_head, no_body);
    if (headed && *headed == TransferEnd::Cancelled)
        return fail_text(kDownloadCancelledText);
    if (!headed || !head || !is_success(head->status)) {
        head.reset();
        auto got = run_transfer(client, {url, TransferRequest::Method::GetHeadOnly, {}, {}}, gate, keep_head, no_body);
        if (got && *got == TransferEnd::Cancelled)
            return fail_text(kDownloadCancelledText);
        if (!got)
            return fail("下载请求失败: {}", got.error().text());
        if (!head)
            return fail("下载请求失败: {}", "the server sent no answer");
    }
    return Probe {head->content_length, accepts_byte_ranges(head->accept_ranges), head->final_url, validator_of(*head)};
}

// The file, created here so that nothing planted under a free-looking name is written through.
Result<std::pair<fs::path, FileHandle>> create_free_file(
    DownloadEngineContext const& context, fs::path const& folder, std::string const& name)
{
    auto try_name = [&](std::string const& candidate) -> std::optional<FileResult<FileHandle>> {
        auto file = open_file(*context.files, folder / candidate, OpenFor::NewFile, 0600);
        if (!file && file.error() == std::errc::file_exists)
            return std::nullopt;
        return file;
    };
    std::vector<std::string> candidates {name};
    for (int number = 1; number <= 999; ++number)
        candidates.push_back(numbered_file_name(name, std::to_string(number)));
    candidates.push_back(numbered_file_name(name, unix_nanos_text(*context.clock)));
    for (auto const& candidate : candidates) {
        auto file = try_name(candidate);
        if (!file)
            continue;
        if (!*file)
            return fail("创建文件失败: {}", os_error_text(file->error()));
        return std::pair {folder / candidate, std::move(**file)};
    }
    return fail("创建文件失败: {}", os_error_text(std::make_error_code(std::errc::file_exists)));
}

// A declared length is taken on trust only as far as the disk has room for it.
Result<void> check_room(fs::path const& folder, std::uint64_t length)
{
    auto room = platform::available_space(folder);
    if (!room)
        return fail("预分配文件失败: {}", room.error());
    if (*room < length)
        return fail("磁盘空间不足: 文件需要 {} 字节，临时文件夹所在磁盘只剩 {} 字节", length, *room);
    return {};
}

// One range of the file, verified: answered 206 with exactly this range of
// exactly `length`, of the probe's version, and exactly as many bytes delivered.
Result<TransferEnd> download_segment(DownloadEngineContext const& context, std::string const& url, int fd,
    DownloadSegment segment, std::uint64_t length, std::optional<std::string> const& validator,
    DownloadTaskControl const& control, Counters& counters, FirstFailure& failure)
{
    auto const client = download_engine_client(context);
    auto const expected_range = fmt::format("bytes {}-{}/{}", segment.first, segment.last, length);
    std::uint64_t const wanted = segment.last - segment.first + 1;
    std::uint64_t written = 0;
    auto on_head = [&](AnswerHead const& head) -> Result<void> {
        if (!is_success(head.status))
            return fail("分片下载失败: HTTP {}", net::status_text(head.status));
        // With If-Range, a whole answer (200) means the file is no longer the probed one.
        if (validator) {
            auto const seen = validator_of(head);
            if (head.status == 200 || (seen && *seen != *validator)) {
                failure.record_change(seen);
                return fail_text(kFileChangedText);
            }
        }
        bool const exact = head.status == 206 && head.content_range
            && ascii_lower(*head.content_range) == expected_range
            && (!head.content_length || *head.content_length == wanted);
        if (!exact)
            return fail_text(kBadRangeText);
        return {};
    };
    auto on_block = [&](std::string_view block) -> Result<void> {
        if (written + block.size() > wanted)
            return fail_text(kBadRangeText);
        if (auto ok = context.files->write_at(fd, segment.first + written, block); !ok)
            return fail("写入分片失败: {}", os_error_text(ok.error()));
        written += block.size();
        counters.received += block.size();
        return {};
    };
    TransferRequest request {
        url, TransferRequest::Method::Get, fmt::format("{}-{}", segment.first, segment.last), validator};
    auto done = run_transfer(client, request, gate_of(context, control, &failure.stop()), on_head, on_block);
    if (!done) {
        switch (done.error().stage) {
        case TransferFailure::Stage::Send:
            return fail("分片请求失败: {}", done.error().text());
        case TransferFailure::Stage::Body:
            return fail("读取分片数据失败: {}", done.error().text());
        case TransferFailure::Stage::Short:
            return fail_text(kBadRangeText);
        case TransferFailure::Stage::Caller:
            return fail_text(done.error().message);
        }
    }
    if (*done == TransferEnd::Cancelled)
        return fail_text(kDownloadCancelledText);
    if (*done == TransferEnd::Completed && written != wanted)
        return fail_text(kBadRangeText);
    return *done;
}

// Reports progress on its own thread until told to stop, the download is
// cancelled or every declared byte is in.
class ProgressTicker {
public:
    ProgressTicker(DownloadEngineContext const& context, std::string const& task_id, Counters const& counters,
        DownloadTaskControl const& control)
        : m_context(context)
        , m_task_id(task_id)
        , m_counters(counters)
        , m_control(control)
    {
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stop || m_control.cancelled)
                return;
            auto const received = m_counters.received.load();
            auto const total = m_counters.total.load();
            emit_download_progress(*m_context.events, m_task_id, received, total);
            if (total != 0 && received >= total)
                return;
            m_wake.wait_for(lock, m_context.settings.progress_interval, [&] { return m_stop; });
        }
    }

    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }

private:
    DownloadEngineContext const& m_context;
    std::string const& m_task_id;
    Counters const& m_counters;
    DownloadTaskControl const& m_control;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

struct SegmentsOutcome {
    Result<void> result;
    // Another version of the file was found on the server, with its validator.
    bool changed = false;
    std::optional<std::string> new_validator;
};

SegmentsOutcome run_segments(DownloadEngineContext const& context, std::string const& url, std::string const& task_id,
    int fd, std::uint64_t length, std::optional<std::string> const& validator, DownloadTaskControl const& control,
    Counters& counters)
{
    FirstFailure failure;
    auto const segments = plan_segments(length);
    std::vector<std::jthread> workers;
    ProgressTicker ticker(context, task_id, counters, control);
    std::jthread ticker_thread;
    try {
        for (auto const& segment : segments) {
            workers.emplace_back([&, segment] {
                auto done = download_segment(context, url, fd, segment, length, validator, control, counters, failure);
                if (!done) {
                    logger()->warn("分片下载失败: {}", done.error());
                    failure.record(done.error());
                }
            });
        }
        ticker_thread = std::jthread([&] { ticker.run(); });
    } catch (std::system_error const& error) {
        failure.record(fmt::format("创建下载线程失败: {}", error.what()));
    }
    for (auto& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    ticker.stop();
    if (ticker_thread.joinable())
        ticker_thread.join();
    if (failure.changed() && !control.cancelled)
        return {fail_text(kFileChangedText), true, failure.new_validator()};
    if (auto text = failure.text())
        return {fail_text(*text), false, std::nullopt};
    return {Result<void> {}, false, std::nullopt};
}

struct StreamOutcome {
    Result<void> result;
    bool keep_partial_file = false;
};

// `validator`: the version the stream must be of (a download started over), if known.
StreamOutcome run_stream(DownloadEngineContext const& context, std::string const& url, std::string const& task_id,
    int fd, std::optional<std::uint64_t> declared, std::optional<std::string> const& validator,
    DownloadTaskControl const& control, Counters& counters)
{
    auto const client = download_engine_client(context);
    std::optional<std::uint64_t> expected = declared;
    bool head_failed = false;
    bool write_failed = false;
    auto last_report = context.clock->steady_now();
    auto on_head = [&](AnswerHead const& head) -> Result<void> {
        if (!is_success(head.status)) {
            head_failed = true;
            return fail("下载失败: HTTP {}", net::status_text(head.status));
        }
        if (auto const seen = validator_of(head); validator && seen && *seen != *validator)
            return fail_text(kFileChangedText);
        if (head.content_length) {
            counters.total = *head.content_length;
            if (!expected)
                expected = head.content_length;
        }
        return {};
    };
    auto on_block = [&](std::string_view block) -> Result<void> {
        auto const offset = counters.received.load();
        if (expected && offset + block.size() > *expected)
            return fail_text(short_body_text(offset + block.size(), *expected));
        if (auto ok = context.files->write_at(fd, offset, block); !ok) {
            write_failed = true;
            return fail("写入文件失败: {}", os_error_text(ok.error()));
        }
        auto const received = counters.received += block.size();
        auto const now = context.clock->steady_now();
        if (now - last_report >= context.settings.progress_interval) {
            emit_download_progress(*context.events, task_id, received, counters.total);
            last_report = now;
        }
        return {};
    };
    auto done = run_transfer(client, {url, TransferRequest::Method::Get, {}, {}}, gate_of(context, control), on_head, on_block);
    auto const received = counters.received.load();
    if (!done) {
        auto const& failure = done.error();
        switch (failure.stage) {
        case TransferFailure::Stage::Send:
            return {fail("下载请求失败: {}", failure.text()), true};
        case TransferFailure::Stage::Body:
            return {fail("读取下载数据失败: {}", failure.text()), true};
        case TransferFailure::Stage::Short:
            return {fail_text(short_body_text(received, expected.value_or(received))), false};
        case TransferFailure::Stage::Caller:
            return {fail_text(failure.message), head_failed || write_failed};
        }
    }
    if (*done == TransferEnd::Cancelled)
        return {fail_text(kDownloadCancelledText), false};
    if (expected && received != *expected)
        return {fail_text(short_body_text(received, *expected)), false};
    return {Result<void> {}, false};
}

}

DownloadEngineContext DownloadEngineContext::from(platform::Machine const& machine, EventSink& events)
{
    DownloadEngineContext context;
    context.events = &events;
    context.files = machine.files;
    context.clock = machine.clock ? machine.clock : &system_clock();
    context.environment = machine.environment;
    context.temp_root = [] { return platform::private_temp_dir(); };
    return context;
}

std::vector<DownloadSegment> plan_segments(std::uint64_t length)
{
    std::uint64_t const count = length < 2'621'440 ? 4
        : length < 3'145'728                       ? 5
        : length < 3'670'016                       ? 6
        : length < 4'194'304                       ? 7
                                                   : 8;
    std::uint64_t const size = (length + count - 1) / count;
    std::vector<DownloadSegment> segments;
    for (std::uint64_t i = 0; i < count && i * size < length; ++i)
        segments.push_back({i * size, std::min(length - 1, i * size + size - 1)});
    return segments;
}

bool accepts_byte_ranges(std::optional<std::string> const& accept_ranges)
{
    if (!accept_ranges)
        return false;
    bool const visible = std::ranges::all_of(
        *accept_ranges, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    return visible && ascii_lower(*accept_ranges).find("bytes") != std::string::npos;
}

std::string download_file_name(std::string_view final_url, Clock const& clock)
{
    auto path = path_of(final_url);
    std::string_view segment;
    while (!path.empty()) {
        auto const slash = path.rfind('/');
        auto const last = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        if (!last.empty()) {
            segment = last;
            break;
        }
        if (slash == std::string_view::npos)
            break;
        path = path.substr(0, slash);
    }
    // The name the server meant: "Scrollable%20Storage-1.0.zip" names "Scrollable Storage-1.0.zip".
    auto const name = net::percent_decoded_segment(segment);
    bool const control = std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (name.empty() || control || !is_one_path_component(name))
        return fmt::format("mod-{}.zip", unix_nanos_text(clock));
    if (name.find('.') != std::string::npos)
        return name;
    return name + ".zip";
}

std::string numbered_file_name(std::string_view name, std::string_view number)
{
    auto const dot = name.rfind('.');
    bool const has_extension = dot != std::string_view::npos && dot != 0;
    std::string_view stem = has_extension ? name.substr(0, dot) : name;
    std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view();
    return fmt::format("{}_{}.{}", stem.empty() ? "download" : stem, number, has_extension ? extension : "bin");
}

std::string unix_nanos_text(Clock const& clock)
{
    auto const since = clock.now().time_since_epoch();
    if (since.count() < 0)
        return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

EngineClient download_engine_client(DownloadEngineContext const& context)
{
    EngineClient client;
    client.user_agent = fmt::format("quorinMods/2.0 (+{})", net::kDefaultNexusWebUrl);
    client.ca_file = context.settings.ca_file;
    client.answer_limit = context.settings.answer_limit;
    client.read_limit = context.settings.read_limit;
    auto proxy = context.environment ? platform::read_system_proxy(*context.environment) : std::nullopt;
    if (!proxy) {
        logger()->info("下载引擎未检测到可用系统代理，走直连");
    } else if (auto usable = check_proxy_address(*proxy); !usable) {
        logger()->warn("下载代理配置无效，回退直连: {} ({})", log::outside(platform::proxy_for_log(*proxy)),
            usable.error());
    } else {
        logger()->info("下载引擎使用系统代理: {}", log::outside(platform::proxy_for_log(*proxy)));
        client.proxy = std::move(proxy);
        for (auto name : {"no_proxy", "NO_PROXY"}) {
            if (auto hosts = context.environment->get(name); hosts && !hosts->empty()) {
                client.no_proxy = *hosts;
                break;
            }
        }
    }
    return client;
}

void emit_download_progress(EventSink& events, std::string const& task_id, std::uint64_t received, std::uint64_t total)
{
    events.emit_json_text(
        kDownloadProgressEvent, json::write_compact(model::DownloadProgress {task_id, received, total, kStageTransferring}));
}

void emit_download_stage(EventSink& events, std::string const& task_id, std::string const& stage)
{
    events.emit_json_text(kDownloadProgressEvent, json::write_compact(model::DownloadProgress {task_id, 0, 0, stage}));
}

Result<std::string> check_download_address(std::string const& url)
{
    auto address = net::outbound_address(url);
    if (!address)
        return fail("下载地址无效（只支持 http/https）: {}", url);
    return address;
}

Result<fs::path> segmented_download(
    DownloadEngineContext const& context, std::string const& given_url, std::string const& task_id)
{
    auto control = std::make_shared<DownloadTaskControl>();
    register_download_task(task_id, control);
    struct Unregister {
        std::string const& id;
        ~Unregister() { unregister_download_task(id); }
    } unregister {task_id};

    auto const url = TRY(check_download_address(given_url));

    auto root = context.temp_root();
    if (!root)
        return fail("创建临时目录失败: {}", root.error());
    auto const folder = *root / kDownloadWorkFolderName;
    if (auto made = platform::ensure_private_folder(folder); !made)
        return fail("创建临时目录失败: {}", made.error());

    Counters counters;
    emit_download_stage(*context.events, task_id, kStageStarting);

    auto const client = download_engine_client(context);
    auto probe = TRY(probe_server(context, client, url, *control));
    if (probe.length)
        counters.total = *probe.length;

    if (probe.length)
        TRY(check_room(folder, *probe.length));
    auto [path, file] = TRY(create_free_file(context, folder, download_file_name(probe.final_url, *context.clock)));
    // Sparse: the blocks come with the writes, so nothing is written twice.
    if (probe.length) {
        if (auto reserved = context.files->reserve(file.get(), *probe.length, Reservation::Sparse); !reserved)
            return fail("预分配文件失败: {}", os_error_text(reserved.error()));
    }

    bool const segmented = probe.ranges && probe.length && *probe.length > kSegmentThreshold;
    std::optional<std::string> stream_validator;
    bool restarted = false;
    if (segmented) {
        auto outcome = run_segments(context, url, task_id, file.get(), *probe.length, probe.validator, *control, counters);
        auto done = std::move(outcome.result);
        if (outcome.changed) {
            // Never a file stitched from two versions: read the new one whole, once.
            logger()->info("download_restarted: reason=file changed on the server, task_id={}", log::outside(task_id));
            restarted = true;
            stream_validator = outcome.new_validator;
            counters.received = 0;
            counters.total = 0;
            if (auto emptied = context.files->reserve(file.get(), 0, Reservation::Sparse); !emptied)
                done = fail("预分配文件失败: {}", os_error_text(emptied.error()));
            else
                done = {};
        } else if (done) {
            if (auto closed = file.close(); !closed)
                done = fail("刷新分片失败: {}", os_error_text(closed.error()));
        }
        if (!done) {
            (void)file.close();
            (void)context.files->unlink(path);
            return fail_text(done.error());
        }
    }
    if (!segmented || restarted) {
        auto declared = restarted ? std::nullopt : probe.length;
        auto stream = run_stream(context, url, task_id, file.get(), declared, stream_validator, *control, counters);
        if (stream.result) {
            if (auto closed = file.close(); !closed) {
                stream.result = fail("刷新文件失败: {}", os_error_text(closed.error()));
                stream.keep_partial_file = true;
            }
        }
        if (!stream.result) {
            (void)file.close();
            if (!stream.keep_partial_file)
                (void)context.files->unlink(path);
            return fail_text(stream.result.error());
        }
    }
    auto const received = counters.received.load();
    emit_download_progress(*context.events, task_id, received, std::max(counters.total.load(), received));
    control->set_file_path(path);
    emit_download_stage(*context.events, task_id, kStageFinished);
    return path;
}

}
