#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/crypto/digest.h"
#include "downloads/partial_downloads.h"
#include "downloads/segmented_download.h"
#include "platform/system_proxy.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/range_file_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RangeAnswer;
using test::ServedFile;

constexpr char kNanos[] = "1700000000000000000";

// Counts the workers that began to hold for a pause, and lets a test wait for them.
class HoldCounter {
public:
    std::function<void()> hook()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    bool wait_for(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_count >= count; });
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto name : platform::kProxyVariables)
            m_machine.environment().clear(std::string(name));
        fs::create_directories(m_tree.path("tmp"));
        fs::permissions(m_tree.path("tmp"), fs::perms::owner_all);
        m_context = DownloadEngineContext::from(m_machine, m_events);
        m_context.clock = &m_clock;
        m_context.temp_root = [root = m_tree.path("tmp")]() -> Result<fs::path> { return root; };
        m_context.settings.progress_interval = 1h;
        m_context.settings.pause_poll = 5ms;
        m_context.settings.on_hold = m_holds.hook();
    }

    fs::path folder() const { return m_tree.path("tmp") / kDownloadWorkFolderName; }
    // Where the download of `path` keeps its bytes until it is finished.
    fs::path partial_of(std::string const& path) const
    {
        return partial_file_path(m_tree.path("tmp") / kPartialFolderName, partial_key(m_server.url(path)));
    }

    Result<fs::path> download(std::string const& path, std::string const& task_id = "task")
    {
        return segmented_download(m_context, m_server.url(path), task_id);
    }

    // The Range headers of the GET requests for `path`, in the order of their first bytes.
    std::vector<std::string> ranges_seen(std::string const& path) const
    {
        std::vector<std::string> ranges;
        for (auto const& request : m_server.requests()) {
            if (request.method == "GET" && request.path == path && !request.range.empty())
                ranges.push_back(request.range);
        }
        std::ranges::sort(ranges, [](auto const& a, auto const& b) {
            return std::stoull(a.substr(6)) < std::stoull(b.substr(6));
        });
        return ranges;
    }

    std::vector<std::string> stages() const
    {
        std::vector<std::string> seen;
        for (auto const& event : m_events.events())
            seen.push_back(nlohmann::json::parse(event.payload_json).at("stage").get<std::string>());
        return seen;
    }

    bool finished_stage_seen() const { return std::ranges::count(stages(), kStageFinished) > 0; }

    std::size_t files_in_folder() const
    {
        std::error_code ec;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder(), ec), fs::directory_iterator()));
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    test::ManualClock m_clock;
    test::RangeFileServer m_server;
    HoldCounter m_holds;
    DownloadEngineContext m_context;
};

TEST(EngineRules, SegmentsAndNames)
{
    auto const four = plan_segments(2'097'153);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].last - four[0].first + 1, 524'289u);
    EXPECT_EQ(four[3].first, 1'572'867u);
    EXPECT_EQ(four[3].last, 2'097'152u);
    EXPECT_EQ(plan_segments(2'621'439).size(), 4u);
    EXPECT_EQ(plan_segments(2'621'440).size(), 5u);
    EXPECT_EQ(plan_segments(3'145'728).size(), 6u);
    EXPECT_EQ(plan_segments(3'670'016).size(), 7u);
    EXPECT_EQ(plan_segments(4'194'304).size(), 8u);
    EXPECT_EQ(plan_segments(1'000'000'000).size(), 8u);

    for (auto [value, accepted] : std::initializer_list<std::pair<std::optional<std::string>, bool>> {
             {std::nullopt, false}, {"none", false}, {"bytes", true}, {"BYTES", true}, {"x-bytes", true},
             {"bytes\x01", false}, {"bytes\t", true}}) {
        EXPECT_EQ(accepts_byte_ranges(value), accepted) << value.value_or("(absent)");
    }

    test::ManualClock clock;
    struct Case {
        std::string_view url;
        std::string expected;
    };
    Case const names[] = {
        {"http://h/files/mod.7z", "mod.7z"},
        {"http://h/files/12345", "12345.zip"},
        {"http://h/files/dir/", "dir.zip"},
        {"http://h/files/dir//?x=1", "dir.zip"},
        {"http://h/", std::string("mod-") + kNanos + ".zip"},
        {"http://h", std::string("mod-") + kNanos + ".zip"},
        {"http://h/a%20b.zip#top", "a b.zip"},
        {"http://h/%E6%A8%A1%E7%BB%84.7z", "模组.7z"},
        {"http://h/a%2Fb.zip", std::string("mod-") + kNanos + ".zip"},
        {"http://h/a%0Ab.zip", std::string("mod-") + kNanos + ".zip"},
        {"http://h/a\\b.zip", std::string("mod-") + kNanos + ".zip"},
        {"http://h/x/..", std::string("mod-") + kNanos + ".zip"},
    };
    for (auto const& c : names)
        EXPECT_EQ(download_file_name(c.url, clock), c.expected) << c.url;

    EXPECT_EQ(numbered_file_name("archive.tar.gz", "1"), "archive.tar_1.gz");
    EXPECT_EQ(numbered_file_name(".hidden", "2"), ".hidden_2.bin");
    EXPECT_EQ(numbered_file_name("mod.zip", kNanos), std::string("mod_") + kNanos + ".zip");
    EXPECT_EQ(unix_nanos_text(clock), kNanos);
    clock.set_wall_time(Clock::WallTime(std::chrono::seconds(-5)));
    EXPECT_EQ(unix_nanos_text(clock), "0");
}

TEST_F(Engine, ProbesAndChoosesStreamOrSegments)
{
    struct Case {
        std::string name;
        ServedFile file;
        std::vector<std::string> ranges; // empty: one stream
    };
    std::vector<Case> const cases = {
        {"two mebibytes in one stream", {.size = 2'097'152}, {}},
        {"one byte more in four segments", {.size = 2'097'153},
            {"bytes=0-524288", "bytes=524289-1048577", "bytes=1048578-1572866", "bytes=1572867-2097152"}},
        {"seven segments", {.size = 3'670'016},
            {"bytes=0-524287", "bytes=524288-1048575", "bytes=1048576-1572863", "bytes=1572864-2097151",
                "bytes=2097152-2621439", "bytes=2621440-3145727", "bytes=3145728-3670015"}},
        {"HEAD refused, probed with GET", {.size = 4'194'304, .head_status = 405},
            {"bytes=0-524287", "bytes=524288-1048575", "bytes=1048576-1572863", "bytes=1572864-2097151",
                "bytes=2097152-2621439", "bytes=2621440-3145727", "bytes=3145728-3670015", "bytes=3670016-4194303"}},
        {"BYTES in capitals", {.size = 4'194'304, .accept_ranges = "BYTES"},
            {"bytes=0-524287", "bytes=524288-1048575", "bytes=1048576-1572863", "bytes=1572864-2097151",
                "bytes=2097152-2621439", "bytes=2621440-3145727", "bytes=3145728-3670015", "bytes=3670016-4194303"}},
        {"no Accept-Ranges", {.size = 4'194'304, .accept_ranges = std::nullopt}, {}},
        {"Accept-Ranges none", {.size = 4'194'304, .accept_ranges = "none"}, {}},
        {"no declared length", {.size = 3'000'000, .declare_length = false}, {}},
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = "/f" + std::to_string(index++) + ".bin";
        m_server.serve(path, c.file);
        auto file = download(path);
        ASSERT_TRUE(file.has_value()) << file.error();
        EXPECT_EQ(*file, folder() / path.substr(1));
        EXPECT_EQ(ranges_seen(path), c.ranges);
        EXPECT_EQ(crypto::file_sha256_hex(*file).value_or(""), test::pattern_sha256_hex(c.file.size));
        EXPECT_EQ(fs::file_size(*file), c.file.size);
        std::vector<test::ServedRequest> requests;
        for (auto const& request : m_server.requests()) {
            if (request.path == path)
                requests.push_back(request);
        }
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "HEAD");
        EXPECT_EQ(requests[0].user_agent, "quorinMods/2.0 (+https://www.nexusmods.com)");
        // A refused HEAD is followed by a GET whose headers alone decide, then the transfer.
        bool const get_probe = c.file.head_status != 200;
        EXPECT_EQ(requests.size(), 1 + (get_probe ? 1 : 0) + std::max<std::size_t>(1, c.ranges.size()));
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].range.empty(), get_probe || c.ranges.empty());
        EXPECT_EQ(find_download_task("task"), nullptr);
        m_server.serve(path, {});
        fs::remove(*file);
    }
}

TEST_F(Engine, NamesFilesFromTheFinalAddress)
{
    m_server.serve("/files/mod.7z", {.size = 10});
    m_server.serve("/files/12345", {.size = 10});
    m_server.serve("/files/dir/", {.size = 10});
    m_server.serve("/", {.size = 10});
    m_server.redirect("/go/a", "/files/mod.7z");
    m_server.redirect("/go/b", m_server.url("/files/12345"), 301);
    m_server.redirect("/go/c", "/files/dir/");
    m_server.redirect("/go/d", "/");
    EXPECT_EQ(download("/go/a").value_or(""), folder() / "mod.7z");
    EXPECT_EQ(download("/go/b").value_or(""), folder() / "12345.zip");
    EXPECT_EQ(download("/go/c").value_or(""), folder() / "dir.zip");
    EXPECT_EQ(download("/go/d").value_or(""), folder() / (std::string("mod-") + kNanos + ".zip"));
}

TEST_F(Engine, TakesTheNextFreeNameAndNeverSharesAFile)
{
    m_server.serve("/archive.tar.gz", {.size = 1000});
    EXPECT_EQ(download("/archive.tar.gz").value_or(""), folder() / "archive.tar.gz");
    EXPECT_EQ(download("/archive.tar.gz").value_or(""), folder() / "archive.tar_1.gz");
    EXPECT_EQ(download("/archive.tar.gz").value_or(""), folder() / "archive.tar_2.gz");

    // Two downloads of one name at once, both held inside their bodies: two files.
    m_server.serve("/same.zip", {.size = 200'000});
    m_server.hold("/same.zip", 1000);
    auto first = std::async(std::launch::async, [&] { return download("/same.zip", "a"); });
    auto second = std::async(std::launch::async, [&] { return download("/same.zip", "b"); });
    ASSERT_TRUE(m_server.wait_held(2));
    m_server.release();
    auto one = first.get();
    auto other = second.get();
    ASSERT_TRUE(one && other);
    EXPECT_NE(*one, *other);
    EXPECT_EQ(crypto::file_sha256_hex(*one).value_or(""), test::pattern_sha256_hex(200'000));
    EXPECT_EQ(crypto::file_sha256_hex(*other).value_or(""), test::pattern_sha256_hex(200'000));
}

TEST_F(Engine, FailsUnverifiedAnswersAndNeverFinishesThem)
{
    struct Case {
        std::string name;
        ServedFile file;
        std::string error;
        bool partial_file_kept = false;
    };
    std::string const bad_range = "分片下载失败: 服务器没有按请求的字节范围应答";
    std::vector<Case> const cases = {
        {"Range ignored", {.size = 4'194'304, .ranges = RangeAnswer::Ignore}, bad_range},
        {"wrong Content-Range", {.size = 4'194'304, .ranges = RangeAnswer::ShiftedContentRange}, bad_range},
        {"overlong segment", {.size = 4'194'304, .ranges = RangeAnswer::Overlong}, bad_range},
        {"other total", {.size = 4'194'304, .ranges = RangeAnswer::OtherTotal}, bad_range},
        {"short segments", {.size = 4'194'304, .cut_after = 100'000}, bad_range},
        {"short stream", {.size = 1'000'000, .cut_after = 500'000}, "下载不完整: 收到 500000 字节，应为 1000000 字节"},
        {"stream status", {.size = 10, .head_status = 405, .get_status = 404}, "下载失败: HTTP 404 Not Found", true},
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        auto const path = "/bad" + std::to_string(index++) + ".zip";
        m_server.serve(path, c.file);
        auto file = download(path);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error(), c.error);
        EXPECT_FALSE(finished_stage_seen());
        EXPECT_EQ(fs::exists(partial_of(path)), c.partial_file_kept);
        EXPECT_FALSE(fs::exists(folder() / path.substr(1)));
        EXPECT_EQ(find_download_task("task"), nullptr);
    }
}

TEST_F(Engine, RefusesAddressesThatAreNotHttp)
{
    for (auto url : {std::string("ftp://127.0.0.1:") + std::to_string(m_server.port()) + "/a.zip",
             std::string("file:///etc/hostname"), std::string("not an address")}) {
        auto file = segmented_download(m_context, url, "task");
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error(), "下载地址无效（只支持 http/https）: " + url);
    }
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_TRUE(m_events.events().empty());

    m_server.redirect("/to-file", "file:///etc/hostname");
    m_server.redirect("/to-ftp", "ftp://127.0.0.1:1/a.zip");
    for (auto path : {"/to-file", "/to-ftp"}) {
        auto file = download(path);
        ASSERT_FALSE(file.has_value());
        EXPECT_TRUE(file.error().starts_with("下载请求失败: ")) << file.error();
    }
    EXPECT_EQ(files_in_folder(), 0u);
    EXPECT_FALSE(finished_stage_seen());
}

TEST_F(Engine, StallEndsAReadAndKeepsTheStreamsPartialFile)
{
    m_context.settings.read_limit = 300ms;
    m_server.serve("/stall.zip", {.size = 1'000'000});
    m_server.hold("/stall.zip", 70'000);
    auto file = download("/stall.zip");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "读取下载数据失败: 连接 下载服务器（127.0.0.1）超时，请检查网络或代理设置后重试。");
    EXPECT_TRUE(fs::exists(partial_of("/stall.zip")));
    EXPECT_FALSE(fs::exists(folder() / "stall.zip"));
    EXPECT_FALSE(finished_stage_seen());
}

TEST_F(Engine, FailedPositionalWriteFailsTheDownload)
{
    test::FaultFileLayer files;
    m_context.files = &files;
    int writes = 0;
    files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::WriteAt && ++writes == 3)
            return EIO;
        return std::nullopt;
    });
    m_server.serve("/stream.zip", {.size = 1'000'000});
    auto stream = download("/stream.zip");
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), "写入文件失败: Input/output error (os error 5)");
    EXPECT_TRUE(fs::exists(partial_of("/stream.zip")));

    writes = 0;
    m_server.serve("/parts.zip", {.size = 4'194'304});
    test::LogCapture logs;
    auto parts = download("/parts.zip");
    ASSERT_FALSE(parts.has_value());
    EXPECT_EQ(parts.error(), "写入分片失败: Input/output error (os error 5)");
    // One line for the one failed write, whichever segment wrote it.
    auto const failed_write = [](test::CapturedLine const& line) {
        return line.message == "分片下载失败: 写入分片失败: Input/output error (os error 5)";
    };
    EXPECT_EQ(std::ranges::count_if(logs.lines(), failed_write), 1);
    EXPECT_FALSE(fs::exists(partial_of("/parts.zip")));
    EXPECT_FALSE(finished_stage_seen());
}

TEST_F(Engine, RefusesALengthTheDiskCannotHold)
{
    m_server.serve("/huge.zip", {.size = std::uint64_t(1) << 62});
    auto file = download("/huge.zip");
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().starts_with("磁盘空间不足: 文件需要 4611686018427387904 字节")) << file.error();
    EXPECT_EQ(files_in_folder(), 0u);
}

// Every worker of a held download stands at its hold; the test pauses them
// all, lets the server send on and sees that nothing more was taken.
struct PauseCase {
    std::string name;
    std::uint64_t size;
    int workers;
};

class EnginePause : public Engine, public ::testing::WithParamInterface<PauseCase> { };

std::string zeros_after_hold(fs::path const& file, std::uint64_t size, int workers, std::uint64_t hold)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const segments = workers == 1 ? std::vector<DownloadSegment> {{0, size - 1}} : plan_segments(size);
    std::string written;
    for (auto const& segment : segments)
        written += bytes.substr(segment.first + hold, 16) == std::string(16, '\0') ? "0" : "x";
    return written;
}

TEST_P(EnginePause, PausedReadsNothingAndResumesToTheRightBytes)
{
    auto const& c = GetParam();
    m_server.serve("/p.zip", {.size = c.size});
    m_server.hold("/p.zip", 65536);
    auto running = std::async(std::launch::async, [&] { return download("/p.zip", "paused-" + c.name); });
    ASSERT_TRUE(m_server.wait_held(c.workers));
    auto control = find_download_task("paused-" + c.name);
    ASSERT_NE(control, nullptr);
    control->paused = true;
    ASSERT_TRUE(m_holds.wait_for(c.workers));
    m_server.release();
    EXPECT_EQ(zeros_after_hold(partial_of("/p.zip"), c.size, c.workers, 65536), std::string(c.workers, '0'));
    control->paused = false;
    auto file = running.get();
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(crypto::file_sha256_hex(*file).value_or(""), test::pattern_sha256_hex(c.size));
    EXPECT_EQ(control->file_path(), *file);
    EXPECT_EQ(find_download_task("paused-" + c.name), nullptr);
}

TEST_P(EnginePause, CancelWhilePausedEndsWithTheCancelTextAndNoFile)
{
    auto const& c = GetParam();
    m_server.serve("/c.zip", {.size = c.size});
    m_server.hold("/c.zip", 65536);
    auto running = std::async(std::launch::async, [&] { return download("/c.zip", "cancelled-" + c.name); });
    ASSERT_TRUE(m_server.wait_held(c.workers));
    auto control = find_download_task("cancelled-" + c.name);
    ASSERT_NE(control, nullptr);
    control->paused = true;
    ASSERT_TRUE(m_holds.wait_for(c.workers));
    // As the cancel command does it.
    control->cancelled = true;
    control->paused = false;
    auto file = running.get();
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "下载已取消");
    EXPECT_FALSE(fs::exists(folder() / "c.zip"));
    EXPECT_FALSE(finished_stage_seen());
    m_server.release();
}

INSTANTIATE_TEST_SUITE_P(Modes, EnginePause,
    ::testing::Values(PauseCase {"stream", 1'000'000, 1}, PauseCase {"segments", 4'194'304, 8}),
    [](auto const& info) { return info.param.name; });

TEST_F(Engine, SecondDownloadUnderOneIdTakesTheEntry)
{
    test::RangeFileServer other;
    HoldCounter first_holds;
    HoldCounter second_holds;
    auto first_context = m_context;
    first_context.settings.on_hold = first_holds.hook();
    auto second_context = m_context;
    second_context.settings.on_hold = second_holds.hook();
    m_server.serve("/a.zip", {.size = 200'000});
    m_server.hold("/a.zip", 1000);
    other.serve("/b.zip", {.size = 200'000});
    other.hold("/b.zip", 1000);
    auto first = std::async(std::launch::async, [&] { return segmented_download(first_context, m_server.url("/a.zip"), "same"); });
    ASSERT_TRUE(m_server.wait_held(1));
    auto second = std::async(std::launch::async, [&] { return segmented_download(second_context, other.url("/b.zip"), "same"); });
    ASSERT_TRUE(other.wait_held(1));

    auto control = find_download_task("same");
    ASSERT_NE(control, nullptr);
    control->paused = true;
    ASSERT_TRUE(second_holds.wait_for(1));
    EXPECT_EQ(first_holds.count(), 0);
    control->paused = false;

    m_server.release();
    ASSERT_TRUE(first.get().has_value());
    // The first one's end removed the entry, though the second still runs.
    EXPECT_EQ(find_download_task("same"), nullptr);
    other.release();
    auto done = second.get();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(fs::path(*done).filename(), "b.zip");
}

TEST_F(Engine, ReportsProgressInOrderAndThrottled)
{
    m_server.serve("/s.zip", {.size = 300'000});
    ASSERT_TRUE(download("/s.zip", "t").has_value());
    auto const quiet = m_events.events();
    ASSERT_EQ(quiet.size(), 3u);
    EXPECT_EQ(quiet[0].name, "mod-download-progress");
    EXPECT_EQ(quiet[0].payload_json, R"({"taskId":"t","receivedBytes":0,"totalBytes":0,"stage":"下载中..."})");
    EXPECT_EQ(quiet[1].payload_json, R"({"taskId":"t","receivedBytes":300000,"totalBytes":300000,"stage":"下载中"})");
    EXPECT_EQ(quiet[2].payload_json, R"({"taskId":"t","receivedBytes":0,"totalBytes":0,"stage":"下载完成，正在导入..."})");

    // With no interval every read is reported, in growing counts.
    m_events.clear();
    m_context.settings.progress_interval = 0ms;
    m_server.serve("/n.zip", {.size = 300'000, .declare_length = false});
    ASSERT_TRUE(download("/n.zip", "t").has_value());
    auto const every = m_events.events();
    ASSERT_GT(every.size(), 4u);
    std::uint64_t last = 0;
    for (std::size_t i = 1; i + 1 < every.size(); ++i) {
        auto const payload = nlohmann::json::parse(every[i].payload_json);
        EXPECT_EQ(payload.at("stage"), "下载中");
        EXPECT_GE(payload.at("receivedBytes").get<std::uint64_t>(), last);
        EXPECT_EQ(payload.at("totalBytes"), i + 2 == every.size() ? 300'000 : 0);
        last = payload.at("receivedBytes").get<std::uint64_t>();
    }
    EXPECT_EQ(last, 300'000u);

    // Segments: the ticker's first report, the closing counts, the final stage.
    m_events.clear();
    m_context.settings.progress_interval = 1h;
    m_server.serve("/seg.zip", {.size = 2'097'153});
    ASSERT_TRUE(download("/seg.zip", "t").has_value());
    auto const segmented = stages();
    ASSERT_GE(segmented.size(), 3u);
    EXPECT_EQ(segmented.front(), "下载中...");
    EXPECT_EQ(segmented.back(), "下载完成，正在导入...");
    EXPECT_EQ(m_events.events().at(segmented.size() - 2).payload_json,
        R"({"taskId":"t","receivedBytes":2097153,"totalBytes":2097153,"stage":"下载中"})");
}

TEST_F(Engine, UsesTheSystemProxyAndLogsItWithoutCredentials)
{
    test::LogCapture logs;
    m_server.serve("/p.zip", {.size = 1000});
    // The mock server is its own proxy: a request through it names the whole address.
    m_machine.environment().clear("NO_PROXY");
    m_machine.environment().clear("no_proxy");
    m_machine.environment().set("https_proxy", "http://user:secret@127.0.0.1:" + std::to_string(m_server.port()));
    ASSERT_TRUE(download("/p.zip").has_value());
    EXPECT_EQ(m_server.requests().back().target, m_server.url("/p.zip"));
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "下载引擎使用系统代理: http://127.0.0.1:" + std::to_string(m_server.port())));
    EXPECT_EQ(logs.text().find("secret"), std::string::npos);

    logs.clear();
    m_machine.environment().set("https_proxy", "socks9://h:1");
    ASSERT_TRUE(download("/p.zip").has_value());
    EXPECT_EQ(m_server.requests().back().target, "/p.zip");
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "下载代理配置无效，回退直连: socks9://h:1 (unsupported proxy scheme \"socks9\")"));

    logs.clear();
    m_machine.environment().clear("https_proxy");
    ASSERT_TRUE(download("/p.zip").has_value());
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "下载引擎未检测到可用系统代理，走直连"));
}

// A file that changes on the server between two segments is never stitched
// together: every ranged request names the probed version (If-Range), a
// segment answered whole means another version, and the download starts over
// as one stream, once.
TEST_F(Engine, AFileThatChangesBetweenSegmentsIsReadAgainWholeOnce)
{
    struct Case {
        char const* name;
        test::ServedFile file;
        std::string if_range; // the probe's validator, as the segments send it
    };
    Case const cases[] = {
        {"ETag", {.size = 4'194'304, .etag = std::string("v")}, "\"v-0\""},
        {"Last-Modified", {.size = 4'194'304, .last_modified = true}, "Tue, 01 Dec 2026 10:00:00 GMT"},
    };
    int index = 0;
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Changed once, by the first segment's request: the restart reads version 1 whole.
        auto const once = "/once" + std::to_string(index) + ".bin";
        c.file.changing_gets = 1;
        m_server.serve(once, c.file);
        auto file = download(once);
        ASSERT_TRUE(file.has_value()) << file.error();
        EXPECT_EQ(crypto::file_sha256_hex(*file).value_or(""), test::pattern_sha256_hex(c.file.size, 1));
        int ranged = 0;
        int whole = 0;
        for (auto const& request : m_server.requests()) {
            if (request.path != once || request.method != "GET")
                continue;
            if (request.range.empty()) {
                ++whole;
            } else {
                ++ranged;
                EXPECT_EQ(request.if_range, c.if_range);
            }
        }
        // The first segment read the old version; another found the new one (the rest may stop first).
        EXPECT_GE(ranged, 2);
        EXPECT_EQ(whole, 1);

        // Changed again while it is read over: the clear failure, and no file.
        auto const always = "/always" + std::to_string(index++) + ".bin";
        c.file.changing_gets = 100;
        m_server.serve(always, c.file);
        auto failed = download(always);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), "下载期间服务器上的文件发生了变化，请重试。");
        EXPECT_FALSE(fs::exists(folder() / always.substr(1)));
    }
    EXPECT_EQ(files_in_folder(), 2u);
}

TEST_F(Engine, TransportFailuresAreTheUsersSentence)
{
    m_server.serve("/reset.zip", {.size = 1000, .reset_connection = true});
    std::string closed;
    {
        test::RangeFileServer gone;
        closed = gone.url("/x.zip");
    }
    auto refused = segmented_download(m_context, closed, "task");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "下载请求失败: 无法连接到 下载服务器（127.0.0.1），请检查网络或代理设置。");
    auto reset = download("/reset.zip");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), "下载请求失败: 与 下载服务器（127.0.0.1）的连接被中断，请稍后重试。");
}

// Where a korvel killed mid-download ends, as kill -9 would: at the first
// write after the record `record` is in place (renamed, its folder opened to
// be synced). The record is kept on a thread of its own, so the writes after
// the first wait for it.
std::function<bool(test::FileCallRecord const&)> killed_after_a_record(fs::path record)
{
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool renamed = false;
        bool recorded = false;
        int writes = 0;
    };
    auto state = std::make_shared<State>();
    return [state, record = std::move(record)](test::FileCallRecord const& call) {
        std::unique_lock lock(state->mutex);
        if (call.call == test::FileCall::Rename && call.second == record)
            state->renamed = true;
        if (call.call == test::FileCall::Open && state->renamed && call.path == record.parent_path()) {
            state->recorded = true;
            state->changed.notify_all();
        }
        if (call.call != test::FileCall::WriteAt)
            return false;
        if (++state->writes > 1)
            state->changed.wait_for(lock, 30s, [&] { return state->recorded; });
        return state->recorded;
    };
}

// A korvel killed mid-download (here: a child that ends at its first write
// after a record is on disk, as kill -9 would) leaves its partial file and
// record; the same download started again goes on from the record.
TEST_F(Engine, ADownloadKilledMidwayResumesFromItsRecord)
{
    test::FaultFileLayer files;
    m_context.files = &files;
    m_context.settings.record_piece = 65'536;
    m_context.settings.record_interval = 0ms;
    std::uint64_t const size = 4'194'304;
    m_server.serve("/resume.bin", {.size = size, .etag = std::string("r")});
    auto const record = partial_record_path(m_tree.path("tmp") / kPartialFolderName, partial_key(m_server.url("/resume.bin")));
    bool const crashed = test::crash_at(files, killed_after_a_record(record), [&] { (void)download("/resume.bin"); });
    ASSERT_TRUE(crashed);
    ASSERT_TRUE(fs::exists(partial_of("/resume.bin")));
    ASSERT_TRUE(fs::exists(record));

    auto const before = m_server.requests().size();
    auto file = download("/resume.bin");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(*file, folder() / "resume.bin");
    EXPECT_EQ(crypto::file_sha256_hex(*file).value_or(""), test::pattern_sha256_hex(size));
    std::uint64_t fetched = 0;
    auto const requests = m_server.requests();
    for (auto i = before; i < requests.size(); ++i) {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (requests[i].method == "GET" && std::sscanf(requests[i].range.c_str(), "bytes=%llu-%llu", &first, &last) == 2)
            fetched += last - first + 1;
        if (requests[i].method == "GET") {
            EXPECT_EQ(requests[i].if_range, "\"r-0\"");
        }
    }
    EXPECT_GT(fetched, 0u);
    EXPECT_LT(fetched, size);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(partial_of("/resume.bin")));
}

TEST_F(Engine, ARecordOfAnotherVersionIsRemovedWithItsFile)
{
    test::FaultFileLayer files;
    m_context.files = &files;
    m_context.settings.record_piece = 65'536;
    m_context.settings.record_interval = 0ms;
    std::uint64_t const size = 4'194'304;
    m_server.serve("/other.bin", {.size = size, .etag = std::string("a")});
    auto const record = partial_record_path(m_tree.path("tmp") / kPartialFolderName, partial_key(m_server.url("/other.bin")));
    ASSERT_TRUE(test::crash_at(files, killed_after_a_record(record), [&] { (void)download("/other.bin"); }));
    ASSERT_TRUE(fs::exists(record));

    // The server now has another version: nothing of the old one is kept.
    m_server.serve("/other.bin", {.size = size, .etag = std::string("b")});
    auto const before = m_server.requests().size();
    auto file = download("/other.bin");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(*file, folder() / "other.bin");
    EXPECT_EQ(crypto::file_sha256_hex(*file).value_or(""), test::pattern_sha256_hex(size));
    std::uint64_t fetched = 0;
    auto const requests = m_server.requests();
    for (auto i = before; i < requests.size(); ++i) {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (requests[i].method == "GET" && std::sscanf(requests[i].range.c_str(), "bytes=%llu-%llu", &first, &last) == 2)
            fetched += last - first + 1;
    }
    EXPECT_EQ(fetched, size);
}

// The file is synced on a thread of its own while the segments go on
// writing: a record claims only what was on disk when the sync before it
// began. Here the sync holds until two more writes have come in behind it.
TEST_F(Engine, ARecordNeverClaimsBytesWrittenAfterItsSyncBegan)
{
    test::FaultFileLayer files;
    m_context.files = &files;
    m_context.settings.record_piece = 65'536;
    m_context.settings.record_interval = 0ms;
    std::uint64_t const size = 8'388'608;
    m_server.serve("/synced.bin", {.size = size, .etag = std::string("s")});
    auto const record = partial_record_path(m_tree.path("tmp") / kPartialFolderName, partial_key(m_server.url("/synced.bin")));
    std::mutex mutex;
    std::condition_variable changed;
    bool sync_began = false;
    bool sync_held = false;
    int writes_behind = 0;
    std::vector<PartialRange> before_sync;
    // What the first record, the one after the held sync, claims.
    std::optional<std::vector<PartialRange>> claimed;
    files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
        std::unique_lock lock(mutex);
        if (call.call == test::FileCall::WriteAt && call.length > 0) {
            // Past the first write, the writes wait for the sync to begin.
            changed.wait_for(lock, 30s, [&] { return before_sync.empty() || sync_began; });
            if (sync_began)
                ++writes_behind;
            else
                before_sync.push_back({call.offset, call.offset + call.length - 1});
            changed.notify_all();
        } else if (call.call == test::FileCall::Fsync && !sync_held) {
            // The first sync is the partial file's: the record's own comes after it.
            sync_held = true;
            sync_began = true;
            changed.notify_all();
            changed.wait_for(lock, 30s, [&] { return writes_behind >= 2; });
        } else if (call.call == test::FileCall::Rename && call.second == record && !claimed) {
            auto const kept = read_partial_record(call.path);
            claimed = kept ? kept->finished : std::vector<PartialRange> {};
        }
        return std::nullopt;
    });
    auto file = download("/synced.bin");
    files.set_rule(nullptr);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(crypto::file_sha256_hex(*file).value_or(""), test::pattern_sha256_hex(size));
    ASSERT_GE(writes_behind, 2);
    ASSERT_TRUE(claimed.has_value());
    ASSERT_FALSE(claimed->empty());
    for (auto const& range : *claimed) {
        bool const on_disk = std::ranges::any_of(
            before_sync, [&](PartialRange const& written) { return written.first <= range.first && range.last <= written.last; });
        EXPECT_TRUE(on_disk) << "claimed " << range.first << "-" << range.last;
    }
}

TEST(PartialDownloads, LeftoversNotResumedWithinSevenDaysAreRemovedAtStart)
{
    test::TempTree tree;
    auto const folder = tree.path("partial");
    fs::create_directories(folder);
    auto const now = fs::file_time_type::clock::now();
    struct Case {
        char const* name;
        std::chrono::hours age;
        bool kept;
    };
    Case const cases[] = {
        {"old.part", 24h * 8, false},
        {"old.json", 24h * 8, false},
        {"recent.part", 24h * 6, true},
        {"recent.json", 1h, true},
    };
    for (auto const& c : cases) {
        std::ofstream(folder / c.name) << "x";
        fs::last_write_time(folder / c.name, now - c.age);
    }
    fs::create_directories(folder / "a-folder");
    fs::last_write_time(folder / "a-folder", now - 24h * 30);
    EXPECT_EQ(sweep_stale_partial_downloads(platform::posix_file_layer(), folder, system_clock(), kStalePartialAge), 2u);
    for (auto const& c : cases) {
        EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
    }
    EXPECT_TRUE(fs::exists(folder / "a-folder"));
}

}
}
