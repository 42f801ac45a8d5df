#pragma once

// The downloads' service through which the library and the assistant start a
// download that imports its file into a game once it completes. The service
// answers the task id at once, or an error text when the download cannot be
// started; how the download then ends it reports by events of its own.

#include <string>

#include "base/result.h"
#include "model/command_inputs.h"

namespace korvel::library {

class BackgroundDownloads {
public:
    virtual ~BackgroundDownloads() = default;
    virtual Result<std::string> start_background_download(
        std::string const& url, std::string const& game_id, model::WebModMetadataInput const& metadata)
        = 0;
};

}
