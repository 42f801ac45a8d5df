/*
 * Reads and writes the per-mod install modes, and reads the update-check file and condenses it
 * into a summary. The install modes go both ways through one codec, while the update file has only
 * a reader here. Its record then goes to `update_detection_summary`, which replaces the list of
 * results with its length. The summary has a codec of its own so that it can be passed on as JSON.
 */
#include "model/install_mode_records.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "model/codecs.h"

namespace korvel::model {

json::RecordCodec<ModInstallModeFile> const& json_codec(json::Tag<ModInstallModeFile>)
{
    // Keys and values are plain strings to the codec. It neither splits the key at "|" nor checks
    // that the value is "copy" or "hard_link", so code that uses the map has to handle other
    // values.
    static json::RecordCodec<ModInstallModeFile> const codec {"ModInstallModeFile", {
                                                                                        json::field("mods", &ModInstallModeFile::mods),
                                                                                    }};
    return codec;
}

json::RecordCodec<SidecarUpdateFile> const& json_codec(json::Tag<SidecarUpdateFile>)
{
    using U = SidecarUpdateFile;
    // The elements of `updateResults` are held as raw JSON, so their shape can vary without making
    // the read fail.
    static json::RecordCodec<U> const codec {"SidecarUpdateFile", json::all_fields_default, {
                                                                                                json::field("hasDetected", &U::has_detected),
                                                                                                json::field("checkedCount", &U::checked_count),
                                                                                                json::field("totalCount", &U::total_count),
                                                                                                json::field("detectionCompletedTime", &U::detection_completed_time),
                                                                                                json::field("updateResults", &U::update_results),
                                                                                            }};
    return codec;
}

json::RecordCodec<UpdateDetectionSummary> const& json_codec(json::Tag<UpdateDetectionSummary>)
{
    using S = UpdateDetectionSummary;
    // `updatesCount` stands where the file has `updateResults`; the other four keys are spelled as
    // in the file.
    static json::RecordCodec<S> const codec {"UpdateDetectionSummary", {
                                                                           json::field("hasDetected", &S::has_detected),
                                                                           json::field("checkedCount", &S::checked_count),
                                                                           json::field("totalCount", &S::total_count),
                                                                           json::field("updatesCount", &S::updates_count),
                                                                           json::field("detectionCompletedTime", &S::detection_completed_time),
                                                                       }};
    return codec;
}

Result<ModInstallModeFile> read_mod_install_mode_file(std::string_view text)
{
    return json::read_text<ModInstallModeFile>(text, json::ByteOrderMarks::Skip);
}

std::string write_mod_install_mode_file(ModInstallModeFile const& file)
{
    return json::write_pretty(file);
}

Result<SidecarUpdateFile> read_sidecar_update_file(std::string_view text)
{
    return json::read_text<SidecarUpdateFile>(text);
}

UpdateDetectionSummary update_detection_summary(SidecarUpdateFile const& file)
{
    // The values are matched to the members by position, and the three counts share one type, so
    // reordering the struct without this list would swap them with no compile error. The size is
    // capped before the cast: 3 results give 3, while 4294967296 would give 4294967295 where a
    // bare cast would wrap to 0. The checked and total counts are copied as read and not compared
    // with the number of results.
    return UpdateDetectionSummary {
        file.has_detected,
        file.checked_count,
        file.total_count,
        static_cast<std::uint32_t>(std::min<std::size_t>(file.update_results.size(), std::numeric_limits<std::uint32_t>::max())),
        file.detection_completed_time,
    };
}

}
