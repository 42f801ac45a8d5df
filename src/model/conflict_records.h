#pragma once

// Mods that deploy a file to the same place: the persisted `conflicts.json` of
// a game and the conflict answers of the mod analysis.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/sidecar_records.h"

namespace korvel::model {

struct PersistedConflictRecord {
    std::optional<std::string> relative_path;
    // Older files carry these; they are read and never set again.
    std::optional<std::string> path;
    std::optional<std::string> file;
    std::vector<std::string> owners;
    std::vector<std::string> enabled_owners;

    bool operator==(PersistedConflictRecord const&) const = default;
};

struct PersistedConflictsFile {
    std::vector<PersistedConflictRecord> conflicts;

    bool operator==(PersistedConflictsFile const&) const = default;
};

struct ModConflict {
    std::optional<std::string> relative_path;
    std::vector<std::string> owners;
    std::vector<std::string> enabled_owners;

    bool operator==(ModConflict const&) const = default;
};

struct ModAnalysisEntry {
    std::string file_name;
    bool enabled = false;
    ModKind kind = ModKind::File;
    std::uint64_t file_count = 0;
    std::vector<std::string> relative_files;

    bool operator==(ModAnalysisEntry const&) const = default;
};

struct GameModsAnalysis {
    std::string game_id;
    std::optional<std::string> mods_dir;
    std::vector<std::string> load_order;
    std::vector<ModAnalysisEntry> entries;
    std::vector<ModConflict> conflicts;

    bool operator==(GameModsAnalysis const&) const = default;
};

// Leading byte-order marks are passed over.
Result<PersistedConflictsFile> read_persisted_conflicts_file(std::string_view text);
std::string write_persisted_conflicts_file(PersistedConflictsFile const& file);

PersistedConflictsFile persisted_conflicts_from(std::vector<ModConflict> const& conflicts);
std::vector<ModConflict> conflicts_from_persisted(PersistedConflictsFile const& file);

// Compact answers; a conflict without a relative path leaves the key out.

}
