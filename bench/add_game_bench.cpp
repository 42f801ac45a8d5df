// Adding one game to a library of 1,000, against the least that any change of
// the registry costs: reading `user_games.json` and writing it back once. The
// store is what 1,000 adds leave behind (the registry, one per-game record in
// `configs` and one managed mods folder per game); after each add it is put
// back, so every iteration adds the 1,001st game. The `ratio` counter is the
// median add over the median read and write (goal: at most 2): both wait on
// the disk's flushes, and one slow flush on a shared machine moves a median
// less than a mean.
//
// The per-game records are dated an hour back and the set-up then waits a few
// seconds: in real use they are old, and a load takes a record whose times
// (modification or status change, which no one can set back) lie within the
// last moments as possibly still changing, and reads it anew.
//
// One add, put back, comes before the timed ones: the program has read its
// registry (the games screen) before anyone adds a game, so the per-game
// records are already parsed and only looked at. The first load of a process
// reads all 1,000 of them, which the reference never does.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "bench_ratio.h"
#include "bench_store.h"
#include "games/managed_mods.h"
#include "games/user_games.h"
#include "library/game_view.h"
#include "model/game_records.h"
#include "storage/game_registry.h"
#include "storage/storage_root.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kGames = 1000;

class Store {
public:
    Store()
    {
        char folder_template[] = "/tmp/korvel-add-bench-XXXXXX";
        m_folder = mkdtemp(folder_template);
        m_context = store_context_in(platform::linux_machine(), m_folder);
    }
    ~Store() { fs::remove_all(m_folder); }
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;

    // What adding `count` games through the program leaves behind.
    bool fill(int count)
    {
        auto mods = storage::storage_mods_dir(m_context);
        if (!mods)
            return false;
        std::vector<model::UserGame> games;
        for (int i = 0; i < count; ++i) {
            model::UserGame game;
            game.name = fmt::format("游戏 Bar Quest {}", i);
            game.id = fmt::format("bar-quest-{}", i);
            game.mod_storage_key = game.id;
            game.executable_hint = "BarQuest.exe";
            game.description = "A game with a long enough description to look like one a user wrote.";
            game.install_dir = fmt::format("/home/player/.steam/steam/steamapps/common/Bar Quest {}", i);
            game.mods_dir = (*mods / game.name).string();
            fs::create_directories(*game.mods_dir);
            if (!games::save_legacy_game_config(m_context, game))
                return false;
            games.push_back(std::move(game));
        }
        if (!storage::save_user_games(m_context, games))
            return false;
        if (!age_configs())
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        m_registry = *storage::app_data_dir(m_context) / storage::kUserGamesFile;
        auto text = read_file(m_registry);
        if (!text)
            return false;
        m_registry_text = *text;
        return true;
    }

    Result<model::GameView> add(int serial) const
    {
        model::AddUserGameInput input;
        input.name = fmt::format("Added Game {}", serial);
        input.mod_storage_key = fmt::format("added-game-{}", serial);
        input.install_dir = "/home/player/Games/Added";
        return games::add_user_game(
            m_context, input, [this](model::UserGame const& game) { return library::build_game_view(m_context, game); });
    }

    // The reference: one strict read of the registry and one atomic write.
    bool read_and_write() const
    {
        auto text = read_file(m_registry);
        if (!text)
            return false;
        auto file = model::read_user_games_file(*text);
        return file && write_file_atomic(m_registry, model::write_user_games_file(*file));
    }

    // Takes the added game's traces away again, outside the timed part.
    void restore(int serial) const
    {
        (void)write_file_atomic(m_registry, m_registry_text);
        std::error_code error;
        fs::remove(m_registry.parent_path() / "configs" / fmt::format("added-game-{}.json", serial), error);
        fs::remove(m_folder / "root" / "mods" / fmt::format("Added Game {}", serial), error);
    }

private:
    bool age_configs() const
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        timespec const times[2] = {{now.tv_sec - 3600, 0}, {now.tv_sec - 3600, 0}};
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(*storage::app_data_dir(m_context) / "configs", error)) {
            if (::utimensat(AT_FDCWD, entry.path().c_str(), times, 0) != 0)
                return false;
        }
        return !error;
    }

    fs::path m_folder;
    fs::path m_registry;
    std::string m_registry_text;
    storage::StorageContext m_context;
};

using Seconds = std::chrono::duration<double>;

void BM_AddUserGame(benchmark::State& state)
{
    Store store;
    if (!store.fill(kGames)) {
        state.SkipWithError("store set-up failed");
        return;
    }
    int serial = 0;
    if (auto warm = store.add(serial); !warm) {
        state.SkipWithError(warm.error().c_str());
        return;
    }
    store.restore(serial++);
    std::vector<double> ours_times;
    std::vector<double> reference_times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto added = store.add(serial);
        auto middle = std::chrono::steady_clock::now();
        bool reference = store.read_and_write();
        auto end = std::chrono::steady_clock::now();
        if (!added)
            state.SkipWithError(added.error().c_str());
        if (!reference)
            state.SkipWithError("reference read and write failed");
        double ours_seconds = Seconds(middle - start).count();
        ours_times.push_back(ours_seconds);
        reference_times.push_back(Seconds(end - middle).count());
        state.SetIterationTime(ours_seconds);
        state.PauseTiming();
        store.restore(serial++);
        state.ResumeTiming();
    }
    auto const ours = median(ours_times);
    auto const reference = median(reference_times);
    state.counters["games"] = kGames;
    state.counters["ours_ms"] = ours * 1000;
    state.counters["reference_ms"] = reference * 1000;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
    state.counters["goal"] = 2;
}

BENCHMARK(BM_AddUserGame)->UseManualTime()->Unit(benchmark::kMillisecond);

}
}
