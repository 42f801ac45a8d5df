#include <gtest/gtest.h>

#include "model/game_answers.h"
#include "model/mod_answers.h"

namespace korvel::model {
namespace {

constexpr std::string_view kBareModEntry = R"({"id":"a.zip","name":"a","fileName":"a.zip","path":"/m/a.zip","enabled":false,"kind":"file",)"
                                           R"("modType":null,"version":null,"description":null,"localizedName":null,"localizedDescription":null,)"
                                           R"("source":null,"image":null,"imageFiles":[],"qvUuid":null,"sequence":null,"installTargetDir":null,)"
                                           R"("installPathType":null,"quickAppPath":null,"groupId":null,"groupName":null,"groupIndex":null,)"
                                           R"("installedFilesCount":null,"sizeBytes":0,"fileCount":0,"loadOrderIndex":null,"modifiedUnix":null})";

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
    EXPECT_EQ(mod_list_entry_to_json(bare_mod_entry()), kBareModEntry);
    EXPECT_EQ(mod_list_entries_to_json({}), "[]");
    EXPECT_EQ(mod_list_entries_to_json({bare_mod_entry()}), fmt::format("[{}]", kBareModEntry));
}

TEST(ModAnswers, EachRecordInItsTableOrder)
{
    struct Case {
        std::string written;
        std::string expected;
    };
    ImportSourceInspection inspection;
    inspection.source_path = "/d/x.zip";
    inspection.file_kind = "archive";
    inspection.split_decision = "single";
    inspection.split_reason = "single_candidate";
    inspection.rule_matches = {ImportRuleMatch {"extension", "*.pak", "x.pak", "Paks", "relative", 1}};
    for (auto const& row : {
             Case {serialize_message_path_result({"已删除", std::nullopt}), R"({"message":"已删除","path":null})"},
             Case {serialize_message_path_result({"ok", "C:\\a\"b"}), R"({"message":"ok","path":"C:\\a\"b"})"},
             Case {translate_result_to_json({"你好", "en", "zh"}),
                 R"({"translated_text":"你好","source_lang":"en","target_lang":"zh"})"},
             Case {orphan_scan_result_to_json({}), R"({"orphans":[],"residualFileCount":0,"backupDirCount":0})"},
             Case {orphan_scan_result_to_json({{OrphanSidecarEntry {"m", std::nullopt, {"a/b"}, true}}, 1, 1}),
                 R"({"orphans":[{"fileName":"m","displayName":null,"residualFiles":["a/b"],"hasBackupDir":true}],)"
                 R"("residualFileCount":1,"backupDirCount":1})"},
             Case {orphan_cleanup_result_to_json({1, 2, 3, 4}),
                 R"({"sidecarRemoved":1,"modOrderRemoved":2,"backupDirsRemoved":3,"residualFilesRemoved":4})"},
             Case {mod_operation_task_to_json({"t1", "g", "m", true}),
                 R"({"taskId":"t1","gameId":"g","fileName":"m","enabled":true})"},
             Case {mod_operation_progress_to_json({"t1", "g", "m", false, true, "完成\u0001"}),
                 R"({"taskId":"t1","gameId":"g","fileName":"m","enabled":false,"success":true,"message":"完成\u0001"})"},
             Case {save_backup_entries_to_json({SaveBackupEntry {"s.zip", "/b/s.zip", 10, std::nullopt}}),
                 R"([{"fileName":"s.zip","path":"/b/s.zip","sizeBytes":10,"modifiedUnix":null}])"},
             Case {import_source_inspection_to_json(inspection),
                 R"({"sourcePath":"/d/x.zip","sizeBytes":0,"fileKind":"archive","imageFiles":[],"textFiles":[],)"
                 R"("detectedGroupModCount":0,"detectedGroupName":null,"splitDecision":"single",)"
                 R"("splitReason":"single_candidate","previewText":null,"previewTextIsEnglish":false,)"
                 R"("ruleMatches":[{"ruleKind":"extension","ruleLabel":"*.pak","sourcePath":"x.pak",)"
                 R"("targetDir":"Paks","pathType":"relative","fileCount":1}],"inferredName":null,)"
                 R"("inferredVersion":null,"inferredModType":null,"inferredSource":null,)"
                 R"("inferredDescription":null,"inferredImage":null})"},
         }) {
        EXPECT_EQ(row.written, row.expected);
    }
}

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
    EXPECT_EQ(game_view_to_json(bare_view()), kBareView);

    GameView full = bare_view();
    full.source_kind = GameSourceKind::LegacySync;
    full.status = GameStatus::Ready;
    full.load_order = {"a.zip"};
    full.update_detection = UpdateDetectionSummary {true, 3, 5, 3, std::nullopt};
    full.mods = {bare_mod_entry()};
    std::string text = game_view_to_json(full);
    EXPECT_NE(text.find(R"("sourceKind":"legacy-sync")"), std::string::npos);
    EXPECT_NE(text.find(R"("status":"ready","loadOrder":["a.zip"])"), std::string::npos);
    EXPECT_NE(text.find(R"("updateDetection":{"hasDetected":true,"checkedCount":3,"totalCount":5,"updatesCount":3,"detectionCompletedTime":null})"),
        std::string::npos);
    EXPECT_NE(text.find(fmt::format(R"("mods":[{}])", kBareModEntry)), std::string::npos);
}

TEST(GameAnswers, EachRecordInItsTableOrder)
{
    struct Case {
        std::string written;
        std::string expected;
    };
    RuntimeDiagnostics no_dotnet;
    ModManagerState state {false, "/cfg/korvel", "/store/backups", no_dotnet, {bare_view()}};
    for (auto const& row : {
             Case {serialize_game_setup_check({"g", false, false, false, false, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, {"尚未配置安装目录。", "尚未配置模组目录。", "尚未配置存档目录。"}}),
                 R"({"gameId":"g","installDirExists":false,"executableExists":false,"modsDirExists":false,)"
                 R"("savesDirExists":false,"installDir":null,"executablePath":null,"modsDir":null,"savesDir":null,)"
                 R"("warnings":["尚未配置安装目录。","尚未配置模组目录。","尚未配置存档目录。"]})"},
             Case {runtime_diagnostics_to_json(no_dotnet),
                 R"({"isWindows":false,"dotnetAvailable":false,"desktopRuntime8Installed":false,"runtimes":[]})"},
             Case {serialize_mod_manager_state(state),
                 std::string(R"({"isWindows":false,"appDataDir":"/cfg/korvel","backupDir":"/store/backups",)"
                             R"("runtimeDiagnostics":{"isWindows":false,"dotnetAvailable":false,)"
                             R"("desktopRuntime8Installed":false,"runtimes":[]},"games":[)")
                     + std::string(kBareView) + "]}"},
             Case {serialize_mod_count_summary({}), R"({"gamesWithMods":0,"gamesTotal":0,"modsTotal":0})"},
             Case {serialize_launch_result({true, "/g/game", "/g"}),
                 R"({"launched":true,"executablePath":"/g/game","workingDir":"/g"})"},
             Case {serialize_detected_game_paths({std::nullopt, "/g", 4294967295u, std::nullopt, "Steam", {"a", "b"}}),
                 R"({"gamePath":null,"installDir":"/g","launchLevel":4294967295,"savesDir":null,"platform":"Steam","messages":["a","b"]})"},
         }) {
        EXPECT_EQ(row.written, row.expected);
    }
}

TEST(GameAnswers, RuntimeDiagnosticsFromTheListedRuntimes)
{
    struct Case {
        char const* name;
        std::optional<std::vector<std::string>> runtimes;
        bool available;
        bool desktop8;
    };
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
        SCOPED_TRACE(c.name);
        auto d = runtime_diagnostics_of(c.runtimes);
        EXPECT_FALSE(d.is_windows);
        EXPECT_EQ(d.dotnet_available, c.available);
        EXPECT_EQ(d.desktop_runtime8_installed, c.desktop8);
        EXPECT_EQ(d.runtimes, c.runtimes.value_or(std::vector<std::string> {}));
    }
}

}
}
