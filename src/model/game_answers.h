/*
 * Plain value records that hold an answer between the code that fills it and the codec that writes
 * it. ModManagerState is the outermost, containing the diagnostics and the game views, while the
 * setup check, counts, launch result and detected paths stand alone. Defaults are the negative
 * case (false, 0, none, Missing), so a half-filled record does not claim a success.
 */
#pragma once

// The answers of the game commands. Only ever written, compact, every key present.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/install_mode_records.h"
#include "model/mod_answers.h"

namespace korvel::model {

// Written to JSON by word, not by number, so reordering the enumerators does not change the
// answers.
enum class GameSourceKind { Local,
    LegacySync };
enum class GameStatus { Missing,
    Partial,
    Ready };

struct GameView {
    std::string id;
    std::string name;
    std::string launcher_hint;
    std::uint32_t launch_level = 0;
    std::optional<std::string> mod_storage_key;
    GameSourceKind source_kind = GameSourceKind::Local;
    std::string executable_hint;
    std::optional<std::string> executable_path;
    std::optional<std::string> default_mod_path;
    std::optional<std::string> default_save_path;
    std::string description;
    std::string notes;
    // None means no folder is set; it is a different value from an empty string, also for the
    // comparison below.
    std::optional<std::string> install_dir;
    std::optional<std::string> mods_dir;
    std::optional<std::string> saves_dir;
    // A list, where the detected mods and saves folders are single values: several install folders
    // can be reported for one game.
    std::vector<std::string> detected_install_dirs;
    std::optional<std::string> detected_mods_dir;
    std::optional<std::string> detected_saves_dir;
    GameStatus status = GameStatus::Missing;
    std::vector<std::string> load_order;
    std::uint64_t backup_count = 0;
    std::optional<UpdateDetectionSummary> update_detection;
    std::vector<ModListEntry> mods;
    std::optional<std::string> cover_image_path;

    bool operator==(GameView const&) const = default;
};

struct GameSetupCheck {
    std::string game_id;
    bool install_dir_exists = false;
    bool executable_exists = false;
    bool mods_dir_exists = false;
    bool saves_dir_exists = false;
    std::optional<std::string> install_dir;
    std::optional<std::string> executable_path;
    std::optional<std::string> mods_dir;
    std::optional<std::string> saves_dir;
    std::vector<std::string> warnings;

    bool operator==(GameSetupCheck const&) const = default;
};

// Whether the program runs on Windows; false on Linux.
#ifdef _WIN32
inline constexpr bool kRunningOnWindows = true;
#else
// Settled at compile time; `_WIN32` is defined for 32-bit and 64-bit Windows targets alike.
inline constexpr bool kRunningOnWindows = false;
#endif

// As runtime_diagnostics_of fills it, `desktop_runtime8_installed` implies `dotnet_available`, and
// `runtimes` is empty whenever `dotnet_available` is false. The reverse does not hold: `dotnet`
// may be available with no runtimes listed.
struct RuntimeDiagnostics {
    bool is_windows = kRunningOnWindows;
    bool dotnet_available = false;
    bool desktop_runtime8_installed = false;
    std::vector<std::string> runtimes;

    bool operator==(RuntimeDiagnostics const&) const = default;
};

// The diagnostics of the runtimes `dotnet --list-runtimes` printed (none: no
// working `dotnet`); mods built for the Windows desktop want its 8.x runtime.
RuntimeDiagnostics runtime_diagnostics_of(std::optional<std::vector<std::string>> runtimes);

struct ModManagerState {
    bool is_windows = kRunningOnWindows;
    std::string app_data_dir;
    std::string backup_dir;
    RuntimeDiagnostics runtime_diagnostics;
    std::vector<GameView> games;

    bool operator==(ModManagerState const&) const = default;
};

struct ModCountSummary {
    std::uint64_t games_with_mods = 0;
    std::uint64_t games_total = 0;
    std::uint64_t mods_total = 0;

    bool operator==(ModCountSummary const&) const = default;
};

struct LaunchGameResult {
    bool launched = false;
    std::string executable_path;
    std::string working_dir;

    bool operator==(LaunchGameResult const&) const = default;
};

struct DetectedGamePaths {
    std::optional<std::string> game_path;
    std::optional<std::string> install_dir;
    // None when no level was found; 0 is a value of its own.
    std::optional<std::uint32_t> launch_level;
    std::optional<std::string> saves_dir;
    std::optional<std::string> platform;
    std::vector<std::string> messages;

    bool operator==(DetectedGamePaths const&) const = default;
};

std::string_view game_source_kind_text(GameSourceKind kind);
std::string_view game_status_text(GameStatus status);

}
