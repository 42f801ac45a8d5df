#pragma once

// The records the download engine reports to the page.

#include <cstdint>
#include <string>

#include "base/json/json.h"

namespace korvel::model {

// The payload of "mod-download-progress".
struct DownloadProgress {
    std::string taskId;
    std::uint64_t receivedBytes = 0;
    // 0 while no length is known.
    std::uint64_t totalBytes = 0;
    std::string stage;

    bool operator==(DownloadProgress const&) const = default;
};

json::RecordCodec<DownloadProgress> const& json_codec(json::Tag<DownloadProgress>);

}
