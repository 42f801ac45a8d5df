#pragma once

// The answers and events of the desktop shell's commands: the offered update,
// its download progress and the startup check report. Only ever written,
// compact, every key present.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/game_answers.h"

namespace korvel::model {

struct UpdateInfo {
    std::string version;
    std::string url;
    std::string notes;
    std::optional<std::string> pubDate;
    std::optional<std::uint64_t> fileSize;
};

struct UpdateDownloadProgress {
    std::uint64_t downloadedBytes = 0;
    std::optional<std::uint64_t> totalBytes;
};

struct StartupCheckReport {
    std::uint64_t checkedAtUnix = 0;
    RuntimeDiagnostics runtimeDiagnostics;
    std::vector<GameSetupCheck> gameChecks;
    std::vector<std::string> issues;

    bool operator==(StartupCheckReport const&) const = default;
};

}
