#pragma once

// The downloads' one background service, for the roads outside the page's
// commands (the assistant's download tools): it starts download-and-import
// tasks on the runtime and answers their ids at once.

#include <memory>

#include "base/async_runtime.h"
#include "base/command_port.h"
#include "downloads/download_import.h"
#include "platform/machine.h"

namespace korvel::commands {

std::unique_ptr<downloads::BackgroundDownloadService> make_background_downloads(
    AsyncRuntime& runtime, platform::Machine const& machine, EventSink& events);

}
