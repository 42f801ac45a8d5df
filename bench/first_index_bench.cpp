// A game of 5,000 mod folders of one small file each, through the mod list
// commands: the first quick list, which records every folder (against `find`
// over the folder plus one sqlite3 transaction inserting 5,000 rows; goal: a
// `ratio` of at most 1.5), and the deep list of the recorded folders (against
// `find -printf '%s'` over the folder; goal: at most 2). For the first list
// every tenth folder also holds a picture, which the index records by name
// and size (`find` walks past the same files).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_ratio.h"
#include "library/game_mods.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/storage_root.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

// Both sides take their size from this count: the folders made on disk, the length a list must
// have, and the rows the sqlite3 command inserts. Changing it here keeps them equal.
constexpr int kIndexedMods = 5'000;

// The picture beside a mod's file in every `pictures_every`-th folder.
constexpr std::string_view kPictureBytes {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16};

// Owns a temporary game on disk for one benchmark. Construction fills it and the destructor
// deletes the tree, so a copy would leave two objects removing the same folder. Callers check
// `made()` before they list anything.
class FolderStore {
public:
    explicit FolderStore(int pictures_every = 0)
        : m_machine(platform::linux_machine())
        , m_pictures_every(pictures_every)
    {
        char folder_template[] = "/var/tmp/korvel-index-bench-XXXXXX";
        // `mkdtemp` replaces the X's inside the array itself, which is why the template is a
        // writable local array and not a pointer to a literal.
        m_folder = mkdtemp(folder_template);
        auto root = m_folder / "root";
        m_setup.context = storage::StorageContext::from(m_machine);
        m_setup.context.roaming_app_data_dir = [folder = m_folder]() -> Result<fs::path> { return folder / "roaming"; };
        m_setup.context.executable_dir = [] { return std::optional<fs::path>(); };
        // Only the storage variable gets an answer, and every other name reads as unset, so
        // settings in the caller's shell don't come in through this lookup.
        m_setup.context.env = [root](std::string_view name) -> std::optional<std::string> {
            if (name == storage::kStorageDirEnv)
                return root.string();
            return std::nullopt;
        };
        m_setup.operation = "get_game_mods";
        // Runs last because `fill()` needs both the folder and the finished storage context. A
        // constructor can't return a `Result`, so the outcome is kept for `made()`.
        m_made = fill();
    }
    ~FolderStore() { fs::remove_all(m_folder); }
    FolderStore(FolderStore const&) = delete;
    FolderStore& operator=(FolderStore const&) = delete;

    Result<void> made() const { return m_made; }
    fs::path mods() const { return m_folder / "mods"; }
    fs::path folder() const { return m_folder; }

    Result<void> list(library::ModListDepth depth) const
    {
        auto listed = TRY(library::get_game_mods(m_setup, "g", depth));
        // A list that comes up short is an error, so a run that skipped folders can't pass as a
        // fast one.
        if (listed.size() != static_cast<std::size_t>(kIndexedMods))
            return fail("listed {} of {} mods", listed.size(), kIndexedMods);
        return {};
    }

    // Every folder new again: the records are gone.
    void forget_records() const
    {
        // SQLite keeps its write-ahead log and shared-memory index beside the database, so all
        // three go together. `fs::remove` merely returns false for one that isn't there.
        for (auto const* suffix : {"", "-wal", "-shm"})
            fs::remove(storage::sidecar_db_path(mods()).string() + suffix);
    }

private:
    Result<void> fill()
    {
        fs::create_directories(mods());
        model::UserGame game;
        game.id = "g";
        game.name = "Game";
        game.mods_dir = mods().string();
        TRY(storage::save_user_games(m_setup.context, {game}));
        for (int mod = 0; mod < kIndexedMods; ++mod) {
            // Mod 7 becomes `Mod 0007/Data/mod-7.esp`: only the folder name is padded.
            auto folder = mods() / fmt::format("Mod {:04}", mod) / "Data";
            fs::create_directories(folder);
            std::FILE* file = std::fopen((folder / fmt::format("mod-{}.esp", mod)).c_str(), "w");
            if (file == nullptr)
                return fail_text("cannot write a mod file");
            std::fputs("mod", file);
            std::fclose(file);
            // The first test also guards the modulo against zero, the default that means no
            // pictures. With 10, mods 0, 10, up to 4990 get one, 500 in all.
            if (m_pictures_every > 0 && mod % m_pictures_every == 0) {
                // `folder` is the `Data` directory, so its parent puts the picture at the top of
                // the mod.
                std::FILE* picture = std::fopen((folder.parent_path() / "preview.png").c_str(), "wb");
                if (picture == nullptr)
                    return fail_text("cannot write a picture");
                std::fwrite(kPictureBytes.data(), 1, kPictureBytes.size(), picture);
                std::fclose(picture);
            }
        }
        return {};
    }

    platform::Machine m_machine;
    int m_pictures_every = 0;
    fs::path m_folder;
    library::ImportSetup m_setup;
    Result<void> m_made;
};

void BM_FirstIndexAgainstFindAndOneTransaction(benchmark::State& state)
{
    FolderStore store(10);
    if (auto made = store.made(); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto const reference_db = store.folder() / "reference.db";
    AgainstTool run;
    // The reference database has to go as well: `CREATE TABLE t` would fail on one left from an
    // earlier run.
    run.reset = [&] {
        store.forget_records();
        fs::remove(reference_db);
    };
    run.ours = [&] { return store.list(library::ModListDepth::Quick); };
    // The recursive query counts from 1 and stops once x reaches the limit, giving 5,000 rows,
    // each with a value of 300 x's.
    run.tool_command = fmt::format("find '{}' > /dev/null && sqlite3 '{}' \"BEGIN; CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT); "
                                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {}) "
                                   "INSERT INTO t SELECT 'Mod ' || x, printf('%.300c', 'x') FROM c; COMMIT;\"",
        store.mods().string(), reference_db.string(), kIndexedMods);
    run.tool_failure = "find or sqlite3 failed (is the sqlite3 shell installed?)";
    run.files = kIndexedMods;
    run.goal = 1.5;
    measure_against_tool(state, run);
}

void BM_DeepListAgainstFindPrintf(benchmark::State& state)
{
    FolderStore store;
    if (auto made = store.made(); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    // Records every folder before the measurement, so the deep list starts from recorded mods.
    if (auto indexed = store.list(library::ModListDepth::Quick); !indexed) {
        state.SkipWithError(indexed.error().c_str());
        return;
    }
    AgainstTool run;
    // Nothing is cleared between iterations, since the deep list needs those records to stay.
    run.reset = [] {};
    run.ours = [&] { return store.list(library::ModListDepth::Deep); };
    // The doubled backslash leaves `\n` for `find` to expand itself, one size per line.
    run.tool_command = fmt::format("find '{}' -printf '%s\\n' > /dev/null", store.mods().string());
    run.tool_failure = "find failed";
    run.files = kIndexedMods;
    run.goal = 2;
    measure_against_tool(state, run);
}

BENCHMARK(BM_FirstIndexAgainstFindAndOneTransaction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeepListAgainstFindPrintf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}
}
