// The quick mod list of a game with 5,000 recorded mods: every record read
// from the sidecar database, the load order worked out, one entry built per
// record, sorted and slimmed for the list view. The reference is the sqlite3
// shell reading all 5,000 rows of the same database plus `ls` of the folder;
// the goal is a `ratio` of at most 1.5.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_ratio.h"
#include "library/mod_list.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kListedMods = 5'000;

model::SidecarModMetadata listed_record(int mod)
{
    model::SidecarModMetadata record;
    record.name = fmt::format("Mod number {}", mod);
    record.type = "目录模组";
    record.version = "1.0";
    record.description = std::string(400, 'd');
    record.source = fmt::format("/downloads/mod-{}.zip", mod);
    record.enabled = mod % 2 == 0;
    record.sequence = static_cast<std::uint32_t>(kListedMods - mod);
    record.size_bytes = 1'000 + static_cast<std::uint64_t>(mod);
    record.file_count = 12;
    record.kind = model::ModKind::Directory;
    record.image = "preview.png";
    record.image_files = {"preview.png", "shots/1.png"};
    return record;
}

Result<void> make_listed_mods(fs::path const& mods_dir)
{
    fs::create_directories(mods_dir);
    auto db = TRY(storage::open_sidecar_db(mods_dir));
    auto transaction = TRY(storage::SidecarWriteTransaction::begin(*db));
    for (int mod = 0; mod < kListedMods; ++mod) {
        auto key = fmt::format("Mod {:04}", mod);
        fs::create_directories(mods_dir / key);
        TRY(storage::upsert_sidecar(*db, key, listed_record(mod)));
    }
    return transaction.commit();
}

void BM_QuickModListAgainstSqliteShell(benchmark::State& state)
{
    // Beside the build, not in the often RAM-backed /tmp: the same volume as a store.
    fs::path const folder = fs::current_path() / "korvel-mod-list-bench";
    fs::remove_all(folder);
    fs::path const mods_dir = folder / "mods";
    if (auto made = make_listed_mods(mods_dir); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    AgainstTool run;
    run.reset = [] {};
    run.ours = [&]() -> Result<void> {
        auto records = TRY(storage::load_all_sidecars(mods_dir, "bench"));
        auto order = library::ordered_names_or_fallback(records, {});
        auto entries = library::list_sidecar_mod_entries(mods_dir, order, records);
        library::prepare_mod_list_for_view(entries);
        if (entries.size() != static_cast<std::size_t>(kListedMods))
            return fail("listed {} of {} mods", entries.size(), kListedMods);
        benchmark::DoNotOptimize(entries.data());
        return {};
    };
    run.tool_command = fmt::format("sqlite3 '{}' 'SELECT key, metadata_json FROM mod_sidecar' > /dev/null && ls '{}' > /dev/null",
        storage::sidecar_db_path(mods_dir).string(), mods_dir.string());
    run.tool_failure = "sqlite3 failed (is the sqlite3 shell installed?)";
    run.files = kListedMods;
    run.goal = 1.5;
    measure_against_tool(state, run);
    fs::remove_all(folder);
}

BENCHMARK(BM_QuickModListAgainstSqliteShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
}
