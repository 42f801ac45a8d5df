/*
 * Downloads one address into a file, as parallel byte ranges when the server offers them for a
 * large enough file and as a single stream otherwise. A probe settles length, range support and
 * version; then a partial file is claimed, resumed or created, filled, closed and renamed into the
 * work folder. The segment threads share one file descriptor, the byte counters and the first
 * failure, and each writes at its own offsets. If a segment meets another version of the file, the
 * download starts over once as a stream. The helper threads are joined before the file is closed
 * or emptied.
 */
#include "downloads/segmented_download.h"
#include "downloads/partial_downloads.h"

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
// How many bytes a segment gathers before it writes them.
constexpr std::size_t kSegmentWriteSize = 256 * 1024;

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
    // With no validator a download can still be segmented, but it keeps no record and its segments
    // cannot notice a new version.
    return std::nullopt;
}

// The first failure of a segmented download, and the signal to its siblings
// to stop. A segment that finds another version of the file on the server
// says so apart: the download then starts over instead of failing.
class FirstFailure {
public:
    // Later texts are dropped, so the caller sees the failure that came first and not one of its
    // consequences. The stop flag is raised either way.
    void record(std::string text)
    {
        std::lock_guard lock(m_mutex);
        if (!m_text)
            m_text = std::move(text);
        m_stop = true;
    }
    // The segment that reports a change also ends in failure, so a text is recorded as well;
    // run_segments therefore asks for the change first. The validator may be empty, when a whole
    // answer carried none.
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
    // Handed out by reference because a transfer has to see the flag change while it runs. This
    // object must outlive the transfers that watch it.
    std::atomic<bool> const& stop() const { return m_stop; }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
    bool m_changed = false;
    std::optional<std::string> m_new_validator;
    std::atomic<bool> m_stop {false};
};

// Shared by the threads that add bytes and the one that reports them. `received` includes bytes an
// earlier run left on disk, and a `total` of 0 means the length is unknown.
struct Counters {
    std::atomic<std::uint64_t> received {0};
    std::atomic<std::uint64_t> total {0};
};

// The gate holds pointers, not copies, so the control and the stop flag must outlive the transfer.
// The probe and the single stream pass no stop flag, having no siblings to stop them.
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

// Asks with HEAD first and falls back to a GET that wants the head alone. The status of that GET
// is not judged here: the transfer that follows checks its own answer and reports the HTTP error.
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
    // A cancel must end the probe here, or the fallback would send a second request for a download
    // the user gave up.
    if (headed && *headed == TransferEnd::Cancelled)
        return fail_text(kDownloadCancelledText);
    if (!headed || !head || !is_success(head->status)) {
        // Forgets the refused HEAD answer, so that a GET without an answer is not mistaken for one
        // that had it.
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

// The finished file under the first free name of the work folder; a name
// taken meanwhile is never replaced.
Result<fs::path> move_to_free_name(
    DownloadEngineContext const& context, fs::path const& partial, fs::path const& folder, std::string const& name)
{
    // For "a.zip" the order is "a.zip", "a_1.zip" up to "a_999.zip", and last a name numbered with
    // the current time in nanoseconds.
    std::vector<std::string> candidates {name};
    for (int number = 1; number <= 999; ++number)
        candidates.push_back(numbered_file_name(name, std::to_string(number)));
    candidates.push_back(numbered_file_name(name, unix_nanos_text(*context.clock)));
    for (auto const& candidate : candidates) {
        // The rename itself finds out whether the name is free. Looking first and renaming after
        // would leave a gap in which another download could take the name.
        auto moved = context.files->rename_no_replace(partial, folder / candidate);
        if (moved)
            return folder / candidate;
        // A taken name moves on to the next candidate; another error ends the search with its own
        // text.
        if (moved.error() != std::errc::file_exists)
            return fail("创建文件失败: {}", os_error_text(moved.error()));
    }
    return fail("创建文件失败: {}", os_error_text(std::make_error_code(std::errc::file_exists)));
}

// Keeps the record of a resumable download as its segments advance, on a
// thread of its own so that no segment waits for the disk. A record claims
// what was on disk when the sync before it began, never a byte written while
// that sync ran: after a piece of a segment is on disk, at most once per
// interval, and when a segment is done. A download that runs ahead of the
// disk by more than the settings allow keeps no further record: its end would
// wait for the disk, and fetching it again costs less than syncing it.
class RecordKeeper {
public:
    // The bytes of an earlier run count as already recorded and attempted, so the first new record
    // waits for new bytes. The context is kept by reference and the descriptor is borrowed: both
    // must stay valid until the sync thread has ended.
    RecordKeeper(DownloadEngineContext const& context, fs::path path, PartialDownloadRecord record, int fd,
        std::vector<DownloadSegment> segments, std::vector<std::uint64_t> done)
        : m_context(context)
        , m_path(std::move(path))
        , m_record(std::move(record))
        , m_fd(fd)
        , m_segments(std::move(segments))
        , m_done(std::move(done))
        , m_recorded(m_done)
        , m_attempted(m_done)
        , m_last(context.clock->steady_now())
    {
    }

    // `done` bytes from the start of segment `index` are on disk.
    void written(std::size_t index, std::uint64_t done)
    {
        // Called from the segment threads. `done` is the whole count from the segment's start,
        // resumed bytes included, and not an increment. The caller pays for a short lock and
        // perhaps a wake-up, not for a sync.
        std::lock_guard lock(m_mutex);
        m_done[index] = done;
        if (due())
            m_wake.notify_one();
    }

    // The sync thread: until stopped, syncs the file and writes the record of
    // what was on disk before the sync.
    void run()
    {
        std::unique_lock lock(m_mutex);
        // An interval of zero would make the wait below spin, so it lasts at least 1 ms.
        auto const poll = std::max(m_context.settings.record_interval, std::chrono::milliseconds(1));
        for (;;) {
            // The timeout matters because a record can fall due by time passing alone, with no
            // further call to written to wake this thread.
            m_wake.wait_for(lock, poll, [&] { return m_stop || due(); });
            if (m_stop)
                return;
            if (!due())
                continue;
            // The counts are copied before the lock is released, since segments go on advancing
            // m_done during the sync. The same copy then becomes the record and the new baseline.
            auto const claimed = m_done;
            auto const began = m_context.clock->steady_now();
            lock.unlock();
            bool const kept = keep(claimed);
            lock.lock();
            if (kept)
                m_recorded = claimed;
            // Set after a failure too, so a disk that refuses the sync is not asked again until
            // more bytes have arrived. m_recorded stays behind in that case, and those bytes still
            // count as unsynced.
            m_attempted = claimed;
            m_last = began;
        }
    }

    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }

private:
    // The caller holds m_mutex. A newly finished segment is due at once, while an unfinished one
    // needs a piece of at least record_piece bytes and the interval to have passed. The
    // differences are unsigned and rely on m_done never falling below m_recorded, which holds
    // because a segment's count only grows.
    bool due() const
    {
        std::uint64_t unsynced = 0;
        bool finished = false;
        bool piece = false;
        bool complete = true;
        for (std::size_t i = 0; i < m_segments.size(); ++i) {
            auto const size = m_segments[i].last - m_segments[i].first + 1;
            unsynced += m_done[i] - m_recorded[i];
            complete = complete && m_done[i] == size;
            // Counts a finished segment until a record has claimed it whole: with size 1000, done
            // 1000 and recorded 800 it is due, and with recorded 1000 it no longer is.
            finished = finished || (m_done[i] == size && m_recorded[i] != size);
            piece = piece || m_done[i] - m_recorded[i] >= m_context.settings.record_piece;
        }
        // A download whose every byte is in needs no record; one that failed
        // to keep its record tries again with more bytes on disk.
        if (complete || unsynced == 0 || unsynced > m_context.settings.record_sync_limit || m_done == m_attempted)
            return false;
        return finished
            || (piece && m_context.clock->steady_now() - m_last >= m_context.settings.record_interval);
    }

    // Runs on the sync thread without the lock, which is why it works on the copy it is given.
    // m_record is touched by that thread alone once it has started.
    bool keep(std::vector<std::uint64_t> const& claimed)
    {
        // The sync has to come before the record. The other way round, a power cut could leave a
        // record claiming bytes the disk never got, and a resume would skip them.
        if (!m_context.files->fsync(m_fd))
            return false;
        m_record.finished.clear();
        // With 300 bytes claimed, the segment 1000..1999 is recorded as 1000..1299. A segment with
        // nothing claimed is left out, because an inclusive range cannot express zero bytes.
        for (std::size_t i = 0; i < m_segments.size(); ++i) {
            if (claimed[i] > 0)
                m_record.finished.push_back({m_segments[i].first, m_segments[i].first + claimed[i] - 1});
        }
        if (auto written = write_partial_record(*m_context.files, m_path, m_record); !written) {
            logger()->warn("partial_record: not written, error={}", log::outside(written.error()));
            return false;
        }
        return true;
    }

    DownloadEngineContext const& m_context;
    fs::path m_path;
    PartialDownloadRecord m_record;
    int m_fd;
    std::vector<DownloadSegment> m_segments;
    // Declared before the two vectors below, because the constructor copies them from this one and
    // members are initialised in order of declaration.
    std::vector<std::uint64_t> m_done;
    std::vector<std::uint64_t> m_recorded;
    // What the last sync was to claim.
    std::vector<std::uint64_t> m_attempted;
    std::chrono::steady_clock::time_point m_last;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// How much of each segment an earlier run left on disk.
std::vector<std::uint64_t> done_by_segment(std::vector<DownloadSegment> const& segments, std::vector<PartialRange> const& finished)
{
    // Relies on plan_segments cutting the same length in the same way, so that a recorded range
    // starts exactly where a segment does. For the segment 1000..1999 a range 1000..1299 gives
    // 300, while 1100..1299 or 1000..2500 gives nothing and those bytes are fetched again. Of
    // several matching ranges the longest counts.
    std::vector<std::uint64_t> done(segments.size(), 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (auto const& range : finished) {
            if (range.first == segments[i].first && range.last >= range.first && range.last <= segments[i].last)
                done[i] = std::max(done[i], range.last - range.first + 1);
        }
    }
    return done;
}

// A declared length is taken on trust only as far as the disk has room for it.
Result<void> check_room(fs::path const& folder, std::uint64_t length)
{
    // Room exactly equal to the length passes. On a resume the caller asks for the missing bytes
    // alone, as the rest already lies on the disk.
    auto room = platform::available_space(folder);
    if (!room)
        return fail("预分配文件失败: {}", room.error());
    if (*room < length)
        return fail("磁盘空间不足: 文件需要 {} 字节，临时文件夹所在磁盘只剩 {} 字节", length, *room);
    return {};
}

// One range of the file, verified: answered 206 with exactly this range of
// exactly `length`, of the probe's version, and exactly as many bytes delivered.
// `already`: the bytes of the segment an earlier run left on disk. The
// segment writes its own pieces, each whole, at their places in the file.
Result<TransferEnd> download_segment(DownloadEngineContext const& context, std::string const& url, std::size_t index,
    DownloadSegment whole, std::uint64_t already, std::uint64_t length, std::optional<std::string> const& validator,
    DownloadTaskControl const& control, Counters& counters, FirstFailure& failure, int fd, RecordKeeper* keeper)
{
    // With the whole segment 0..999 and 400 bytes on disk, the request is for 400..999 and
    // `wanted` is 600.
    auto const segment = DownloadSegment {whole.first + already, whole.last};
    // A segment already complete starts one past its end, as 1000..999, which no range request can
    // express. It is finished without asking the server.
    if (segment.first > segment.last)
        return TransferEnd::Completed;
    auto const client = download_engine_client(context);
    auto const expected_range = fmt::format("bytes {}-{}/{}", segment.first, segment.last, length);
    std::uint64_t const wanted = segment.last - segment.first + 1;
    std::uint64_t written = 0;
    auto on_head = [&](AnswerHead const& head) -> Result<void> {
        if (!is_success(head.status))
            return fail("分片下载失败: HTTP {}", net::status_text(head.status));
        // With If-Range, a whole answer (200) means the file is no longer the probed one.
        if (validator) {
            // An answer without a validator is let through here, as there is nothing to compare;
            // the range check below still applies.
            auto const seen = validator_of(head);
            if (head.status == 200 || (seen && *seen != *validator)) {
                failure.record_change(seen);
                return fail_text(kFileChangedText);
            }
        }
        // A server may leave out Content-Length, but one that is sent must match. In the example
        // above the expected Content-Range is "bytes 400-999/1000", so a file whose length has
        // changed is refused as well.
        bool const exact = head.status == 206 && head.content_range
            && ascii_iequals(*head.content_range, expected_range)
            && (!head.content_length || *head.content_length == wanted);
        if (!exact)
            return fail_text(kBadRangeText);
        return {};
    };
    // The piece being filled, and the bytes of the segment on disk before it.
    std::string piece;
    std::uint64_t on_disk = 0;
    // on_disk moves on after a successful write, so segment.first + on_disk is the place of the
    // next piece. The keeper hears already + on_disk, because it counts from the start of the
    // whole segment and not from the start of this request.
    auto write_piece = [&]() -> Result<void> {
        if (auto done = context.files->write_at(fd, segment.first + on_disk, piece); !done)
            return fail("写入分片失败: {}", os_error_text(done.error()));
        on_disk += piece.size();
        piece.clear();
        if (keeper)
            keeper->written(index, already + on_disk);
        return {};
    };
    piece.reserve(kSegmentWriteSize);
    auto on_block = [&](std::string_view block) -> Result<void> {
        // Checked before anything is buffered: surplus bytes would land in the range of the next
        // segment and overwrite what it wrote.
        if (written + block.size() > wanted)
            return fail_text(kBadRangeText);
        written += block.size();
        // Counts bytes as they arrive, so progress may run ahead of the disk by the piece still
        // being filled. The resume record goes by on_disk instead.
        counters.received += block.size();
        while (!block.empty()) {
            // With 262,000 bytes gathered and a block of 1,000, the first 144 fill the piece to
            // 262,144 and it is written; the other 856 begin the next piece.
            auto const part = block.substr(0, kSegmentWriteSize - piece.size());
            piece.append(part);
            block.remove_prefix(part.size());
            if (piece.size() == kSegmentWriteSize)
                TRY(write_piece());
        }
        return {};
    };
    TransferRequest request {
        url, TransferRequest::Method::Get, fmt::format("{}-{}", segment.first, segment.last), validator};
    auto done = run_transfer(client, request, gate_of(context, control, &failure.stop()), on_head, on_block);
    // The last piece is usually shorter than the write size and has to be written here. After a
    // cancel, a stop or a failure the gathered tail is dropped, and as the keeper never heard of
    // it no record claims it.
    if (done && *done == TransferEnd::Completed && !piece.empty())
        TRY(write_piece());
    if (!done) {
        switch (done.error().stage) {
        case TransferFailure::Stage::Send:
            return fail("分片请求失败: {}", done.error().text());
        case TransferFailure::Stage::Body:
            return fail("读取分片数据失败: {}", done.error().text());
        case TransferFailure::Stage::Short:
            return fail_text(kBadRangeText);
        // The text comes from on_head, on_block or write_piece above and is already complete, so
        // it gets no prefix.
        case TransferFailure::Stage::Caller:
            return fail_text(done.error().message);
        }
    }
    if (*done == TransferEnd::Cancelled)
        return fail_text(kDownloadCancelledText);
    // A body that ended early must not pass as complete, as the reserved file already has its full
    // size and would not show the gap.
    if (*done == TransferEnd::Completed && written != wanted)
        return fail_text(kBadRangeText);
    // An end other than cancelled goes back as a success, so a segment halted because a sibling
    // failed adds no failure of its own.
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

    // Emits once at the start and then once per interval. An unknown total of 0 never counts as
    // reached. A cancel does not wake the wait, so it is noticed at the next tick, whereas stop
    // ends the wait at once.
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

// `already` needs one entry for each segment planned from `length`, as the workers index it by
// segment number. The descriptor stays open on return, with the threads that used it joined.
SegmentsOutcome run_segments(DownloadEngineContext const& context, std::string const& url, std::string const& task_id,
    int fd, std::uint64_t length, std::optional<std::string> const& validator, DownloadTaskControl const& control,
    Counters& counters, std::vector<std::uint64_t> const& already, RecordKeeper* keeper)
{
    // The failure, the segments and the ticker are declared before the threads that refer to them.
    // Destruction runs in reverse, and a jthread joins when destroyed, so they outlive the threads
    // on an early exit too.
    FirstFailure failure;
    auto const segments = plan_segments(length);
    std::vector<std::jthread> workers;
    ProgressTicker ticker(context, task_id, counters, control);
    std::jthread ticker_thread;
    std::jthread sync_thread;
    try {
        if (keeper)
            sync_thread = std::jthread([keeper] { keeper->run(); });
        for (std::size_t index = 0; index < segments.size(); ++index) {
            // The index is captured by value because the loop variable moves on while the thread
            // runs. The other captures are references to things that live until the workers are
            // joined.
            workers.emplace_back([&, index] {
                auto done = download_segment(context, url, index, segments[index], already[index], length, validator,
                    control, counters, failure, fd, keeper);
                if (!done) {
                    logger()->warn("分片下载失败: {}", done.error());
                    failure.record(done.error());
                }
            });
        }
        ticker_thread = std::jthread([&] { ticker.run(); });
    } catch (std::system_error const& error) {
        // Creating a thread can fail under load. Recording that raises the stop flag, so the
        // segments already running end early and are joined below as usual.
        failure.record(fmt::format("创建下载线程失败: {}", error.what()));
    }
    for (auto& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    // Stopped after the workers are joined, so none of them reports bytes to a keeper that has
    // ended. The join that follows waits for a sync in progress, which still uses the descriptor
    // the caller is about to close.
    if (keeper)
        keeper->stop();
    if (sync_thread.joinable())
        sync_thread.join();
    ticker.stop();
    if (ticker_thread.joinable())
        ticker_thread.join();
    // A change is looked at before the text, since it leads to a new start and not to an error.
    // After a cancel it is ignored, so that a download the user gave up does not begin again.
    if (failure.changed() && !control.cancelled)
        return {fail_text(kFileChangedText), true, failure.new_validator()};
    if (auto text = failure.text())
        return {fail_text(*text), false, std::nullopt};
    return {Result<void> {}, false, std::nullopt};
}

struct StreamOutcome {
    Result<void> result;
    // When set, the partial file stays on disk although the download failed. It has no record to
    // resume from, so the next download that claims this address removes it, or else the stale
    // sweep does.
    bool keep_partial_file = false;
};

// `validator`: the version the stream must be of (a download started over), if known.
StreamOutcome run_stream(DownloadEngineContext const& context, std::string const& url, std::string const& task_id,
    int fd, std::optional<std::uint64_t> declared, std::optional<std::string> const& validator,
    DownloadTaskControl const& control, Counters& counters)
{
    auto const client = download_engine_client(context);
    // The length from the probe takes precedence. Without one, on_head fills in the length of the
    // answer itself, and if that is missing too the stream has no length to be held to.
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
        // This stream is the sole writer, so the received count doubles as the file offset. It
        // must be 0 when the stream begins, which is why a restart resets the counters.
        auto const offset = counters.received.load();
        // Refuses the block before writing it. With 1000 expected and 900 received, a block of 200
        // fails with the text for 1100 of 1000 bytes.
        if (expected && offset + block.size() > *expected)
            return fail_text(short_body_text(offset + block.size(), *expected));
        if (auto ok = context.files->write_at(fd, offset, block); !ok) {
            write_failed = true;
            return fail("写入文件失败: {}", os_error_text(ok.error()));
        }
        auto const received = counters.received += block.size();
        auto const now = context.clock->steady_now();
        // Progress is reported from the transfer itself, at most once per interval, so a stream
        // needs no ticker thread.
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
            // An HTTP error or a failed write keeps the file. What remains is a body that is too
            // long or of another version, and that file is dropped.
            return {fail_text(failure.message), head_failed || write_failed};
        }
    }
    if (*done == TransferEnd::Cancelled)
        return {fail_text(kDownloadCancelledText), false};
    // Needed when the answer gave no length of its own, or one that differs from the probe's: the
    // transfer can then end normally with too few bytes.
    if (expected && received != *expected)
        return {fail_text(short_body_text(received, *expected)), false};
    return {Result<void> {}, false};
}

}

// The context borrows the event sink, files, clock and environment by pointer, so they must
// outlive it. The settings keep their defaults.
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

// The result depends on the length alone, which lets a later run find its segments again. The
// ranges are inclusive, follow each other without gaps and cover the file exactly.
std::vector<DownloadSegment> plan_segments(std::uint64_t length)
{
    std::uint64_t const count = length < 2'621'440 ? 4
        : length < 3'145'728                       ? 5
        : length < 3'670'016                       ? 6
        : length < 4'194'304                       ? 7
                                                   : 8;
    // Rounded up, so the last segment takes what is left: length 10 gives size 3 and the ranges
    // 0-2, 3-5, 6-8 and 9-9.
    std::uint64_t const size = (length + count - 1) / count;
    std::vector<DownloadSegment> segments;
    // The second condition stops before an empty segment. Length 5 gives size 2 and three ranges,
    // as a fourth would start at 6; length 0 gives none.
    for (std::uint64_t i = 0; i < count && i * size < length; ++i)
        segments.push_back({i * size, std::min(length - 1, i * size + size - 1)});
    return segments;
}

bool accepts_byte_ranges(std::optional<std::string> const& accept_ranges)
{
    if (!accept_ranges)
        return false;
    // One character outside tab and printable ASCII discredits the whole header, and the download
    // falls back to a single stream. "Bytes" is accepted in any case, while "none" is not.
    bool const visible = std::ranges::all_of(
        *accept_ranges, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    return visible && ascii_lower(*accept_ranges).find("bytes") != std::string::npos;
}

std::string download_file_name(std::string_view final_url, Clock const& clock)
{
    auto path = path_of(final_url);
    std::string_view segment;
    // Steps back over trailing slashes to the last segment that has text: "/files/mod.zip/" first
    // yields an empty one and then "mod.zip".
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
    // The cast matters where char is signed: the bytes of a UTF-8 name would be negative and so
    // count as control characters.
    bool const control = std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    // Checked after decoding, since "%2F" turns into a slash only then and could lead out of the
    // work folder. An unusable name is replaced by one made from the clock.
    if (name.empty() || control || !is_one_path_component(name))
        return fmt::format("mod-{}.zip", unix_nanos_text(clock));
    if (name.find('.') != std::string::npos)
        return name;
    return name + ".zip";
}

std::string numbered_file_name(std::string_view name, std::string_view number)
{
    // The number goes before the last dot: "a.tar.gz" with "1" becomes "a.tar_1.gz". A leading dot
    // starts no extension, so ".cfg" becomes ".cfg_1.bin", and "readme" becomes "readme_1.bin".
    auto const dot = name.rfind('.');
    bool const has_extension = dot != std::string_view::npos && dot != 0;
    std::string_view stem = has_extension ? name.substr(0, dot) : name;
    std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view();
    return fmt::format("{}_{}.{}", stem.empty() ? "download" : stem, number, has_extension ? extension : "bin");
}

std::string unix_nanos_text(Clock const& clock)
{
    auto const since = clock.now().time_since_epoch();
    // A clock set before 1970 would give a minus sign in a file name, so it answers "0".
    if (since.count() < 0)
        return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// A missing or unusable proxy is logged and leads to a direct connection, not to a failed
// download. The environment is read again on each call, so the probe and each segment make their
// own client.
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
        // The lower-case name wins, and an empty value is passed over in favour of the other. The
        // list is read only when a proxy is in use, because without one there is nothing to
        // exempt.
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
    // A stage event carries zero for both counts, so a listener must not read it as progress
    // falling back to nothing.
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
    // Registered before the first step that can fail or take time, so the task can be cancelled
    // from the beginning. The guard below unregisters it on every return path.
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

    auto const partial_folder = *root / kPartialFolderName;
    if (auto made = platform::ensure_private_folder(partial_folder); !made)
        return fail("创建临时目录失败: {}", made.error());
    // A file of exactly the threshold is still streamed. Without a known length there is nothing
    // to divide, whatever the server says about ranges.
    bool const segmented = probe.ranges && probe.length && *probe.length > kSegmentThreshold;
    // One download of an address at a time keeps its key; another at the same time keeps apart.
    auto claim = PartialClaim::take(partial_key(url));
    static std::atomic<std::uint64_t> apart {0};
    // The clock and a process-wide counter keep the unclaimed names distinct even when two
    // downloads start in the same nanosecond. The claim itself lasts until this function returns,
    // after the file has been moved or given up.
    auto const key = claim ? claim->key() : fmt::format("{}-{}-{}", partial_key(url), unix_nanos_text(*context.clock), ++apart);
    auto const path = partial_file_path(partial_folder, key);
    auto const record_path = partial_record_path(partial_folder, key);
    // Without a validator a later run could not tell whether the file is still the same, and
    // without the claim the record would belong to the other download.
    bool const resumable = segmented && probe.validator && claim;
    std::vector<DownloadSegment> const segments = segmented ? plan_segments(*probe.length) : std::vector<DownloadSegment> {};
    std::vector<std::uint64_t> already(segments.size(), 0);
    bool resuming = false;
    // Only the holder of the claim may read or remove files under the key, as another download of
    // this address may be writing them now.
    if (claim) {
        auto record = read_partial_record(record_path);
        auto info = context.files->lstat(path);
        // The size must equal the full length because a new file is reserved whole before its
        // first byte arrives. The size therefore says nothing about how much was fetched; the
        // record does that.
        resuming = resumable && record && record->url == url && record->length == *probe.length
            && record->validator == *probe.validator && info && info->type == FileType::Regular
            && info->size == *probe.length;
        if (resuming) {
            already = done_by_segment(segments, record->finished);
        } else {
            // What an earlier run left of another version is of no use.
            (void)context.files->unlink(record_path);
            (void)context.files->unlink(path);
        }
    }
    std::uint64_t have = 0;
    for (auto done : already)
        have += done;
    // With 400 of 1000 bytes on disk, room for 600 is asked. The min keeps the unsigned
    // subtraction from wrapping round. This comes before the file is opened, so a full disk leaves
    // no new file behind.
    if (probe.length)
        TRY(check_room(folder, *probe.length - std::min(have, *probe.length)));
    // A resumed file must keep its contents, so NewFile is used for a fresh start alone.
    auto opened = open_file(*context.files, path, resuming ? OpenFor::LockFile : OpenFor::NewFile, 0600);
    if (!opened)
        return fail("创建文件失败: {}", os_error_text(opened.error()));
    auto file = std::move(*opened);
    auto drop_partial = [&] {
        (void)context.files->unlink(record_path);
        (void)context.files->unlink(path);
    };
    // The blocks allocated ahead (no bytes written to them): a write into a
    // block the file holds costs the file system far less than one that must
    // allocate it, most of all with several segments writing at once.
    if (probe.length && !resuming) {
        if (auto reserved = context.files->reserve(file.get(), *probe.length, Reservation::Allocated); !reserved) {
            (void)file.close();
            drop_partial();
            return fail("预分配文件失败: {}", os_error_text(reserved.error()));
        }
    }
    if (resuming)
        logger()->info("download_resumed: task_id={}, bytes_on_disk={}", log::outside(task_id), have);
    // Starts at the resumed bytes, so progress goes on from there and can still reach the total.
    counters.received = have;

    std::optional<std::string> stream_validator;
    bool restarted = false;
    if (segmented) {
        // Lives in this scope so that it outlasts run_segments, which starts and joins the thread
        // using it.
        std::optional<RecordKeeper> keeper;
        if (resumable) {
            PartialDownloadRecord record {url, probe.final_url, *probe.length, *probe.validator, {}};
            keeper.emplace(context, record_path, std::move(record), file.get(), segments, already);
        }
        auto outcome = run_segments(context, url, task_id, file.get(), *probe.length, probe.validator, *control, counters,
            already, keeper ? &*keeper : nullptr);
        auto done = std::move(outcome.result);
        if (outcome.changed) {
            (void)context.files->unlink(record_path);
            // Never a file stitched from two versions: read the new one whole, once.
            logger()->info("download_restarted: reason=file changed on the server, task_id={}", log::outside(task_id));
            restarted = true;
            stream_validator = outcome.new_validator;
            // Both counters described the old version. The stream takes its write offset from
            // `received`, and learns the new total from its own answer.
            counters.received = 0;
            counters.total = 0;
            if (auto emptied = context.files->reserve(file.get(), 0, Reservation::Sparse); !emptied)
                done = fail("预分配文件失败: {}", os_error_text(emptied.error()));
            else
                done = {};
        } else if (done) {
            // Closed before the rename and checked, because a file system may report a failed
            // write as late as the close.
            if (auto closed = file.close(); !closed)
                done = fail("刷新分片失败: {}", os_error_text(closed.error()));
        }
        if (!done) {
            (void)file.close();
            drop_partial();
            return fail_text(done.error());
        }
    }
    if (!segmented || restarted) {
        // After a restart the probed length belongs to the old version, and holding the new file
        // to it would fail a sound download.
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
                drop_partial();
            return fail_text(stream.result.error());
        }
    }
    // Named after the address the redirects ended at, not the one given.
    auto const finished = move_to_free_name(context, path, folder, download_file_name(probe.final_url, *context.clock));
    (void)context.files->unlink(record_path);
    // No name could be taken, and the record is already gone, so the complete file could not be
    // picked up again and is removed.
    if (!finished) {
        (void)context.files->unlink(path);
        return fail_text(finished.error());
    }
    auto const received = counters.received.load();
    // A server that declared no length leaves the total at 0; the larger of the two makes the last
    // event read as complete.
    emit_download_progress(*context.events, task_id, received, std::max(counters.total.load(), received));
    // Set before the finished stage is announced, so a listener reacting to that event already
    // finds the path.
    control->set_file_path(*finished);
    emit_download_stage(*context.events, task_id, kStageFinished);
    return *finished;
}

}
