#pragma once

// How the assistant starts a download that imports its file into a game once
// it completes: through the downloads' background service, which answers the
// task id at once, or an error text when the download cannot be started; how
// the download then ends the service reports by events of its own. The
// command layer hands the service's start in; a test records the requests.

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "downloads/download_import.h"
#include "model/command_inputs.h"

namespace korvel::ai {

using StartBackgroundDownload = std::function<Result<std::string>(
    std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata)>;

// The start of the given service, which outlives every call.
StartBackgroundDownload background_download_starter(downloads::BackgroundDownloadService& service);

// "已开始下载并会自动入库（任务 {}）。"; without a service
// "该功能尚未构建：start_background_download".
Result<std::string> start_download_with_auto_import(StartBackgroundDownload const& start, std::string const& url,
    std::string const& game_id, std::optional<std::string> const& display_name);

}
