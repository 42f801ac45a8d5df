/*
 * Maps conflict and mod-analysis records to JSON keys and converts conflicts between their stored
 * and their reported form. On loading, read_persisted_conflicts_file parses the text and
 * conflicts_from_persisted reduces the result to plain conflicts; on saving,
 * persisted_conflicts_from and write_persisted_conflicts_file go the opposite way. The codecs are
 * function-local statics, built on first use and then handed out by reference, so callers share
 * one table for each type and nothing depends on initialisation order between source files.
 */
#include "model/conflict_records.h"

#include "model/codecs.h"

namespace korvel::model {

json::RecordCodec<PersistedConflictRecord> const& json_codec(json::Tag<PersistedConflictRecord>)
{
    using R = PersistedConflictRecord;
    // The keys "path" and "file" stay in the table so that texts carrying them still fill the
    // record, although persisted_conflicts_from leaves both none.
    static json::RecordCodec<R> const codec {"PersistedConflictRecord", json::all_fields_default, {
                                                                                                      json::field("relativePath", &R::relative_path),
                                                                                                      json::field("path", &R::path),
                                                                                                      json::field("file", &R::file),
                                                                                                      json::field("owners", &R::owners),
                                                                                                      json::field("enabledOwners", &R::enabled_owners),
                                                                                                  }};
    return codec;
}

json::RecordCodec<PersistedConflictsFile> const& json_codec(json::Tag<PersistedConflictsFile>)
{
    static json::RecordCodec<PersistedConflictsFile> const codec {"PersistedConflictsFile", {
                                                                                                json::field("conflicts", &PersistedConflictsFile::conflicts),
                                                                                            }};
    return codec;
}

json::RecordCodec<ModConflict> const& json_codec(json::Tag<ModConflict>)
{
    using C = ModConflict;
    // Unlike the stored record's codec, this one drops "relativePath" when it is none, so the two
    // are not interchangeable even though three of their keys agree.
    static json::RecordCodec<C> const codec {"ModConflict", json::all_fields_default, {
                                                                                          json::field("relativePath", &C::relative_path).omit_when_none(),
                                                                                          json::field("owners", &C::owners),
                                                                                          json::field("enabledOwners", &C::enabled_owners),
                                                                                      }};
    return codec;
}

json::RecordCodec<ModAnalysisEntry> const& json_codec(json::Tag<ModAnalysisEntry>)
{
    using E = ModAnalysisEntry;
    static json::RecordCodec<E> const codec {"ModAnalysisEntry", {
                                                                     json::field("fileName", &E::file_name),
                                                                     json::field("enabled", &E::enabled),
                                                                     json::field("kind", &E::kind),
                                                                     json::field("fileCount", &E::file_count),
                                                                     json::field("relativeFiles", &E::relative_files),
                                                                 }};
    return codec;
}

json::RecordCodec<GameModsAnalysis> const& json_codec(json::Tag<GameModsAnalysis>)
{
    using A = GameModsAnalysis;
    // The nested entries and conflicts are written by their own codecs above, so a conflict inside
    // an analysis follows the same rule for a missing relative path.
    static json::RecordCodec<A> const codec {"GameModsAnalysis", {
                                                                     json::field("gameId", &A::game_id),
                                                                     json::field("modsDir", &A::mods_dir),
                                                                     json::field("loadOrder", &A::load_order),
                                                                     json::field("entries", &A::entries),
                                                                     json::field("conflicts", &A::conflicts),
                                                                 }};
    return codec;
}

// A text that does not parse comes back as the error of the Result, not as an empty list of
// conflicts.
Result<PersistedConflictsFile> read_persisted_conflicts_file(std::string_view text)
{
    return json::read_text<PersistedConflictsFile>(text, json::ByteOrderMarks::Skip);
}

std::string write_persisted_conflicts_file(PersistedConflictsFile const& file)
{
    return json::write_pretty(file);
}

// Makes one stored record for each conflict, in the given order; nothing is merged or sorted, so
// duplicates stay duplicates.
PersistedConflictsFile persisted_conflicts_from(std::vector<ModConflict> const& conflicts)
{
    PersistedConflictsFile file;
    file.conflicts.reserve(conflicts.size());
    // The braces fill PersistedConflictRecord by position, the two nullopt standing for `path` and
    // `file`. Neighbouring members share a type, so swapping `owners` and `enabled_owners` in the
    // struct would still compile and would exchange the two lists here.
    for (auto const& conflict : conflicts)
        file.conflicts.push_back({conflict.relative_path, std::nullopt, std::nullopt, conflict.owners, conflict.enabled_owners});
    return file;
}

// Keeps order and count but carries over neither `path` nor `file`; converting back therefore
// gives records in which both are none, whatever the file held before.
std::vector<ModConflict> conflicts_from_persisted(PersistedConflictsFile const& file)
{
    std::vector<ModConflict> conflicts;
    conflicts.reserve(file.conflicts.size());
    for (auto const& record : file.conflicts)
        conflicts.push_back({record.relative_path, record.owners, record.enabled_owners});
    return conflicts;
}

}
