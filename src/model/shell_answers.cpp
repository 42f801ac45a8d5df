/*
 * Gives the shell's answers and events their JSON keys, one codec table for each record type. The
 * Tag argument selects the overload, and each call for a type returns the same static table, built
 * on the first call. The member names happen to equal the keys, but the two are spelled
 * separately, so renaming a member does not rename what the receiver sees.
 */
#include "model/codecs.h"

namespace korvel::model {

json::RecordCodec<UpdateInfo> const& json_codec(json::Tag<UpdateInfo>)
{
    using U = UpdateInfo;
    static json::RecordCodec<U> const codec {"UpdateInfo", {
                                                               json::field("version", &U::version),
                                                               json::field("url", &U::url),
                                                               json::field("notes", &U::notes),
                                                               json::field("pubDate", &U::pubDate),
                                                               json::field("fileSize", &U::fileSize),
                                                           }};
    return codec;
}

// The total is optional, so a download of unknown size can still report its bytes; a receiver
// working out a percentage has to handle the missing total first.
json::RecordCodec<UpdateDownloadProgress> const& json_codec(json::Tag<UpdateDownloadProgress>)
{
    using P = UpdateDownloadProgress;
    static json::RecordCodec<P> const codec {"UpdateDownloadProgress", {
                                                                           json::field("downloadedBytes", &P::downloadedBytes),
                                                                           json::field("totalBytes", &P::totalBytes),
                                                                       }};
    return codec;
}

// The diagnostics and game checks are records themselves, so their own codecs decide the nested
// JSON and a change there alters this report too.
json::RecordCodec<StartupCheckReport> const& json_codec(json::Tag<StartupCheckReport>)
{
    using R = StartupCheckReport;
    static json::RecordCodec<R> const codec {"StartupCheckReport", {
                                                                       json::field("checkedAtUnix", &R::checkedAtUnix),
                                                                       json::field("runtimeDiagnostics", &R::runtimeDiagnostics),
                                                                       json::field("gameChecks", &R::gameChecks),
                                                                       json::field("issues", &R::issues),
                                                                   }};
    return codec;
}

}
