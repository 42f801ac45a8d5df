// Placing a mod of 10,000 files into a game folder as an enable does (walk
// the mod, make the target folders, place every file, sync once at the end)
// against coreutils doing the same tree: `cp -al` for hard links (goal: ratio
// at most 1.25) and `cp -r` for copies (goal: at most 1.05, printed beside it).
// The `ratio` counter is our time divided by cp's in the same run. An enable
// makes its copies durable before their record says they are placed, so the
// copy is held against `cp -r` followed by a sync of its file system, the
// same work; without it the writeback of 80 MB that only our side waits for
// would be most of the difference. The files go as an enable's do: through
// the run's rooted layer below the game folder, on the threads the enable
// takes for them (`threads` says how many).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include <fmt/format.h>

#include "base/file_tree.h"
#include "deploy/placement.h"
#include "deploy/rooted_files.h"
#include "platform/file_layer.h"
#include "platform/folders.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kPlacedFiles = 10'000;
constexpr int kPlacedFolders = 100;
constexpr std::size_t kFileBytes = 8192;

void write_mod(fs::path const& mod)
{
    std::string const bytes(kFileBytes, 'm');
    for (int i = 0; i < kPlacedFiles; ++i) {
        auto file = mod / fmt::format("Data/part{}/sub{}/file{}.dds", i % kPlacedFolders, i % 7, i);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
}

struct Plan {
    std::vector<fs::path> dirs;
    std::vector<std::pair<fs::path, fs::path>> files;
};

// The walk an enable's plan makes.
Result<void> walk(fs::path const& from, fs::path const& to, Plan& plan)
{
    return platform::walk_tree(from, [&](fs::directory_entry const& entry, fs::file_status status) -> Result<void> {
        auto target = to / entry.path().lexically_relative(from);
        if (fs::is_directory(status))
            plan.dirs.push_back(std::move(target));
        else if (fs::is_regular_file(status))
            plan.files.emplace_back(entry.path(), std::move(target));
        return {};
    });
}

Result<void> place_tree(deploy::InstallMode mode, fs::path const& mod, fs::path const& game)
{
    auto& posix = platform::posix_file_layer();
    Plan plan;
    plan.dirs.push_back(game);
    TRY(walk(mod, game, plan));
    // As an enable: the folders are made unsynced (its journal, written
    // first, names them), the placed files are synced once at the end.
    for (auto const& dir : plan.dirs)
        TRY(make_dirs(posix, dir));
    deploy::SyncBatch sync;
    deploy::RootedFiles files(posix, {game.string()});
    TRY(deploy::place_on_threads(
        files, sync, plan.files.size(), deploy::placement_threads(plan.files.size()),
        [&] { return files.sibling(); },
        [&](std::size_t index, FileLayer& layer, deploy::SyncBatch& batch) -> Result<void> {
            auto const& [source, target] = plan.files[index];
            TRY(deploy::place_deploy_file(layer, mode, source, target, batch));
            return {};
        }));
    return sync.flush(files);
}

void run_against_cp(benchmark::State& state, deploy::InstallMode mode, std::string_view cp_flags, bool durable,
    double goal)
{
    // Beside the build, not in the often RAM-backed /tmp: the same volume as a store.
    fs::path folder = fs::current_path() / "korvel-placement-bench";
    fs::remove_all(folder);
    auto mod = folder / "mod";
    write_mod(mod);
    auto ours = folder / "ours";
    auto reference = folder / "cp";
    measure_against_tool(state,
        {[&] {
             fs::remove_all(ours);
             fs::remove_all(reference);
         },
            [&] { return place_tree(mode, mod, ours); },
            fmt::format("cp {} '{}' '{}'{}", cp_flags, mod.string(), reference.string(),
                durable ? fmt::format(" && sync -f '{}'", reference.string()) : std::string()),
            "cp failed", kPlacedFiles, {}, goal});
    state.counters["threads"] = static_cast<double>(deploy::placement_threads(kPlacedFiles));
    fs::remove_all(folder);
}

void BM_PlaceTreeByHardLink(benchmark::State& state)
{
    run_against_cp(state, deploy::InstallMode::HardLink, "-al", false, 0);
}

void BM_PlaceTreeByCopy(benchmark::State& state)
{
    run_against_cp(state, deploy::InstallMode::Copy, "-r", true, 1.05);
}

BENCHMARK(BM_PlaceTreeByHardLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PlaceTreeByCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}
}
