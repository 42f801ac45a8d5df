#pragma once

// What a folder, file or archive holds, asked before it is imported: kind
// and size, images and texts, a preview, guessed metadata, the game's rules
// that match and whether they split it. Only reads the source; a non-ZIP
// archive is extracted into a work folder of its own, removed before the
// answer. Answers stay in a small process-wide cache for 60 seconds.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "archive/extract.h"
#include "base/clock.h"
#include "base/result.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::import {

using model::ImportSourceInspection;

class InspectionCache {
public:
    static constexpr std::chrono::seconds kLifetime {60};
    static constexpr std::size_t kCapacity = 32;

    explicit InspectionCache(Clock const& clock)
        : m_clock(clock)
    {
    }

    std::optional<ImportSourceInspection> lookup(std::string const& key);
    void store(std::string const& key, ImportSourceInspection const& result);
    std::size_t size();

private:
    struct Entry {
        Clock::SteadyTime stored_at;
        ImportSourceInspection result;
    };

    Clock const& m_clock;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    // A failure while the lock was held may have left the map half-changed:
    // from then on the cache is passed by, and inspections still answer.
    bool m_bypassed = false;
};

// The one cache of the process, on the real clock.
InspectionCache& process_inspection_cache();

struct InspectionSetup {
    storage::StorageContext const* context = nullptr;
    InspectionCache* cache = nullptr;
    archive::ExtractLimits limits;
};

// "<canonical path>::<mtime ns>::<size>::<sha256 of the rules' compact JSON>".
std::string inspection_cache_key(std::filesystem::path const& path, model::ImportInstallRules const& rules);

// Without a game the default (empty) rules apply.
Result<ImportSourceInspection> inspect_import_source(
    InspectionSetup const& setup, std::string const& source_path, std::optional<std::string> const& game_id);

// With a game of the workspace that has an install folder, the answer names
// where each file would go once the mod is enabled.
Result<ImportSourceInspection> inspect_import_source_impl(InspectionSetup const& setup,
    std::filesystem::path const& path, std::string const& source_path, model::ImportInstallRules const& rules,
    model::GameView const* game = nullptr);

}
