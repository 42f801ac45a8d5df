#pragma once

// The download engine: one http or https address into a file of the private
// work folder "mod-manager-downloads", in 4 to 8 parallel byte-range segments
// when the server declares the length, accepts ranges and the file is larger
// than 2 MiB, else as one stream. Progress goes out as "mod-download-progress";
// the task's control record (found by its id in the task table) pauses,
// resumes and cancels it. A download counts as done only once it is verified:
// every segment answered with exactly its range, a stream with exactly the
// declared length.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/command_port.h"
#include "base/file_layer.h"
#include "base/result.h"
#include "downloads/download_task_table.h"
#include "downloads/engine_transfer.h"
#include "platform/environment.h"

namespace korvel::platform {
struct Machine;
}

namespace korvel::downloads {

inline constexpr char kDownloadProgressEvent[] = "mod-download-progress";
inline constexpr char kDownloadWorkFolderName[] = "mod-manager-downloads";
inline constexpr char kStageStarting[] = "下载中...";
inline constexpr char kStageTransferring[] = "下载中";
inline constexpr char kStageFinished[] = "下载完成，正在导入...";
inline constexpr char kDownloadCancelledText[] = "下载已取消";
inline constexpr std::uint64_t kSegmentThreshold = 2'097'152;

struct DownloadEngineSettings {
    std::chrono::milliseconds answer_limit {std::chrono::seconds(30)};
    std::chrono::milliseconds read_limit {std::chrono::seconds(30)};
    // Between two progress reports.
    std::chrono::milliseconds progress_interval {200};
    // How often a held worker looks at its control record.
    std::chrono::milliseconds pause_poll {100};
    std::optional<std::filesystem::path> ca_file;
    // Called each time a worker begins to hold for a pause.
    std::function<void()> on_hold;
    // A resumable download's record is written after this much more of a
    // segment is on disk, at most once per interval (and when a segment ends),
    // each after a sync of the file that no segment waits for.
    std::uint64_t record_piece = 4 * 1024 * 1024;
    std::chrono::milliseconds record_interval {1000};
    // No sync starts while more than this waits to be synced: a download
    // that runs this far ahead of the disk keeps no further record.
    std::uint64_t record_sync_limit = 256 * 1024 * 1024;
};

// What the engine needs of the machine and the program.
struct DownloadEngineContext {
    EventSink* events = nullptr;
    FileLayer* files = nullptr;
    Clock const* clock = nullptr;
    // Where the proxy variables are read.
    std::shared_ptr<platform::Environment const> environment;
    // The private temporary folder that holds the work folder.
    std::function<Result<std::filesystem::path>()> temp_root;
    DownloadEngineSettings settings;

    static DownloadEngineContext from(platform::Machine const& machine, EventSink& events);
};

struct DownloadSegment {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

// The address as the engine sends it (blanks and non-ASCII encoded, the
// host in punycode), else the engine's refusal of a non-http(s) one.
Result<std::string> check_download_address(std::string const& url);

// Full path of the verified file, or one error text.
Result<std::filesystem::path> segmented_download(
    DownloadEngineContext const& context, std::string const& url, std::string const& task_id);

// 4 to 8 segments of equal size (the last may be shorter), covering 0..length-1.
std::vector<DownloadSegment> plan_segments(std::uint64_t length);

// Whether an Accept-Ranges value accepts byte ranges.
bool accepts_byte_ranges(std::optional<std::string> const& accept_ranges);

// The file name an address gives: its last non-empty path segment (with
// ".zip" added when it has no '.'), else or when it is not one path
// component "mod-<nanoseconds>.zip".
std::string download_file_name(std::string_view final_url, Clock const& clock);

// The n-th other name for a taken one: "archive.tar.gz" → "archive.tar_1.gz".
std::string numbered_file_name(std::string_view name, std::string_view number);

// Nanoseconds since 1970 as a decimal number; "0" before then.
std::string unix_nanos_text(Clock const& clock);

EngineClient download_engine_client(DownloadEngineContext const& context);

void emit_download_progress(
    EventSink& events, std::string const& task_id, std::uint64_t received, std::uint64_t total);
void emit_download_stage(EventSink& events, std::string const& task_id, std::string const& stage);

}
