// Recomputing a game's persisted conflicts from its records: 50 to 200
// deployed mods of 1,000 files each, every pair of neighbours sharing half
// their files. The whole recompute runs (records read from the database,
// conflicts worked out, conflicts.json written); the goal is linear work, so
// `ns_per_claim` should stay about the same from 50 to 200 mods.

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "deploy/persisted_conflicts.h"
#include "model/game_answers.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kClaimedFilesPerMod = 1'000;

model::SidecarModMetadata deployed_record(fs::path const& game, int mod)
{
    model::SidecarModMetadata record;
    record.enabled = true;
    record.last_enabled_unix = 1'700'000'000 + static_cast<std::uint64_t>(mod);
    for (int file = 0; file < kClaimedFilesPerMod; ++file) {
        auto relative = file < kClaimedFilesPerMod / 2 ? fmt::format("Data/shared{}/textures/file{}.dds", mod / 2, file)
                                                       : fmt::format("Data/mod{}/meshes/file{}.nif", mod, file);
        model::SidecarInstalledFile entry;
        entry.original_path = relative;
        entry.source_relative_path = relative;
        entry.target_path = (game / relative).string();
        entry.deployment_mode = "hard_link";
        record.installed_files.push_back(std::move(entry));
    }
    return record;
}

// A mods folder whose records say `mods` mods are deployed into `game`.
Result<void> make_claiming_mods(fs::path const& mods_dir, fs::path const& game, int mods)
{
    fs::create_directories(mods_dir);
    auto db = TRY(storage::open_sidecar_db(mods_dir));
    auto transaction = TRY(storage::SidecarWriteTransaction::begin(*db));
    for (int mod = 0; mod < mods; ++mod) {
        auto key = fmt::format("Mod {:03}", mod);
        fs::create_directories(mods_dir / key);
        TRY(storage::upsert_sidecar(*db, key, deployed_record(game, mod)));
    }
    return transaction.commit();
}

void BM_RecomputePersistedConflicts(benchmark::State& state)
{
    auto const mods = static_cast<int>(state.range(0));
    // Beside the build, not in the often RAM-backed /tmp: the same volume as a store.
    fs::path const folder = fs::current_path() / "korvel-conflicts-bench";
    fs::remove_all(folder);
    model::GameView game;
    game.id = "bench";
    game.install_dir = (folder / "game").string();
    game.mods_dir = (folder / "mods").string();
    if (auto made = make_claiming_mods(folder / "mods", folder / "game", mods); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    storage::StorageContext context;
    for (auto _ : state) {
        if (auto done = deploy::recompute_persisted_conflicts(context, game); !done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
    auto const claims = static_cast<double>(mods) * kClaimedFilesPerMod;
    state.counters["claims"] = claims;
    state.counters["ns_per_claim"] = benchmark::Counter(
        claims * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(mods);
    fs::remove_all(folder);
}

BENCHMARK(BM_RecomputePersistedConflicts)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}
}
