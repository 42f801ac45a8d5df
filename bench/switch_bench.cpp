// Switching one mod on in a game of 5,000 recorded mods, against the same
// switch in a game of 10: the batch, its deployment into the game folder and
// the conflict recompute, as `batch_update_mods` runs them. A switch should
// cost what the switched mod costs, whatever the size of the library; the
// goal is a `ratio` of at most 1.5. Each iteration first switches the mod off
// again in both games (untimed).

#include <filesystem>
#include <string>

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_ratio.h"
#include "bench_store.h"
#include "library/locked_commands.h"
#include "library/mod_batch.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

// One game with `mods` recorded mods of one file each, in a store of its own.
class SwitchStore {
public:
    explicit SwitchStore(int mods)
        : m_machine(platform::linux_machine())
    {
        char folder_template[] = "/var/tmp/korvel-switch-bench-XXXXXX";
        m_folder = mkdtemp(folder_template);
        m_context = store_context_in(m_machine, m_folder);
        m_made = fill(mods);
    }
    ~SwitchStore() { fs::remove_all(m_folder); }
    SwitchStore(SwitchStore const&) = delete;
    SwitchStore& operator=(SwitchStore const&) = delete;

    Result<void> made() const { return m_made; }

    Result<void> switch_mod(library::ModBatchAction action) const
    {
        library::ModBatchContext batch {m_context, library::ParadoxPassContext::from(m_machine), library::list_mod_entries};
        auto done = library::batch_update_mods("g", {kSwitched}, 1, action, library::mod_batch_run(batch, "g"),
            library::conflict_recompute(m_context));
        if (!done)
            return fail_text(done.error());
        return {};
    }

    static constexpr char const* kSwitched = "Mod 0005";

private:
    Result<void> fill(int mods)
    {
        auto game_dir = m_folder / "game";
        auto mods_dir = m_folder / "mods";
        fs::create_directories(game_dir);
        fs::create_directories(mods_dir);
        {
            std::FILE* run = std::fopen((game_dir / "run.sh").c_str(), "w");
            if (run == nullptr)
                return fail_text("cannot write the game's executable");
            std::fputs("#!/bin/sh\n", run);
            std::fclose(run);
            fs::permissions(game_dir / "run.sh", fs::perms::owner_all);
        }
        model::UserGame game;
        game.id = "g";
        game.name = "Game";
        game.install_dir = game_dir.string();
        game.mods_dir = mods_dir.string();
        game.executable_hint = "run.sh";
        TRY(storage::save_user_games(m_context, {game}));
        auto db = TRY(storage::open_sidecar_db(mods_dir));
        auto transaction = TRY(storage::SidecarWriteTransaction::begin(*db));
        for (int mod = 0; mod < mods; ++mod) {
            auto key = fmt::format("Mod {:04}", mod);
            fs::create_directories(mods_dir / key / "Data");
            std::FILE* file = std::fopen((mods_dir / key / "Data" / (key + ".esp")).c_str(), "w");
            if (file == nullptr)
                return fail_text("cannot write a mod file");
            std::fputs("mod", file);
            std::fclose(file);
            model::SidecarModMetadata record;
            record.name = key;
            record.enabled = false;
            record.sequence = static_cast<std::uint32_t>(mod + 1);
            record.file_count = 1;
            record.size_bytes = 3;
            TRY(storage::upsert_sidecar(*db, key, record));
        }
        return transaction.commit();
    }

    platform::Machine m_machine;
    fs::path m_folder;
    storage::StorageContext m_context;
    Result<void> m_made;
};

void BM_OneSwitchAt5000AgainstAt10(benchmark::State& state)
{
    SwitchStore large(5'000);
    SwitchStore small(10);
    for (auto const* store : {&large, &small}) {
        if (auto made = store->made(); !made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
    }
    AgainstTool run;
    run.reset = [&] {
        (void)large.switch_mod(library::ModBatchAction::Disable);
        (void)small.switch_mod(library::ModBatchAction::Disable);
    };
    run.ours = [&] { return large.switch_mod(library::ModBatchAction::Enable); };
    run.reference = [&] { return small.switch_mod(library::ModBatchAction::Enable); };
    run.files = 5'000;
    run.goal = 1.5;
    measure_against_tool(state, run);
}

BENCHMARK(BM_OneSwitchAt5000AgainstAt10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
}
