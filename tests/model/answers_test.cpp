/*
 * Pins the JSON text of the answer records by comparing whole strings, so that a renamed, moved,
 * added or dropped key fails here. Small builders give records with only a few fields set, and two
 * constants hold the full text of those records. Larger answers are checked by placing the same
 * constants inside lists and inside the manager state. The last test leaves JSON aside and checks
 * how a list of runtimes becomes diagnostics.
 */
#include <gtest/gtest.h>

#include "model/codecs.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"

namespace korvel::model {
namespace {

// No key is left out for want of a value: unset optionals are null, the unset list is [] and unset
// sizes are 0. The compiler joins the raw strings with nothing between them, so each piece but the
// last must end with its own comma.
constexpr std::string_view kBareModEntry = R"({"id":"a.zip","name":"a","fileName":"a.zip","path":"/m/a.zip","enabled":false,"kind":"file",)"
                                           R"("modType":null,"version":null,"description":null,"localizedName":null,"localizedDescription":null,)"
                                           R"("source":null,"image":null,"imageFiles":[],"qvUuid":null,"sequence":null,"installTargetDir":null,)"
                                           R"("installPathType":null,"quickAppPath":null,"groupId":null,"groupName":null,"groupIndex":null,)"
                                           R"("installedFilesCount":null,"sizeBytes":0,"fileCount":0,"loadOrderIndex":null,"modifiedUnix":null})";

// Sets four fields only. The enabled, kind and count values in the text above come from the
// record's defaults, so changing a default breaks the comparison.
ModListEntry bare_mod_entry()
{
    ModListEntry entry;
    entry.id = "a.zip";
    entry.name = "a";
    entry.file_name = "a.zip";
    entry.path = "/m/a.zip";
    return entry;
}

TEST(ModAnswers, ModListEntryWithoutMetadataWritesAll27Keys)
{
    EXPECT_EQ(json::write_compact<ModListEntry>(bare_mod_entry()), kBareModEntry);
    // The type argument has to be spelled out, because a braced list has no type from which the
    // template argument could be deduced.
    EXPECT_EQ(json::write_compact<std::vector<ModListEntry>>({}), "[]");
    EXPECT_EQ(json::write_compact<std::vector<ModListEntry>>({bare_mod_entry()}), fmt::format("[{}]", kBareModEntry));
}

TEST(ModAnswers, EachRecordInItsTableOrder)
{
    struct Case {
        std::string written;
        std::string expected;
    };
    // Fields not set here appear in the expected text with their defaults, for example sizeBytes
    // as 0 and inferredName as null.
    ImportSourceInspection inspection;
    inspection.source_path = "/d/x.zip";
    inspection.file_kind = "archive";
    inspection.split_decision = "single";
    inspection.split_reason = "single_candidate";
    // These values are matched to fields by position. Swapping two of the strings would still
    // compile, but each would then be written under the other's key.
    inspection.rule_matches = {ImportRuleMatch {"extension", "*.pak", "x.pak", "Paks", "relative", 1}};
    inspection.install_targets = {ImportInstallTarget {"Wrap/Data/x.pak", "/g/Data/x.pak"}};
    for (auto const& row : {
             Case {json::write_compact<MessageResult>({"已删除", std::nullopt}), R"({"message":"已删除","path":null})"},
             Case {json::write_compact<MessageResult>({"ok", "C:\\a\"b"}), R"({"message":"ok","path":"C:\\a\"b"})"},
             Case {json::write_compact<TranslateResult>({"你好", "en", "zh"}),
                 R"({"translated_text":"你好","source_lang":"en","target_lang":"zh"})"},
             Case {json::write_compact<OrphanScanResult>({}), R"({"orphans":[],"residualFileCount":0,"backupDirCount":0})"},
             Case {json::write_compact<OrphanScanResult>({{OrphanSidecarEntry {"m", std::nullopt, {"a/b"}, true}}, 1, 1}),
                 R"({"orphans":[{"fileName":"m","displayName":null,"residualFiles":["a/b"],"hasBackupDir":true}],)"
                 R"("residualFileCount":1,"backupDirCount":1})"},
             Case {json::write_compact<OrphanCleanupResult>({1, 2, 3, 4}),
                 R"({"sidecarRemoved":1,"modOrderRemoved":2,"backupDirsRemoved":3,"residualFilesRemoved":4})"},
             Case {json::write_compact<ModOperationTask>({"t1", "g", "m", true}),
                 R"({"taskId":"t1","gameId":"g","fileName":"m","enabled":true})"},
             Case {json::write_compact<ModOperationProgress>({"t1", "g", "m", false, true, "完成\u0001"}),
                 R"({"taskId":"t1","gameId":"g","fileName":"m","enabled":false,"success":true,"message":"完成\u0001"})"},
             Case {json::write_compact<std::vector<SaveBackupEntry>>({SaveBackupEntry {"s.zip", "/b/s.zip", 10, std::nullopt}}),
                 R"([{"fileName":"s.zip","path":"/b/s.zip","sizeBytes":10,"modifiedUnix":null}])"},
             Case {json::write_compact<ImportSourceInspection>(inspection),
                 R"({"sourcePath":"/d/x.zip","sizeBytes":0,"fileKind":"archive","imageFiles":[],"textFiles":[],)"
                 R"("detectedGroupModCount":0,"detectedGroupName":null,"splitDecision":"single",)"
                 R"("splitReason":"single_candidate","previewText":null,"previewTextIsEnglish":false,)"
                 R"("ruleMatches":[{"ruleKind":"extension","ruleLabel":"*.pak","sourcePath":"x.pak",)"
                 R"("targetDir":"Paks","pathType":"relative","fileCount":1}],"inferredName":null,)"
                 R"("inferredVersion":null,"inferredModType":null,"inferredSource":null,)"
                 R"("inferredDescription":null,"inferredImage":null,)"
                 R"("installTargets":[{"sourcePath":"Wrap/Data/x.pak","targetPath":"/g/Data/x.pak"}]})"},
         }) {
        EXPECT_EQ(row.written, row.expected);
    }
}

// Used alone and as the single game of the manager state, so both tests depend on its text being
// exactly kBareView.
GameView bare_view()
{
    GameView view;
    view.id = "g";
    view.name = "G";
    return view;
}

constexpr std::string_view kBareView = R"({"id":"g","name":"G","launcherHint":"","launchLevel":0,"modStorageKey":null,"sourceKind":"local",)"
                                       R"("executableHint":"","executablePath":null,"defaultModPath":null,"defaultSavePath":null,"description":"",)"
                                       R"("notes":"","installDir":null,"modsDir":null,"savesDir":null,"detectedInstallDirs":[],"detectedModsDir":null,)"
                                       R"("detectedSavesDir":null,"status":"missing","loadOrder":[],"backupCount":0,"updateDetection":null,"mods":[],)"
                                       R"("coverImagePath":null})";

TEST(GameAnswers, GameViewAlwaysHasAll24Keys)
{
    EXPECT_EQ(json::write_compact<GameView>(bare_view()), kBareView);

    // Starts from the bare view and fills in the parts whose text changes. The searches below
    // cover those parts only; the full key order is fixed by the comparison above.
    GameView full = bare_view();
    full.source_kind = GameSourceKind::LegacySync;
    full.status = GameStatus::Ready;
    full.load_order = {"a.zip"};
    full.update_detection = UpdateDetectionSummary {true, 3, 5, 3, std::nullopt};
    full.mods = {bare_mod_entry()};
    std::string text = json::write_compact<GameView>(full);
    // Enum values are written as lower-case words, with a hyphen where the C++ name starts a new
    // word: LegacySync becomes legacy-sync.
    EXPECT_NE(text.find(R"("sourceKind":"legacy-sync")"), std::string::npos);
    EXPECT_NE(text.find(R"("status":"ready","loadOrder":["a.zip"])"), std::string::npos);
    EXPECT_NE(text.find(R"("updateDetection":{"hasDetected":true,"checkedCount":3,"totalCount":5,"updatesCount":3,"detectionCompletedTime":null})"),
        std::string::npos);
    // A mod nested in a view has the same text as one written alone, null keys included.
    EXPECT_NE(text.find(fmt::format(R"("mods":[{}])", kBareModEntry)), std::string::npos);
}

TEST(GameAnswers, EachRecordInItsTableOrder)
{
    struct Case {
        std::string written;
        std::string expected;
    };
    RuntimeDiagnostics no_dotnet;
    // The state takes its own diagnostics and a list of views, so its expected text is put
    // together from the text of both.
    ModManagerState state {false, "/cfg/korvel", "/store/backups", no_dotnet, {bare_view()}};
    // The state row closes its text by adding kBareView between the opening of the games list and
    // its end, so a change to the view's keys needs one edit. In the last row 4294967295 is the
    // largest unsigned 32-bit value and has to be written as such, not as -1.
    for (auto const& row : {
             Case {json::write_compact<GameSetupCheck>({"g", false, false, false, false, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, {"尚未配置安装目录。", "尚未配置模组目录。", "尚未配置存档目录。"}}),
                 R"({"gameId":"g","installDirExists":false,"executableExists":false,"modsDirExists":false,)"
                 R"("savesDirExists":false,"installDir":null,"executablePath":null,"modsDir":null,"savesDir":null,)"
                 R"("warnings":["尚未配置安装目录。","尚未配置模组目录。","尚未配置存档目录。"]})"},
             Case {json::write_compact<RuntimeDiagnostics>(no_dotnet),
                 R"({"isWindows":false,"dotnetAvailable":false,"desktopRuntime8Installed":false,"runtimes":[]})"},
             Case {json::write_compact<ModManagerState>(state),
                 std::string(R"({"isWindows":false,"appDataDir":"/cfg/korvel","backupDir":"/store/backups",)"
                             R"("runtimeDiagnostics":{"isWindows":false,"dotnetAvailable":false,)"
                             R"("desktopRuntime8Installed":false,"runtimes":[]},"games":[)")
                     + std::string(kBareView) + "]}"},
             Case {json::write_compact<ModCountSummary>({}), R"({"gamesWithMods":0,"gamesTotal":0,"modsTotal":0})"},
             Case {json::write_compact<LaunchGameResult>({true, "/g/game", "/g"}),
                 R"({"launched":true,"executablePath":"/g/game","workingDir":"/g"})"},
             Case {json::write_compact<DetectedGamePaths>({std::nullopt, "/g", 4294967295u, std::nullopt, "Steam", {"a", "b"}}),
                 R"({"gamePath":null,"installDir":"/g","launchLevel":4294967295,"savesDir":null,"platform":"Steam","messages":["a","b"]})"},
         }) {
        EXPECT_EQ(row.written, row.expected);
    }
}

TEST(GameAnswers, RuntimeDiagnosticsFromTheListedRuntimes)
{
    struct Case {
        char const* name;
        // No value and an empty list differ: the first gives dotnet_available as false, while the
        // second means that dotnet is there but listed no runtimes.
        std::optional<std::vector<std::string>> runtimes;
        bool available;
        bool desktop8;
    };
    // The desktop flag needs a single entry with both the desktop name and major version 8.
    // Desktop 6.0.5 fails on the version and core 8.0.1 on the name, so neither row sets it.
    Case const cases[] = {
        {"no dotnet", std::nullopt, false, false},
        {"no runtimes", std::vector<std::string> {}, true, false},
        {"6.x only", std::vector<std::string> {"Microsoft.NETCore.App 6.0.5 [/x]", "Microsoft.WindowsDesktop.App 6.0.5 [/x]"},
            true, false},
        {"core 8.x only", std::vector<std::string> {"Microsoft.NETCore.App 8.0.1 [/x]"}, true, false},
        {"desktop 8.x", std::vector<std::string> {"Microsoft.NETCore.App 8.0.1 [/x]", "Microsoft.WindowsDesktop.App 8.0.1 [/x]"},
            true, true},
    };
    for (auto const& c : cases) {
        // The trace lasts until the end of this pass and adds the row's name to failures of the
        // checks below it.
        SCOPED_TRACE(c.name);
        auto d = runtime_diagnostics_of(c.runtimes);
        EXPECT_FALSE(d.is_windows);
        EXPECT_EQ(d.dotnet_available, c.available);
        EXPECT_EQ(d.desktop_runtime8_installed, c.desktop8);
        // The listed lines are kept unchanged and in order; a missing list becomes an empty one.
        EXPECT_EQ(d.runtimes, c.runtimes.value_or(std::vector<std::string> {}));
    }
}

}
}
