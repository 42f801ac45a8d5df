// Reading and writing a game registry of 1,000 games, the largest JSON file
// the program rewrites whole on every change. Each benchmark times our code
// and, in the same iteration, the plain nlohmann reference doing the same job;
// the `ratio` counter is ours divided by the reference.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "base/json/json.h"

namespace korvel::bench {
namespace {

// The registry's shape: sixteen fields per game, most of them texts or paths.
struct Game {
    // Only id and name are required by the codec below. A field left at its default stays an empty
    // text, a zero or an absent optional.
    std::string id;
    std::string name;
    std::string launcher_hint;
    std::uint32_t launch_level = 0;
    std::optional<std::string> mod_storage_key;
    // make_registry never sets this, so every generated game carries the default text.
    std::string mod_management_mode = "qv_legacy";
    std::string executable_hint;
    // make_registry leaves this one, default_save_path and cover_image_path unset, so the measured
    // data also holds absent optionals.
    std::optional<std::string> default_mod_path;
    std::optional<std::string> default_save_path;
    std::string description;
    std::string notes;
    std::optional<std::string> install_dir;
    std::optional<std::string> mods_dir;
    std::optional<std::string> saves_dir;
    std::optional<std::string> cover_image_path;
    std::vector<std::string> mod_order;
};

// Wraps the list so that the JSON text is one object with a `games` array, not a bare array.
struct Registry {
    std::vector<Game> games;
};

// The tag argument carries no data; its type picks the codec. The codec is a function-local
// static, built on the first call, so a benchmark that has already read or written once no longer
// pays for building it.
json::RecordCodec<Game> const& json_codec(json::Tag<Game>)
{
    static json::RecordCodec<Game> const codec {"Game", {
                                                            json::field("id", &Game::id).required(),
                                                            json::field("name", &Game::name).required(),
                                                            json::field("launcherHint", &Game::launcher_hint),
                                                            json::field("launchLevel", &Game::launch_level),
                                                            json::field("modStorageKey", &Game::mod_storage_key),
                                                            json::field("modManagementMode", &Game::mod_management_mode),
                                                            json::field("executableHint", &Game::executable_hint),
                                                            json::field("defaultModPath", &Game::default_mod_path),
                                                            json::field("defaultSavePath", &Game::default_save_path),
                                                            json::field("description", &Game::description),
                                                            json::field("notes", &Game::notes),
                                                            json::field("installDir", &Game::install_dir),
                                                            json::field("modsDir", &Game::mods_dir),
                                                            json::field("savesDir", &Game::saves_dir),
                                                            json::field("coverImagePath", &Game::cover_image_path),
                                                            json::field("modOrder", &Game::mod_order),
                                                        }};
    return codec;
}

json::RecordCodec<Registry> const& json_codec(json::Tag<Registry>)
{
    static json::RecordCodec<Registry> const codec {"Registry", {
                                                                    json::field("games", &Registry::games),
                                                                }};
    return codec;
}

// The content depends only on `count`, so the benchmarks that ask for 1,000 games all work on
// equal data. A count of zero gives an empty list.
Registry make_registry(int count)
{
    Registry registry;
    for (int i = 0; i < count; ++i) {
        Game game;
        // The base keeps every id the same length and distinct: game 5 becomes
        // `user-game-1700000000005`.
        game.id = "user-game-" + std::to_string(1'700'000'000'000 + i);
        // The name starts with non-ASCII text, so reader and writer also meet multi-byte UTF-8.
        game.name = "游戏 Bar Quest " + std::to_string(i);
        // Odd games get a text and even ones an empty string; with the level below, game 5 has
        // `steam` and level 2, game 6 an empty hint and level 0.
        game.launcher_hint = i % 2 ? "steam" : "";
        game.launch_level = static_cast<std::uint32_t>(i % 3);
        game.mod_storage_key = "bar-quest-" + std::to_string(i);
        game.executable_hint = "BarQuest.exe";
        game.description = "A game with a long enough description to look like one a user wrote.";
        game.install_dir = "/home/player/.steam/steam/steamapps/common/Bar Quest " + std::to_string(i);
        game.mods_dir = "/home/player/Korvel/Storage/mods/Bar Quest " + std::to_string(i);
        // One game in four has a saves folder: 250 of 1,000, the others leave the optional absent.
        if (i % 4 == 0)
            game.saves_dir = "/home/player/Documents/My Games/Bar Quest/Saves";
        // Eight entries per game make 8,000 short strings for 1,000 games, so array handling
        // weighs in the result too.
        for (int m = 0; m < 8; ++m)
            game.mod_order.push_back("Mod number " + std::to_string(m) + " v1.2.zip");
        registry.games.push_back(std::move(game));
    }
    return registry;
}

using Seconds = std::chrono::duration<double>;

// Runs `ours` as the measured work and `reference` beside it in every iteration.
template <typename Ours, typename Reference>
void compare(benchmark::State& state, Ours&& ours, Reference&& reference)
{
    double ours_total = 0;
    double reference_total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ours();
        // One clock reading ends our span and starts the reference's. Locals of each callable are
        // destroyed inside its span, so freeing the result counts for both sides.
        auto middle = std::chrono::steady_clock::now();
        reference();
        auto end = std::chrono::steady_clock::now();
        double ours_seconds = Seconds(middle - start).count();
        ours_total += ours_seconds;
        reference_total += Seconds(end - middle).count();
        // Only our time is reported as the iteration's; this takes effect because the
        // registrations use UseManualTime. The reference shows up in the counters alone.
        state.SetIterationTime(ours_seconds);
    }
    auto iterations = static_cast<double>(state.iterations());
    state.counters["reference_ms"] = reference_total * 1000 / iterations;
    // The ratio is taken from the sums, not averaged per iteration. Ours at 2 and 9 ms against 4
    // and 6 ms gives 11 / 10 = 1.1, while the mean of the two ratios would be 1.0. A reference
    // total of zero gives 0 instead of a division by zero.
    state.counters["ratio"] = reference_total > 0 ? ours_total / reference_total : 0;
}

void BM_RegistryRead(benchmark::State& state)
{
    // The text is made once, outside the timed loop, and both sides parse these same bytes.
    auto text = json::write_pretty(make_registry(1000));
    state.counters["bytes"] = static_cast<double>(text.size());
    compare(
        state,
        [&] {
            auto registry = json::read_text<Registry>(text, json::ByteOrderMarks::Skip);
            // Checking the count keeps a failed or short read from passing as a fast one.
            if (!registry || registry->games.size() != 1000)
                state.SkipWithError("strict read failed");
            // Without this the compiler could drop work whose result nobody uses.
            benchmark::DoNotOptimize(registry);
        },
        [&] {
            // The reference builds a generic value tree, while our side also fills the typed
            // records.
            auto value = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(value);
        });
}

void BM_RegistryWritePretty(benchmark::State& state)
{
    auto registry = make_registry(1000);
    // ordered_json keeps the keys in the order our writer gave them. The plain json type sorts
    // them, and its dump could not match our text byte for byte.
    auto reference_value = nlohmann::ordered_json::parse(json::write_compact(registry));
    // Both write the same pretty form: a faster writer must not change a byte.
    if (json::write_pretty(registry) != reference_value.dump(2)) {
        state.SkipWithError("the pretty text differs from the reference's");
        // SkipWithError only marks the run as failed and does not leave the function, so the
        // return is what keeps the loop from starting.
        return;
    }
    compare(
        state,
        [&] {
            auto text = json::write_pretty(registry);
            benchmark::DoNotOptimize(text);
        },
        [&] {
            auto text = reference_value.dump(2);
            benchmark::DoNotOptimize(text);
        });
}

// The whole save: our pretty text written through the temporary file, against
// nlohmann's dump written straight over the file and flushed the same way.
void BM_RegistrySave(benchmark::State& state)
{
    auto registry = make_registry(1000);
    auto reference_value = nlohmann::ordered_json::parse(json::write_compact(registry));
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char folder_template[] = "/tmp/korvel-bench-XXXXXX";
    std::string folder = mkdtemp(folder_template);
    std::string ours_path = folder + "/user_games.json";
    std::string reference_path = folder + "/reference.json";
    compare(
        state,
        [&] {
            // Formatting the text is part of the timed save, as dump is on the reference side.
            if (!write_file_atomic(ours_path, json::write_pretty(registry)))
                state.SkipWithError("atomic write failed");
        },
        [&] {
            auto text = reference_value.dump(2);
            int fd = ::open(reference_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // The order matters: a failed open stops before the write, and a short write counts as
            // a failure before fsync is tried.
            if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
                state.SkipWithError("reference write failed");
            // Closes the descriptor after a failed write or fsync too, so repeated iterations do
            // not use up descriptors.
            if (fd >= 0)
                ::close(fd);
        });
    ::unlink(ours_path.c_str());
    ::unlink(reference_path.c_str());
    ::rmdir(folder.c_str());
}

// No iteration count is fixed here, so the library chooses one from the manual time. The reference
// runs beside it, so the real run takes longer than that time suggests.
BENCHMARK(BM_RegistryRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryWritePretty)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistrySave)->UseManualTime()->Unit(benchmark::kMillisecond);

}
}
