// Importing a 1 GiB ZIP of 5,000 files as one mod (extraction, the three
// record passes with their scans and statistics) against bsdtar unpacking the
// same archive into the same volume: the `ratio` counter is our import divided
// by bsdtar's (goal: at most 0.6, the extraction running on every core), so the
// records must not dominate.

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_ratio.h"
#include "bench_zip.h"
#include "library/mod_import.h"
#include "platform/machine.h"
#include "storage/game_registry.h"
#include "storage/write_locks.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

void BM_ImportArchive(benchmark::State& state)
{
    auto prepared = prepare_bench_archive(state, "korvel-import-bench");
    if (!prepared)
        return;
    fs::path const folder = *prepared;
    auto archive = folder / "pack.zip";
    library::ImportSetup setup;
    setup.operation = "import_mod";
    setup.context = storage::StorageContext::from(platform::linux_machine());
    setup.context.roaming_app_data_dir = [folder]() -> Result<fs::path> { return folder / "roaming"; };
    setup.context.env = [folder](std::string_view name) -> std::optional<std::string> {
        if (name == storage::kStorageDirEnv)
            return (folder / "store").string();
        return std::nullopt;
    };
    model::UserGame game;
    game.id = "bench";
    game.name = "Bench";
    game.mods_dir = (folder / "mods").string();
    if (auto saved = storage::save_user_games(setup.context, {game}); !saved) {
        state.SkipWithError(saved.error().c_str());
        return;
    }
    auto reference = folder / "bsdtar";
    measure_against_tool(state,
        {[&] {
             fs::remove_all(folder / "mods");
             fs::remove_all(reference);
             fs::create_directories(reference);
         },
            [&]() -> Result<void> {
                TRY(storage::with_game_write_lock("bench", "import_mod",
                    [&] { return library::import_mod(setup, "bench", archive.string(), std::nullopt); }));
                return {};
            },
            fmt::format("bsdtar -xf '{}' -C '{}'", archive.string(), reference.string()),
            "bsdtar failed (install libarchive-tools)", kFiles, {}, 0.6});
    fs::remove_all(folder);
}

BENCHMARK(BM_ImportArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
}
