/*
 * Defines the stored JSON form of a mod's sidecar record and reads it back, either whole or as the
 * three facts a mod list needs. The codec tables build on each other: the full record contains
 * installed files and replaced roots, and an installed file may contain a placed identity. Reading
 * for a list takes a short table when the text is a JSON object and falls back to the full reader
 * for other text. The order of the full table therefore matters as well as its keys, because the
 * array form of a record goes by position.
 */
#include "model/sidecar_records.h"

#include "model/codecs.h"

namespace korvel::model {

// The one place that pairs a ModKind with its text, used for the JSON and by mod_kind_text alike.
// A new enumerator needs a row here, and changing a text changes what stored records have to say.
json::EnumKind<ModKind> const& json_kind(json::Tag<ModKind>)
{
    static json::EnumKind<ModKind> const kind {{ModKind::File, "file"}, {ModKind::Directory, "directory"}};
    return kind;
}

// Looks the text up in the JSON table instead of keeping a second list, so the word shown
// elsewhere cannot drift from the stored one.
std::string_view mod_kind_text(ModKind kind)
{
    return json_kind(json::Tag<ModKind> {}).name_of(kind);
}

// The size and time keys are left out when empty, so an identity of device 5 and inode 9 alone is
// written as {"device":5,"inode":9}. A reader can thus tell an identity without a size from one
// whose size is 0.
json::RecordCodec<PlacedIdentity> const& json_codec(json::Tag<PlacedIdentity>)
{
    using P = PlacedIdentity;
    static json::RecordCodec<P> const codec {"PlacedIdentity", json::all_fields_default, {
                                                                                             json::field("device", &P::device),
                                                                                             json::field("inode", &P::inode),
                                                                                             json::field("size", &P::size).omit_when_none(),
                                                                                             json::field("modifiedNs", &P::modified_ns).omit_when_none(),
                                                                                         }};
    return codec;
}

// The last three keys are left out when empty, so an entry that never had them is written back
// without them. The other optional members have no such mark. Their absence carries meaning:
// filling in a 0 for claimedUnix or claimTurn would turn an unranked claim into one with a rank.
json::RecordCodec<SidecarInstalledFile> const& json_codec(json::Tag<SidecarInstalledFile>)
{
    using F = SidecarInstalledFile;
    static json::RecordCodec<F> const codec {"SidecarInstalledFile", json::all_fields_default, {
                                                                                                   json::field("originalPath", &F::original_path),
                                                                                                   json::field("sourceRelativePath", &F::source_relative_path),
                                                                                                   json::field("targetRelativePath", &F::target_relative_path),
                                                                                                   json::field("storedName", &F::stored_name),
                                                                                                   json::field("targetPath", &F::target_path),
                                                                                                   json::field("backupPath", &F::backup_path),
                                                                                                   json::field("deploymentMode", &F::deployment_mode),
                                                                                                   json::field("previousDeploymentSourcePath", &F::previous_deployment_source_path),
                                                                                                   json::field("previousDeploymentOwnerKey", &F::previous_deployment_owner_key),
                                                                                                   json::field("placedIdentity", &F::placed_identity).omit_when_none(),
                                                                                                   json::field("claimedUnix", &F::claimed_unix).omit_when_none(),
                                                                                                   json::field("claimTurn", &F::claim_turn).omit_when_none(),
                                                                                               }};
    return codec;
}

// The absolute flag belongs with rootPath and has to travel with it, since the path text alone is
// stored without saying how it is to be resolved; a record that lacks the flag gets the member's
// default, false.
json::RecordCodec<SidecarReplacedRoot> const& json_codec(json::Tag<SidecarReplacedRoot>)
{
    using R = SidecarReplacedRoot;
    static json::RecordCodec<R> const codec {"SidecarReplacedRoot", json::all_fields_default, {
                                                                                                  json::field("rootPath", &R::root_path),
                                                                                                  json::field("absolute", &R::absolute),
                                                                                                  json::field("backupPath", &R::backup_path),
                                                                                                  json::field("isDirectory", &R::is_directory),
                                                                                              }};
    return codec;
}

// The order of the rows is part of the format, because a record in array form is read by position:
// name is element 0, enabled element 8 and hidden element 28, the last of 29. Inserting, removing
// or moving a row would make the later elements of such a record land in the wrong members, so a
// new field belongs at the end, together with its member in the struct.
json::RecordCodec<SidecarModMetadata> const& json_codec(json::Tag<SidecarModMetadata>)
{
    using M = SidecarModMetadata;
    // With json::all_fields_default a record that lacks a key keeps the member's initial value: an
    // empty optional or list, or "relative" for installPathType. Older records can so be read
    // after a field is added.
    static json::RecordCodec<M> const codec {"SidecarModMetadata", json::all_fields_default, {
                                                                                                 json::field("name", &M::name),
                                                                                                 json::field("type", &M::type),
                                                                                                 json::field("version", &M::version),
                                                                                                 json::field("description", &M::description),
                                                                                                 json::field("localizedName", &M::localized_name),
                                                                                                 json::field("localizedDescription", &M::localized_description),
                                                                                                 json::field("source", &M::source),
                                                                                                 json::field("QVUUID", &M::qv_uuid),
                                                                                                 json::field("enabled", &M::enabled),
                                                                                                 json::field("installedFiles", &M::installed_files),
                                                                                                 json::field("replacedRoots", &M::replaced_roots),
                                                                                                 json::field("createdDirs", &M::created_dirs),
                                                                                                 json::field("sizeBytes", &M::size_bytes),
                                                                                                 json::field("kind", &M::kind),
                                                                                                 json::field("fileCount", &M::file_count),
                                                                                                 json::field("modifiedUnix", &M::modified_unix),
                                                                                                 json::field("lastEnabledUnix", &M::last_enabled_unix),
                                                                                                 json::field("sequence", &M::sequence),
                                                                                                 json::field("image", &M::image),
                                                                                                 json::field("imageFiles", &M::image_files),
                                                                                                 json::field("installTargetDir", &M::install_target_dir),
                                                                                                 json::field("installPathType", &M::install_path_type),
                                                                                                 json::field("quickAppPath", &M::quick_app_path),
                                                                                                 json::field("selectedRulePaths", &M::selected_rule_paths),
                                                                                                 json::field("groupId", &M::group_id),
                                                                                                 json::field("groupName", &M::group_name),
                                                                                                 json::field("groupIndex", &M::group_index),
                                                                                                 json::field("parentArchive", &M::parent_archive),
                                                                                                 json::field("hidden", &M::hidden),
                                                                                             }};
    return codec;
}

// Reads the whole record, including the entry of each installed file; for a list of mods
// read_sidecar_list_facts does less work.
Result<SidecarModMetadata> read_sidecar_metadata(std::string_view text)
{
    return json::read_text<SidecarModMetadata>(text);
}

// A short table over the same stored JSON as the full record, and under the same record name. Its
// keys have to stay spelled as in the full table, or a fact would quietly read as absent. It fits
// the object form only: by position, element 1 would be taken for enabled, though the full record
// keeps its type there.
json::RecordCodec<SidecarListFacts> const& json_codec(json::Tag<SidecarListFacts>)
{
    using F = SidecarListFacts;
    static json::RecordCodec<F> const codec {"SidecarModMetadata", json::all_fields_default, {
                                                                                                 json::field("name", &F::name),
                                                                                                 json::field("enabled", &F::enabled),
                                                                                                 json::field("hidden", &F::hidden),
                                                                                             }};
    return codec;
}

// Chooses the reader by the first character that is not JSON whitespace. Both ways give the same
// three facts for a valid record, and an absent enabled or hidden stays empty instead of turning
// into false, so the caller decides what a missing flag means.
Result<SidecarListFacts> read_sidecar_list_facts(std::string_view text)
{
    // The array form names its fields by position, which only the whole
    // record's table gives.
    auto const start = text.find_first_not_of(" \t\r\n");
    // For "\n {" the start is 2 and the short table is used; for "[" the full one is. Empty or
    // blank text gives npos, which has to be tested first because text[npos] would read out of
    // range; the full reader then decides the result for such text.
    if (start == std::string_view::npos || text[start] != '{') {
        // A failed read leaves the function here with its error, so the facts below are taken from
        // a complete record only.
        auto record = TRY(read_sidecar_metadata(text));
        // The name can be moved out because the record is local and is dropped right after.
        return SidecarListFacts {std::move(record.name), record.enabled, record.hidden};
    }
    return json::read_text<SidecarListFacts>(text);
}

}
