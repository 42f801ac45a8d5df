/*
 * Runs a download from page address to finished mod as one coroutine. The transfer, the import and
 * the metadata step are awaited strictly in that order on the blocking pool, so the calling thread
 * stays free. A failure up to and including the import ends the task with an error event, while a
 * metadata failure is only logged. Pause, resume and cancel do not talk to the coroutine: they set
 * flags on a control record looked up by task id.
 */
#include "downloads/download_import.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "downloads/download_task_table.h"
#include "library/web_metadata.h"
#include "storage/write_locks.h"

namespace korvel::downloads {

namespace fs = std::filesystem;

namespace {

auto logger()
{
    return log::get("korvel_lib::browse");
}

void emit_downloaded(EventSink& events, std::string const& task_id, std::string const& game_id)
{
    // ordered_json keeps the keys as written, so taskId comes first in the text.
    nlohmann::ordered_json payload {{"taskId", task_id}, {"gameId", game_id}};
    events.emit_json_text(kModDownloadedEvent, payload.dump());
}

void emit_download_error(EventSink& events, std::string const& task_id, std::string const& message)
{
    // dump() throws on a string that is not valid UTF-8, so the message must be valid before it
    // gets here.
    nlohmann::ordered_json payload {{"taskId", task_id}, {"message", message}};
    events.emit_json_text(kModDownloadErrorEvent, payload.dump());
}

// The picture is fetched before the lock is taken: a slow image server must
// not hold up the game's other operations.
Result<void> attach_page_metadata(DownloadImportContext const& context, std::string const& game_id,
    std::string const& mod_path, model::WebModMetadataInput const& metadata)
{
    // Stays empty when the page named no image; the name and description are attached all the
    // same.
    std::optional<fs::path> picture;
    if (metadata.image_url)
        picture = download_preview_image(*metadata.image_url, metadata.page_url, context.fetch);
    auto attached = storage::with_game_write_lock(game_id, context.metadata_operation, [&] {
        return library::attach_web_download_metadata(*context.engine.files, game_id, fs::path(mod_path),
            metadata.name, metadata.description, picture);
    });
    // The cover is a copy; the fetched picture has served its turn.
    if (picture)
        (void)context.engine.files->unlink(*picture);
    return attached;
}

Result<std::shared_ptr<DownloadTaskControl>> running_task(std::string const& task_id)
{
    // The shared pointer keeps the record alive if the download ends right after the look-up; a
    // flag set then simply has no reader left.
    auto control = find_download_task(task_id);
    if (!control)
        return fail_text(kUnknownDownloadTaskText);
    return control;
}

}

std::string download_task_id(std::optional<std::string> const& given, Clock const& clock)
{
    if (given) {
        // An id of " a1 " becomes "a1", while one of blanks only falls through to a generated id.
        auto trimmed = trim_text(*given);
        if (!trimmed.empty())
            return trimmed;
    }
    return "dl-" + unix_nanos_text(clock);
}

// The context and strings are taken by value so that the coroutine frame owns them across each
// suspension, which is what lets the jobs below capture the context by reference. The pool is only
// referenced and must outlive the task.
asio::awaitable<Result<std::string>> download_and_import_task(BlockingPool& pool, DownloadImportContext context,
    std::string url, std::string game_id, std::optional<std::string> given_task_id,
    std::optional<model::WebModMetadataInput> metadata)
{
    auto const task_id = download_task_id(given_task_id, *context.engine.clock);
    auto& events = *context.engine.events;
    // Sends the error event and returns the same text. The event must go first, because the return
    // moves the message away.
    auto failed = [&](std::string message) -> Result<std::string> {
        emit_download_error(events, task_id, message);
        return fail_text(std::move(message));
    };

    // Every job is named before it is awaited: g++ 12 destroys a temporary
    // of a co_await expression twice.
    auto transfer_job = [&context, url, task_id] { return segmented_download(context.engine, url, task_id); };
    auto transfer = co_await run_blocking(pool, std::move(transfer_job));
    // Two layers can fail: the pool job itself, and the download whose Result it carries. Both
    // must be checked before the file path is read.
    if (!transfer.finished())
        co_return failed(fmt::format("下载任务失败: {}", transfer.failure_text()));
    if (!transfer.value())
        co_return failed(transfer.value().error());
    auto const file = *transfer.value();

    auto setup = context.import;
    auto source = path_to_string(file);
    auto recompute = context.recompute;
    auto imported = co_await library::import_mod_blocking(
        pool, std::move(setup), game_id, std::move(source), std::nullopt, std::move(recompute));
    // Comes after the import, which reads this file, but before its result is checked, so the copy
    // is removed after a failed import too. A failed removal does not change the outcome.
    if (auto removed = context.engine.files->unlink(file); !removed)
        logger()->debug("downloaded file not removed: {}", log::outside(file));
    if (!imported)
        co_return failed(imported.error());

    // An import may succeed without reporting a path; then there is nothing to attach to and the
    // task still counts as downloaded.
    if (metadata && imported->path) {
        auto mod_path = *imported->path;
        auto attach_job = [&context, game_id, mod_path, page = *metadata] {
            return attach_page_metadata(context, game_id, mod_path, page);
        };
        auto attached = co_await run_blocking(pool, std::move(attach_job));
        // The mod is already in the game at this point, so neither kind of failure may turn the
        // task into an error.
        if (!attached.finished())
            logger()->warn("附加网页元数据任务失败: {}", attached.failure_text());
        else if (!attached.value())
            logger()->warn("附加网页元数据失败: {}", log::outside(attached.value().error()));
    }
    emit_downloaded(events, task_id, game_id);
    co_return task_id;
}

asio::awaitable<void> ai_download_task(BlockingPool& pool, DownloadImportContext context, std::string url,
    std::string game_id, std::string task_id, std::optional<model::WebModMetadataInput> metadata)
{
    // On success the returned id is dropped, since start_background_download has already handed it
    // out.
    auto done = co_await download_and_import_task(
        pool, std::move(context), std::move(url), std::move(game_id), std::move(task_id), std::move(metadata));
    if (!done)
        logger()->warn("AI 触发的下载失败: {}", log::outside(done.error()));
}

Result<void> pause_download(std::string const& task_id)
{
    auto control = TRY(running_task(task_id));
    control->paused = true;
    return {};
}

Result<void> resume_download(std::string const& task_id)
{
    auto control = TRY(running_task(task_id));
    control->paused = false;
    return {};
}

Result<void> cancel_download(std::string const& task_id)
{
    auto control = TRY(running_task(task_id));
    // Set before the pause is lifted: a worker released from the pause then already finds the
    // cancel flag and does not go on reading.
    control->cancelled = true;
    control->paused = false;
    return {};
}

Result<void> open_download_folder(std::string const& task_id, platform::Opener const& opener)
{
    auto control = TRY(running_task(task_id));
    auto path = control->file_path();
    if (!path)
        return fail_text("文件尚未下载完成");
    // A bare name such as "a.zip" has no parent, hence no folder to show.
    if (!path->has_parent_path() || path->parent_path().empty())
        return fail_text("无法识别文件目录");
    if (auto shown = opener.show_in_file_manager(*path); !shown)
        return fail("打开文件夹失败: {}", shown.error());
    return {};
}

BackgroundDownloadService::BackgroundDownloadService(AsyncRuntime& runtime, DownloadImportContext context)
    : m_runtime(runtime)
    , m_context(std::move(context))
{
}

Result<std::string> BackgroundDownloadService::start_background_download(
    std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata)
{
    (void)TRY(check_download_address(url));
    // The id is made here and passed on as the given one, so the caller holds the same id that the
    // events will carry. Trimming leaves a "dl-" id unchanged.
    auto task_id = download_task_id(std::nullopt, *m_context.engine.clock);
    // The context is copied for each task, so the service can start many. The engine's pointers
    // inside it are shared by the copies, and what they point to must outlive the tasks.
    m_runtime.spawn(ai_download_task(m_runtime.blocking(), m_context, url, game_id, task_id, metadata));
    return task_id;
}

}
