#pragma once

// `mod-install-modes.json` (how each mod is deployed) and the read-only
// update-check file `misc/Update.json` with its summary for the game view.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace korvel::model {

// Keyed by "<game id>|<mod file name>"; values "copy" or "hard_link". Ordered so
// that the file lists its members sorted.
struct ModInstallModeFile {
    std::map<std::string, std::string> mods;

    bool operator==(ModInstallModeFile const&) const = default;
};

struct SidecarUpdateFile {
    bool has_detected = false;
    std::uint32_t checked_count = 0;
    std::uint32_t total_count = 0;
    std::optional<std::string> detection_completed_time;
    // The elements are never interpreted, only counted.
    std::vector<nlohmann::json> update_results;

    bool operator==(SidecarUpdateFile const&) const = default;
};

struct UpdateDetectionSummary {
    bool has_detected = false;
    std::uint32_t checked_count = 0;
    std::uint32_t total_count = 0;
    std::uint32_t updates_count = 0;
    std::optional<std::string> detection_completed_time;

    bool operator==(UpdateDetectionSummary const&) const = default;
};

// Leading byte-order marks are passed over in `mod-install-modes.json` but not
// in `Update.json`, where one makes the read fail.
Result<ModInstallModeFile> read_mod_install_mode_file(std::string_view text);
std::string write_mod_install_mode_file(ModInstallModeFile const& file);

Result<SidecarUpdateFile> read_sidecar_update_file(std::string_view text);
UpdateDetectionSummary update_detection_summary(SidecarUpdateFile const& file);

}
