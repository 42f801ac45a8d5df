// The analysis of a game's mods: 50 to 200 recorded, enabled folder mods of
// 1,000 files each, every pair of neighbours sharing half their files. The
// whole command runs (the look for unrecorded entries, each mod's file list
// and install plan, the conflict groups, conflicts.json written) against
// `find` listing the same files and `sort | uniq -d` over their paths
// relative to their mod (goal: a `ratio` of at most 1.25). The work is linear
// in the files, so `ns_per_file` should stay about the same from 50 to 200.

#include <filesystem>
#include <string>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "library/mod_analysis.h"
#include "model/game_records.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kAnalysedFilesPerMod = 1'000;

Result<void> make_analysed_mods(fs::path const& mods_dir, int mods)
{
    fs::create_directories(mods_dir);
    auto db = TRY(storage::open_sidecar_db(mods_dir));
    auto transaction = TRY(storage::SidecarWriteTransaction::begin(*db));
    for (int mod = 0; mod < mods; ++mod) {
        auto key = fmt::format("Mod {:03}", mod);
        for (int file = 0; file < kAnalysedFilesPerMod; ++file) {
            auto relative = file < kAnalysedFilesPerMod / 2 ? fmt::format("Data/shared{}/textures/file{}.dds", mod / 2, file)
                                                            : fmt::format("Data/mod{}/meshes/file{}.nif", mod, file);
            auto path = mods_dir / key / relative;
            fs::create_directories(path.parent_path());
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr)
                return fail("cannot write {}", path.string());
            std::fclose(out);
        }
        model::SidecarModMetadata record;
        record.name = key;
        record.enabled = true;
        record.sequence = static_cast<std::uint32_t>(mod + 1);
        TRY(storage::upsert_sidecar(*db, key, record));
    }
    return transaction.commit();
}

void BM_AnalyzeGameMods(benchmark::State& state)
{
    auto const mods = static_cast<int>(state.range(0));
    // Beside the build, not in the often RAM-backed /tmp: the same volume as a store.
    fs::path const folder = fs::current_path() / "korvel-analysis-bench";
    fs::remove_all(folder);
    library::ImportSetup setup;
    setup.context.roaming_app_data_dir = [folder]() -> Result<fs::path> { return folder / "roaming"; };
    setup.context.executable_dir = []() -> std::optional<fs::path> { return std::nullopt; };
    setup.context.env = [folder](std::string_view name) -> std::optional<std::string> {
        if (name == storage::kStorageDirEnv)
            return (folder / "store").string();
        return std::nullopt;
    };
    model::UserGame game;
    game.id = "bench";
    game.name = "Bench";
    game.install_dir = (folder / "game").string();
    game.mods_dir = (folder / "mods").string();
    fs::create_directories(folder / "game");
    if (auto made = make_analysed_mods(folder / "mods", mods); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    if (auto saved = storage::save_user_games(setup.context, {game}); !saved) {
        state.SkipWithError(saved.error().c_str());
        return;
    }
    AgainstTool run;
    run.reset = [] {};
    run.ours = [&]() -> Result<void> {
        auto analysis = TRY(library::analyze_game_mods(setup, game.id));
        if (analysis.conflicts.size() != static_cast<std::size_t>(mods / 2))
            return fail("{} conflicts where {} were expected", analysis.conflicts.size(), mods / 2);
        return {};
    };
    run.tool_command = fmt::format("find '{}' -mindepth 2 -type f -printf '%P\\n' | cut -d/ -f2- "
                                   "| LC_ALL=C sort | uniq -d > /dev/null",
        (folder / "mods").string());
    run.tool_failure = "find | sort | uniq -d failed";
    run.files = mods * kAnalysedFilesPerMod;
    run.goal = 1.25;
    measure_against_tool(state, run);
    state.counters["ns_per_file"] = state.counters["ours_ms"] * 1e6 / run.files;
    state.SetComplexityN(mods);
    fs::remove_all(folder);
}

BENCHMARK(BM_AnalyzeGameMods)
    ->UseManualTime()
    ->Iterations(3)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}
}
