/*
 * Declares the functions through which the JSON engine gets the field table of a record or the
 * value kind of an enum. The tag argument serves to pick the overload: its template argument lies
 * in korvel::model, which makes this namespace part of the lookup even from engine code that never
 * names it. A record nested in another is resolved in the same way, so including this header
 * covers a whole tree of the records declared here.
 */
#pragma once

// The JSON table of every record, found by the JSON engine through argument-
// dependent lookup: any area may read or write these records (or lists and
// maps of them) with json::read_text, json::read_value and json::write_*.

#include "base/json/json.h"
#include "model/baseline_manifest.h"
#include "model/conflict_records.h"
#include "model/game_answers.h"
#include "model/game_records.h"
#include "model/import_rules.h"
#include "model/install_mode_records.h"
#include "model/mod_answers.h"
#include "model/profile_records.h"
#include "model/shell_answers.h"
#include "model/sidecar_records.h"

namespace korvel::model {

// The overloads differ only in the tag's type. A new record needs its own declaration in this
// namespace and a definition with the same signature; if the definition is forgotten, the error
// shows up at link time, once something uses the table.
json::RecordCodec<UserGame> const& json_codec(json::Tag<UserGame>);
json::RecordCodec<UserGamesFile> const& json_codec(json::Tag<UserGamesFile>);
json::RecordCodec<LegacyGameConfigFile> const& json_codec(json::Tag<LegacyGameConfigFile>);

// Enums go under json_kind and return an EnumKind, while records go under json_codec and return a
// RecordCodec. A type that changes from one sort to the other has to change both the function name
// and the return type.
json::EnumKind<ModKind> const& json_kind(json::Tag<ModKind>);
json::RecordCodec<PlacedIdentity> const& json_codec(json::Tag<PlacedIdentity>);
json::RecordCodec<SidecarInstalledFile> const& json_codec(json::Tag<SidecarInstalledFile>);
json::RecordCodec<SidecarReplacedRoot> const& json_codec(json::Tag<SidecarReplacedRoot>);
json::RecordCodec<SidecarModMetadata> const& json_codec(json::Tag<SidecarModMetadata>);
json::RecordCodec<SidecarListFacts> const& json_codec(json::Tag<SidecarListFacts>);

json::RecordCodec<ImportExtensionRule> const& json_codec(json::Tag<ImportExtensionRule>);
json::RecordCodec<ImportFolderRule> const& json_codec(json::Tag<ImportFolderRule>);
json::RecordCodec<PureBaselineRule> const& json_codec(json::Tag<PureBaselineRule>);
json::RecordCodec<ImportSingleModArchiveRule> const& json_codec(json::Tag<ImportSingleModArchiveRule>);
json::RecordCodec<ParadoxRule> const& json_codec(json::Tag<ParadoxRule>);
json::RecordCodec<PakSequenceRule> const& json_codec(json::Tag<PakSequenceRule>);
json::RecordCodec<ImportInstallRules> const& json_codec(json::Tag<ImportInstallRules>);
json::RecordCodec<ImportRulesFile> const& json_codec(json::Tag<ImportRulesFile>);

// A manifest holds a list of rules, so reading or writing one manifest uses both of these tables.
// Their definitions are in model/baseline_manifest.cpp, which includes this header so that the
// compiler sees declaration and definition together.
json::RecordCodec<PureBaselineManifestRule> const& json_codec(json::Tag<PureBaselineManifestRule>);
json::RecordCodec<PureBaselineManifest> const& json_codec(json::Tag<PureBaselineManifest>);

json::RecordCodec<PersistedConflictRecord> const& json_codec(json::Tag<PersistedConflictRecord>);
json::RecordCodec<PersistedConflictsFile> const& json_codec(json::Tag<PersistedConflictsFile>);
json::RecordCodec<ModConflict> const& json_codec(json::Tag<ModConflict>);
json::RecordCodec<ModAnalysisEntry> const& json_codec(json::Tag<ModAnalysisEntry>);
json::RecordCodec<GameModsAnalysis> const& json_codec(json::Tag<GameModsAnalysis>);

json::RecordCodec<ModOrderEntry> const& json_codec(json::Tag<ModOrderEntry>);
json::RecordCodec<ModOrderFile> const& json_codec(json::Tag<ModOrderFile>);
json::RecordCodec<ModProfileSummary> const& json_codec(json::Tag<ModProfileSummary>);

json::RecordCodec<ModInstallModeFile> const& json_codec(json::Tag<ModInstallModeFile>);
json::RecordCodec<SidecarUpdateFile> const& json_codec(json::Tag<SidecarUpdateFile>);
json::RecordCodec<UpdateDetectionSummary> const& json_codec(json::Tag<UpdateDetectionSummary>);

// The order of these declarations has no effect on which one is chosen, because overload
// resolution goes by the tag type alone. The grouping is for readers.
json::RecordCodec<ModListEntry> const& json_codec(json::Tag<ModListEntry>);
json::RecordCodec<SaveBackupEntry> const& json_codec(json::Tag<SaveBackupEntry>);
json::RecordCodec<ModOperationTask> const& json_codec(json::Tag<ModOperationTask>);
json::RecordCodec<ModOperationProgress> const& json_codec(json::Tag<ModOperationProgress>);
json::RecordCodec<OrphanSidecarEntry> const& json_codec(json::Tag<OrphanSidecarEntry>);
json::RecordCodec<OrphanScanResult> const& json_codec(json::Tag<OrphanScanResult>);
json::RecordCodec<OrphanCleanupResult> const& json_codec(json::Tag<OrphanCleanupResult>);
json::RecordCodec<ImportRuleMatch> const& json_codec(json::Tag<ImportRuleMatch>);
json::RecordCodec<ImportInstallTarget> const& json_codec(json::Tag<ImportInstallTarget>);
json::RecordCodec<ImportSourceInspection> const& json_codec(json::Tag<ImportSourceInspection>);
json::RecordCodec<MessageResult> const& json_codec(json::Tag<MessageResult>);
json::RecordCodec<TranslateResult> const& json_codec(json::Tag<TranslateResult>);

// GameSourceKind and GameStatus are enums among records, hence json_kind here and json_codec for
// the lines that follow.
json::EnumKind<GameSourceKind> const& json_kind(json::Tag<GameSourceKind>);
json::EnumKind<GameStatus> const& json_kind(json::Tag<GameStatus>);
json::RecordCodec<GameView> const& json_codec(json::Tag<GameView>);
json::RecordCodec<GameSetupCheck> const& json_codec(json::Tag<GameSetupCheck>);
json::RecordCodec<RuntimeDiagnostics> const& json_codec(json::Tag<RuntimeDiagnostics>);
json::RecordCodec<ModManagerState> const& json_codec(json::Tag<ModManagerState>);
json::RecordCodec<ModCountSummary> const& json_codec(json::Tag<ModCountSummary>);
json::RecordCodec<LaunchGameResult> const& json_codec(json::Tag<LaunchGameResult>);
json::RecordCodec<DetectedGamePaths> const& json_codec(json::Tag<DetectedGamePaths>);

// The catalogue records are absent from this list because model/catalog_records.h declares their
// tables next to the types. Code that handles only those can include that header alone.
json::RecordCodec<UpdateInfo> const& json_codec(json::Tag<UpdateInfo>);
json::RecordCodec<UpdateDownloadProgress> const& json_codec(json::Tag<UpdateDownloadProgress>);
json::RecordCodec<StartupCheckReport> const& json_codec(json::Tag<StartupCheckReport>);

}
