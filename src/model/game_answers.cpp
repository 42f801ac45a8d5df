/*
 * Supplies the JSON form of the game answers and works out the runtime diagnostics from the lines
 * `dotnet` printed. Two word tables serve both the enum fields inside the records and the text
 * functions, so a kind or status reads the same wherever it appears. The codecs nest: writing a
 * ModManagerState goes through RuntimeDiagnostics and, for each game, through GameView with its
 * enums. All tables are built on first use and afterwards only read.
 */
#include "model/game_answers.h"

#include "model/codecs.h"

namespace korvel::model {

json::EnumKind<GameSourceKind> const& json_kind(json::Tag<GameSourceKind>)
{
    // Each pair names its own enumerator, so the order here is free: LegacySync comes first
    // although Local is first in the enum. A new enumerator needs a pair here, since both the
    // codec and game_source_kind_text take the word from this table.
    static json::EnumKind<GameSourceKind> const kind {{GameSourceKind::LegacySync, "legacy-sync"},
        {GameSourceKind::Local, "local"}};
    return kind;
}

json::EnumKind<GameStatus> const& json_kind(json::Tag<GameStatus>)
{
    // These words are what the page compares against; changing one changes the answer even though
    // the C++ side still compiles.
    static json::EnumKind<GameStatus> const kind {
        {GameStatus::Missing, "missing"}, {GameStatus::Partial, "partial"}, {GameStatus::Ready, "ready"}};
    return kind;
}

// Looks the word up in the JSON table instead of keeping a second list, so Local gives "local"
// here and in a written GameView alike.
std::string_view game_source_kind_text(GameSourceKind kind)
{
    return json_kind(json::Tag<GameSourceKind> {}).name_of(kind);
}

// Works like game_source_kind_text on the status table: Partial gives "partial".
std::string_view game_status_text(GameStatus status)
{
    return json_kind(json::Tag<GameStatus> {}).name_of(status);
}

json::RecordCodec<GameView> const& json_codec(json::Tag<GameView>)
{
    using V = GameView;
    // The configured folders and the detected ones have separate keys, so the page can tell a
    // folder that was set from one that was merely found. "sourceKind" and "status" are written as
    // words from the tables above, not as numbers. A member added to GameView reaches the page
    // only once it is listed here.
    static json::RecordCodec<V> const codec {"GameView", {
                                                             json::field("id", &V::id),
                                                             json::field("name", &V::name),
                                                             json::field("launcherHint", &V::launcher_hint),
                                                             json::field("launchLevel", &V::launch_level),
                                                             json::field("modStorageKey", &V::mod_storage_key),
                                                             json::field("sourceKind", &V::source_kind),
                                                             json::field("executableHint", &V::executable_hint),
                                                             json::field("executablePath", &V::executable_path),
                                                             json::field("defaultModPath", &V::default_mod_path),
                                                             json::field("defaultSavePath", &V::default_save_path),
                                                             json::field("description", &V::description),
                                                             json::field("notes", &V::notes),
                                                             json::field("installDir", &V::install_dir),
                                                             json::field("modsDir", &V::mods_dir),
                                                             json::field("savesDir", &V::saves_dir),
                                                             json::field("detectedInstallDirs", &V::detected_install_dirs),
                                                             json::field("detectedModsDir", &V::detected_mods_dir),
                                                             json::field("detectedSavesDir", &V::detected_saves_dir),
                                                             json::field("status", &V::status),
                                                             json::field("loadOrder", &V::load_order),
                                                             json::field("backupCount", &V::backup_count),
                                                             json::field("updateDetection", &V::update_detection),
                                                             json::field("mods", &V::mods),
                                                             json::field("coverImagePath", &V::cover_image_path),
                                                         }};
    return codec;
}

json::RecordCodec<GameSetupCheck> const& json_codec(json::Tag<GameSetupCheck>)
{
    using C = GameSetupCheck;
    // Path and existence travel separately because they answer different questions: a null
    // "modsDir" with "modsDirExists" false says no folder is known, while a path with the same
    // false says the known folder is not there.
    static json::RecordCodec<C> const codec {"GameSetupCheck", {
                                                                   json::field("gameId", &C::game_id),
                                                                   json::field("installDirExists", &C::install_dir_exists),
                                                                   json::field("executableExists", &C::executable_exists),
                                                                   json::field("modsDirExists", &C::mods_dir_exists),
                                                                   json::field("savesDirExists", &C::saves_dir_exists),
                                                                   json::field("installDir", &C::install_dir),
                                                                   json::field("executablePath", &C::executable_path),
                                                                   json::field("modsDir", &C::mods_dir),
                                                                   json::field("savesDir", &C::saves_dir),
                                                                   json::field("warnings", &C::warnings),
                                                               }};
    return codec;
}

json::RecordCodec<RuntimeDiagnostics> const& json_codec(json::Tag<RuntimeDiagnostics>)
{
    using D = RuntimeDiagnostics;
    // "runtimes" carries the printed lines whole, next to the two flags that
    // runtime_diagnostics_of derives from them.
    static json::RecordCodec<D> const codec {"RuntimeDiagnostics", {
                                                                       json::field("isWindows", &D::is_windows),
                                                                       json::field("dotnetAvailable", &D::dotnet_available),
                                                                       json::field("desktopRuntime8Installed", &D::desktop_runtime8_installed),
                                                                       json::field("runtimes", &D::runtimes),
                                                                   }};
    return codec;
}

json::RecordCodec<ModManagerState> const& json_codec(json::Tag<ModManagerState>)
{
    using S = ModManagerState;
    // "isWindows" appears here and again inside "runtimeDiagnostics"; both members start from
    // kRunningOnWindows, so they agree unless a caller overwrites one.
    static json::RecordCodec<S> const codec {"ModManagerState", {
                                                                    json::field("isWindows", &S::is_windows),
                                                                    json::field("appDataDir", &S::app_data_dir),
                                                                    json::field("backupDir", &S::backup_dir),
                                                                    json::field("runtimeDiagnostics", &S::runtime_diagnostics),
                                                                    json::field("games", &S::games),
                                                                }};
    return codec;
}

json::RecordCodec<ModCountSummary> const& json_codec(json::Tag<ModCountSummary>)
{
    using S = ModCountSummary;
    // The three counts are written as given; the codec does not check that "gamesWithMods" stays
    // within "gamesTotal", which is up to whoever fills the record.
    static json::RecordCodec<S> const codec {"ModCountSummary", {
                                                                    json::field("gamesWithMods", &S::games_with_mods),
                                                                    json::field("gamesTotal", &S::games_total),
                                                                    json::field("modsTotal", &S::mods_total),
                                                                }};
    return codec;
}

json::RecordCodec<LaunchGameResult> const& json_codec(json::Tag<LaunchGameResult>)
{
    using R = LaunchGameResult;
    // Both paths are plain strings, so a path that was not filled in goes out as "" and not as
    // null.
    static json::RecordCodec<R> const codec {"LaunchGameResult", {
                                                                     json::field("launched", &R::launched),
                                                                     json::field("executablePath", &R::executable_path),
                                                                     json::field("workingDir", &R::working_dir),
                                                                 }};
    return codec;
}

json::RecordCodec<DetectedGamePaths> const& json_codec(json::Tag<DetectedGamePaths>)
{
    using P = DetectedGamePaths;
    // "launchLevel" is optional here, unlike in GameView, so that "nothing detected" stays
    // distinct from a detected level of 0.
    static json::RecordCodec<P> const codec {"DetectedGamePaths", {
                                                                      json::field("gamePath", &P::game_path),
                                                                      json::field("installDir", &P::install_dir),
                                                                      json::field("launchLevel", &P::launch_level),
                                                                      json::field("savesDir", &P::saves_dir),
                                                                      json::field("platform", &P::platform),
                                                                      json::field("messages", &P::messages),
                                                                  }};
    return codec;
}

// Takes the list by value so that its lines can be moved into the answer. Three cases come out:
// none leaves every default, an empty list means `dotnet` works but reports no runtimes, and a
// filled list is also searched for the desktop runtime.
RuntimeDiagnostics runtime_diagnostics_of(std::optional<std::vector<std::string>> runtimes)
{
    RuntimeDiagnostics diagnostics;
    // With no working `dotnet`, the flags stay false and the list empty; only `is_windows` still
    // carries information, since its default comes from the platform.
    if (!runtimes)
        return diagnostics;
    // Having a list at all, even an empty one, is the proof that `dotnet` answered, so this does
    // not depend on what the lines say.
    diagnostics.dotnet_available = true;
    for (auto const& line : *runtimes) {
        // The dot after the 8 ends the major version. "Microsoft.WindowsDesktop.App 8.0.11 [...]"
        // matches, whereas version 6.0.36 or a later 80.0.0 does not, and neither does
        // "Microsoft.NETCore.App 8.0.11", which is a different runtime. One match is enough;
        // further ones set the same flag again.
        if (line.find("Microsoft.WindowsDesktop.App 8.") != std::string::npos)
            diagnostics.desktop_runtime8_installed = true;
    }
    // This has to follow the loop, which still reads the lines; moving them earlier would leave
    // nothing to search.
    diagnostics.runtimes = std::move(*runtimes);
    return diagnostics;
}
}
