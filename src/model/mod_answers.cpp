/*
 * Defines the JSON shape of the records that describe mods, save backups, mod operations, orphaned
 * files, import inspections, messages and translations. Each `json_codec` overload returns a
 * constant table that pairs a key with a pointer to the member behind it. Nothing is read or
 * written here: the tables take effect when JSON code asks for the codec of a record by its tag. A
 * table is built on the first call and shared by later ones, so it must not depend on anything
 * that changes between calls. No field in these tables is marked required.
 */
#include "model/mod_answers.h"

#include "model/codecs.h"

namespace korvel::model {

// The static inside is initialised once even if several threads make the first call together; the
// others wait until the table is complete. Building it on demand also means it can be used while
// other globals are still being set up, whatever the link order.
json::RecordCodec<ModListEntry> const& json_codec(json::Tag<ModListEntry>)
{
    using E = ModListEntry;
    // Several keys lie close together: `image` and `imageFiles`, `fileCount` and
    // `installedFilesCount`, `sequence`, `groupIndex` and `loadOrderIndex`. A pointer to the wrong
    // member of the same type still compiles and puts the value under the wrong key, so check both
    // halves of a line when adding or moving one. `localizedName` and `localizedDescription` are
    // sent beside `name` and `description` and do not replace them.
    static json::RecordCodec<E> const codec {"ModListEntry", {
                                                                 json::field("id", &E::id),
                                                                 json::field("name", &E::name),
                                                                 json::field("fileName", &E::file_name),
                                                                 json::field("path", &E::path),
                                                                 json::field("enabled", &E::enabled),
                                                                 json::field("kind", &E::kind),
                                                                 json::field("modType", &E::mod_type),
                                                                 json::field("version", &E::version),
                                                                 json::field("description", &E::description),
                                                                 json::field("localizedName", &E::localized_name),
                                                                 json::field("localizedDescription", &E::localized_description),
                                                                 json::field("source", &E::source),
                                                                 json::field("image", &E::image),
                                                                 json::field("imageFiles", &E::image_files),
                                                                 json::field("qvUuid", &E::qv_uuid),
                                                                 json::field("sequence", &E::sequence),
                                                                 json::field("installTargetDir", &E::install_target_dir),
                                                                 json::field("installPathType", &E::install_path_type),
                                                                 json::field("quickAppPath", &E::quick_app_path),
                                                                 json::field("groupId", &E::group_id),
                                                                 json::field("groupName", &E::group_name),
                                                                 json::field("groupIndex", &E::group_index),
                                                                 json::field("installedFilesCount", &E::installed_files_count),
                                                                 json::field("sizeBytes", &E::size_bytes),
                                                                 json::field("fileCount", &E::file_count),
                                                                 json::field("loadOrderIndex", &E::load_order_index),
                                                                 json::field("modifiedUnix", &E::modified_unix),
                                                             }};
    // Callers get a reference to the one shared table, not a copy, so calling this for each entry
    // of a long list does not rebuild it.
    return codec;
}

json::RecordCodec<SaveBackupEntry> const& json_codec(json::Tag<SaveBackupEntry>)
{
    using E = SaveBackupEntry;
    // `fileName`, `path`, `sizeBytes` and `modifiedUnix` are spelled as in `ModListEntry`, so code
    // that shows these values can treat both kinds of entry alike. Renaming a key in only one of
    // the tables would break that.
    static json::RecordCodec<E> const codec {"SaveBackupEntry", {
                                                                    json::field("fileName", &E::file_name),
                                                                    json::field("path", &E::path),
                                                                    json::field("sizeBytes", &E::size_bytes),
                                                                    json::field("modifiedUnix", &E::modified_unix),
                                                                }};
    return codec;
}

// The local alias only shortens the member pointers. The string given to the codec is separate
// text, so renaming the struct does not change it.
json::RecordCodec<ModOperationTask> const& json_codec(json::Tag<ModOperationTask>)
{
    using T = ModOperationTask;
    // `taskId` is a key of its own because the game id and file name do not tell two tasks apart
    // when the same mod is switched on and later off again.
    static json::RecordCodec<T> const codec {"ModOperationTask", {
                                                                     json::field("taskId", &T::task_id),
                                                                     json::field("gameId", &T::game_id),
                                                                     json::field("fileName", &T::file_name),
                                                                     json::field("enabled", &T::enabled),
                                                                 }};
    return codec;
}

json::RecordCodec<ModOperationProgress> const& json_codec(json::Tag<ModOperationProgress>)
{
    using P = ModOperationProgress;
    // Repeats the four keys of `ModOperationTask` and adds the outcome, so a progress record can
    // be matched to its task by `taskId` and understood without looking the task up. Keep the
    // shared keys spelled the same in both tables. `enabled` and `success` are separate: a failed
    // attempt to disable a mod can be told as `enabled` false with `success` false.
    static json::RecordCodec<P> const codec {"ModOperationProgress", {
                                                                         json::field("taskId", &P::task_id),
                                                                         json::field("gameId", &P::game_id),
                                                                         json::field("fileName", &P::file_name),
                                                                         json::field("enabled", &P::enabled),
                                                                         json::field("success", &P::success),
                                                                         json::field("message", &P::message),
                                                                     }};
    return codec;
}

json::RecordCodec<OrphanSidecarEntry> const& json_codec(json::Tag<OrphanSidecarEntry>)
{
    using E = OrphanSidecarEntry;
    // `fileName` and `displayName` are both sent, so the text that is shown can differ from the
    // name that identifies the entry. `hasBackupDir` is separate from `residualFiles`, which lets
    // an entry report a backup directory even when it lists no residual files.
    static json::RecordCodec<E> const codec {"OrphanSidecarEntry", {
                                                                       json::field("fileName", &E::file_name),
                                                                       json::field("displayName", &E::display_name),
                                                                       json::field("residualFiles", &E::residual_files),
                                                                       json::field("hasBackupDir", &E::has_backup_dir),
                                                                   }};
    return codec;
}

json::RecordCodec<OrphanScanResult> const& json_codec(json::Tag<OrphanScanResult>)
{
    using R = OrphanScanResult;
    // The two counts are members of their own and are not worked out from `orphans` here. Code
    // that filters or extends the list after the scan has to update them too, or the totals and
    // the list will disagree.
    static json::RecordCodec<R> const codec {"OrphanScanResult", {
                                                                     json::field("orphans", &R::orphans),
                                                                     json::field("residualFileCount", &R::residual_file_count),
                                                                     json::field("backupDirCount", &R::backup_dir_count),
                                                                 }};
    return codec;
}

json::RecordCodec<OrphanCleanupResult> const& json_codec(json::Tag<OrphanCleanupResult>)
{
    using R = OrphanCleanupResult;
    // Each kind of removal has its own key instead of one sum, so a cleanup that removed residual
    // files but left the mod order alone can be reported as such. The keys say what was removed,
    // where those of `OrphanScanResult` say what was found, and the two sets of names do not
    // overlap.
    static json::RecordCodec<R> const codec {"OrphanCleanupResult", {
                                                                        json::field("sidecarRemoved", &R::sidecar_removed),
                                                                        json::field("modOrderRemoved", &R::mod_order_removed),
                                                                        json::field("backupDirsRemoved", &R::backup_dirs_removed),
                                                                        json::field("residualFilesRemoved", &R::residual_files_removed),
                                                                    }};
    return codec;
}

json::RecordCodec<ImportRuleMatch> const& json_codec(json::Tag<ImportRuleMatch>)
{
    using M = ImportRuleMatch;
    // `targetDir` and `pathType` are spelled as in the extension and folder rules, while
    // `ModListEntry` calls its own pair `installTargetDir` and `installPathType`. Code that
    // carries values from a match to a list entry has to translate the names. `ruleKind` and
    // `ruleLabel` are separate keys, so rules of one kind can still be told apart by label.
    static json::RecordCodec<M> const codec {"ImportRuleMatch", {
                                                                    json::field("ruleKind", &M::rule_kind),
                                                                    json::field("ruleLabel", &M::rule_label),
                                                                    json::field("sourcePath", &M::source_path),
                                                                    json::field("targetDir", &M::target_dir),
                                                                    json::field("pathType", &M::path_type),
                                                                    json::field("fileCount", &M::file_count),
                                                                }};
    return codec;
}

json::RecordCodec<ImportInstallTarget> const& json_codec(json::Tag<ImportInstallTarget>)
{
    using T = ImportInstallTarget;
    // Each record is one pair of source and target, so a source that goes to two places takes two
    // records with the same `sourcePath`.
    static json::RecordCodec<T> const codec {"ImportInstallTarget", {
                                                                        json::field("sourcePath", &T::source_path),
                                                                        json::field("targetPath", &T::target_path),
                                                                    }};
    return codec;
}

// `sourcePath` is also a key of `ImportRuleMatch` and `ImportInstallTarget`. The three belong to
// different records, so a reader has to keep track of which object it is in.
json::RecordCodec<ImportSourceInspection> const& json_codec(json::Tag<ImportSourceInspection>)
{
    using I = ImportSourceInspection;
    // The "inferred" keys mirror `name`, `version`, `modType`, `source`, `description` and `image`
    // of `ModListEntry`. The prefix keeps values derived from the source apart from those of a
    // listed mod. `splitReason` goes with `splitDecision`, and `previewTextIsEnglish` describes
    // `previewText`, so code that changes one of a pair should set the other as well.
    static json::RecordCodec<I> const codec {"ImportSourceInspection", {
                                                                           json::field("sourcePath", &I::source_path),
                                                                           json::field("sizeBytes", &I::size_bytes),
                                                                           json::field("fileKind", &I::file_kind),
                                                                           json::field("imageFiles", &I::image_files),
                                                                           json::field("textFiles", &I::text_files),
                                                                           json::field("detectedGroupModCount", &I::detected_group_mod_count),
                                                                           json::field("detectedGroupName", &I::detected_group_name),
                                                                           json::field("splitDecision", &I::split_decision),
                                                                           json::field("splitReason", &I::split_reason),
                                                                           json::field("previewText", &I::preview_text),
                                                                           json::field("previewTextIsEnglish", &I::preview_text_is_english),
                                                                           json::field("ruleMatches", &I::rule_matches),
                                                                           json::field("inferredName", &I::inferred_name),
                                                                           json::field("inferredVersion", &I::inferred_version),
                                                                           json::field("inferredModType", &I::inferred_mod_type),
                                                                           json::field("inferredSource", &I::inferred_source),
                                                                           json::field("inferredDescription", &I::inferred_description),
                                                                           json::field("inferredImage", &I::inferred_image),
                                                                           json::field("installTargets", &I::install_targets),
                                                                       }};
    return codec;
}

json::RecordCodec<MessageResult> const& json_codec(json::Tag<MessageResult>)
{
    // `path` has its own key so that a receiver can use it without picking it out of the text of
    // `message`.
    static json::RecordCodec<MessageResult> const codec {"MessageResult", {
                                                                              json::field("message", &MessageResult::message),
                                                                              json::field("path", &MessageResult::path),
                                                                          }};
    return codec;
}

json::RecordCodec<TranslateResult> const& json_codec(json::Tag<TranslateResult>)
{
    using T = TranslateResult;
    // These keys are in snake case, unlike the camel case of the other tables. They are matched as
    // written, so changing them to `translatedText` and the like would break whoever reads
    // `translated_text`.
    static json::RecordCodec<T> const codec {"TranslateResult", {
                                                                    json::field("translated_text", &T::translated_text),
                                                                    json::field("source_lang", &T::source_lang),
                                                                    json::field("target_lang", &T::target_lang),
                                                                }};
    return codec;
}

}
