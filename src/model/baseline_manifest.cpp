/*
 * Turns a pure baseline manifest into JSON text and back, and builds the relative folder name of a
 * rule's snapshot. Two static field tables serve both directions, so a key is changed in one place
 * for reading and writing. The manifest's table reaches its list of rules through the rule's own
 * table. No file is touched here: text comes in from the caller or goes back to it.
 */
#include "model/baseline_manifest.h"

#include <fmt/format.h>

#include "model/codecs.h"

namespace korvel::model {

// snapshotDir is the only key not marked required, in line with its optional member: a rule may
// have no snapshot folder.
json::RecordCodec<PureBaselineManifestRule> const& json_codec(json::Tag<PureBaselineManifestRule>)
{
    using R = PureBaselineManifestRule;
    static json::RecordCodec<R> const codec {"PureBaselineManifestRule", {
                                                                             json::field("id", &R::id).required(),
                                                                             json::field("relativePath", &R::relative_path).required(),
                                                                             json::field("mode", &R::mode).required(),
                                                                             json::field("sourceExisted", &R::source_existed).required(),
                                                                             json::field("snapshotDir", &R::snapshot_dir),
                                                                         }};
    return codec;
}

// version is required but only stored; comparing it with kPureBaselineManifestVersion is left to
// the caller.
json::RecordCodec<PureBaselineManifest> const& json_codec(json::Tag<PureBaselineManifest>)
{
    using M = PureBaselineManifest;
    static json::RecordCodec<M> const codec {"PureBaselineManifest", {
                                                                         json::field("version", &M::version).required(),
                                                                         json::field("gameId", &M::game_id).required(),
                                                                         json::field("installDir", &M::install_dir).required(),
                                                                         json::field("createdUnix", &M::created_unix).required(),
                                                                         json::field("rules", &M::rules).required(),
                                                                     }};
    return codec;
}

// The position is used as given, so the caller counts from one. The width is a minimum: 1 gives
// snapshots/001 and 1000 gives snapshots/1000.
std::string baseline_snapshot_dir(std::size_t position)
{
    return fmt::format("snapshots/{:03}", position);
}

Result<PureBaselineManifest> read_pure_baseline_manifest(std::string_view text)
{
    return json::read_text<PureBaselineManifest>(text, json::ByteOrderMarks::Skip);
}

std::string write_pure_baseline_manifest(PureBaselineManifest const& manifest)
{
    return json::write_pretty(manifest);
}

}
