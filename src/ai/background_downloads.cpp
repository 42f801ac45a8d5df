/*
 * Wraps the download service in a callable, and starts downloads through it with a confirmation
 * text for the model.
 */
#include "ai/background_downloads.h"

#include <fmt/format.h>

namespace korvel::ai {

StartBackgroundDownload background_download_starter(downloads::BackgroundDownloadService& service)
{
    // Holds a reference, so the service must outlive the returned function.
    return [&service](std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata) {
        return service.start_background_download(url, game_id, metadata);
    };
}

Result<std::string> start_download_with_auto_import(StartBackgroundDownload const& start, std::string const& url,
    std::string const& game_id, std::optional<std::string> const& display_name)
{
    if (!start)
        return fail_text("该功能尚未构建：start_background_download");
    model::WebModMetadataInput metadata;
    metadata.name = display_name;
    // A failed start returns its error from here; the text below needs a task ID.
    auto task_id = TRY(start(url, game_id, metadata));
    return fmt::format("已开始下载并会自动入库（任务 {}）。", task_id);
}

}
