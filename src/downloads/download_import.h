#pragma once

// Downloads that become mods: the engine fetches the file, the single import
// brings it into the chosen game under that game's write lock, the
// downloaded copy is deleted, and the page's name, description and picture
// are attached to the new mod (again under the game's lock). Every started
// task ends with exactly one of "mod-downloaded" and "mod-download-error",
// also when the transfer fails or is cancelled. Running downloads are
// steered by their task id while the engine runs them.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/async_runtime.h"
#include "base/result.h"
#include "downloads/page_metadata.h"
#include "downloads/segmented_download.h"
#include "library/locked_commands.h"
#include "library/mod_import.h"
#include "model/command_inputs.h"
#include "platform/machine.h"

namespace korvel::downloads {

inline constexpr char kModDownloadedEvent[] = "mod-downloaded";
inline constexpr char kModDownloadErrorEvent[] = "mod-download-error";
inline constexpr char kUnknownDownloadTaskText[] = "下载任务不存在";

struct DownloadImportContext {
    DownloadEngineContext engine;
    // The import as the single import command runs it (its operation name included).
    library::ImportSetup import;
    library::ConflictRecompute recompute;
    // The name under which the metadata step holds the game's write lock.
    std::string metadata_operation;
    WebFetchOptions fetch;
};

// The given id trimmed when it is not blank, else "dl-<nanoseconds>".
std::string download_task_id(std::optional<std::string> const& given, Clock const& clock);

// The task id, or the error text that "mod-download-error" also carried.
asio::awaitable<Result<std::string>> download_and_import_task(BlockingPool& pool, DownloadImportContext context,
    std::string url, std::string game_id, std::optional<std::string> task_id,
    std::optional<model::WebModMetadataInput> metadata);

// The task of a download the assistant started: a failure is also logged as a warning.
asio::awaitable<void> ai_download_task(BlockingPool& pool, DownloadImportContext context, std::string url,
    std::string game_id, std::string task_id, std::optional<model::WebModMetadataInput> metadata);

Result<void> pause_download(std::string const& task_id);
Result<void> resume_download(std::string const& task_id);
Result<void> cancel_download(std::string const& task_id);
// The finished file's folder, with the file selected where the desktop can.
Result<void> open_download_folder(std::string const& task_id, platform::Opener const& opener);

// Starts download-and-import tasks on a runtime and answers their ids at
// once; an address the engine would refuse is refused before a task starts.
class BackgroundDownloadService final {
public:
    BackgroundDownloadService(AsyncRuntime& runtime, DownloadImportContext context);
    Result<std::string> start_background_download(
        std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata);

private:
    AsyncRuntime& m_runtime;
    DownloadImportContext m_context;
};

}
