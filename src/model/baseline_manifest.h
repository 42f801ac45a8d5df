#pragma once

// `baseline.json`: what an established pure baseline of a game holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::model {

inline constexpr std::uint32_t kPureBaselineManifestVersion = 1;

struct PureBaselineManifestRule {
    std::string id;
    std::string relative_path;
    std::string mode;
    bool source_existed = false;
    std::optional<std::string> snapshot_dir;

    bool operator==(PureBaselineManifestRule const&) const = default;
};

struct PureBaselineManifest {
    std::uint32_t version = kPureBaselineManifestVersion;
    std::string game_id;
    std::string install_dir;
    std::uint64_t created_unix = 0;
    std::vector<PureBaselineManifestRule> rules;

    bool operator==(PureBaselineManifest const&) const = default;
};

// "snapshots/001" for the first rule; more digits once three are not enough.
std::string baseline_snapshot_dir(std::size_t position);

// Leading byte-order marks are passed over.
Result<PureBaselineManifest> read_pure_baseline_manifest(std::string_view text);
std::string write_pure_baseline_manifest(PureBaselineManifest const& manifest);

}
