/*
 * Ties the members of DownloadProgress to the JSON keys the page receives, through one codec built
 * on first use.
 */
#include "model/download_records.h"

namespace korvel::model {

json::RecordCodec<DownloadProgress> const& json_codec(json::Tag<DownloadProgress>)
{
    using P = DownloadProgress;
    // The quoted keys alone decide what is sent; renaming a member leaves the payload as it is.
    static json::RecordCodec<P> const codec {"DownloadProgress", {
                                                                     json::field("taskId", &P::taskId),
                                                                     json::field("receivedBytes", &P::receivedBytes),
                                                                     json::field("totalBytes", &P::totalBytes),
                                                                     json::field("stage", &P::stage),
                                                                 }};
    return codec;
}

}
