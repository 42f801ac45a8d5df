/*
 * Ties the profile structs to their JSON form. Each json_codec overload holds a table that pairs
 * JSON keys with struct members, and the Tag argument picks the overload, so the read and write
 * functions at the end only name the type. The tables are function-local statics, built once on
 * first use and then shared by reference. A key is spelled apart from its member: renaming a
 * member leaves the files alone, while changing a key changes the file format.
 */
#include "model/profile_records.h"

#include "model/codecs.h"

namespace korvel::model {

// QVUUID is marked defaulted, in line with its optional member; an entry has to bring its name,
// state and index itself.
json::RecordCodec<ModOrderEntry> const& json_codec(json::Tag<ModOrderEntry>)
{
    using E = ModOrderEntry;
    static json::RecordCodec<E> const codec {"ModOrderEntry", {
                                                                  json::field("QVUUID", &E::qv_uuid).defaulted(),
                                                                  json::field("name", &E::name).required(),
                                                                  json::field("enabled", &E::enabled).required(),
                                                                  json::field("index", &E::index).required(),
                                                              }};
    return codec;
}

// Only the profile's name is marked required. The version is written as the record holds it and
// starts empty, so a new file says "2.0" only if the caller has put kModOrderFileVersion there.
json::RecordCodec<ModOrderFile> const& json_codec(json::Tag<ModOrderFile>)
{
    using F = ModOrderFile;
    static json::RecordCodec<F> const codec {"ModOrderFile", {
                                                                 json::field("name", &F::name).required(),
                                                                 json::field("description", &F::description),
                                                                 json::field("createdAt", &F::created_at),
                                                                 json::field("gameTitle", &F::game_title),
                                                                 json::field("version", &F::version),
                                                                 json::field("modOrder", &F::mod_order),
                                                             }};
    return codec;
}

json::RecordCodec<ModProfileSummary> const& json_codec(json::Tag<ModProfileSummary>)
{
    using S = ModProfileSummary;
    static json::RecordCodec<S> const codec {"ModProfileSummary", {
                                                                      json::field("id", &S::id),
                                                                      json::field("name", &S::name),
                                                                      json::field("path", &S::path),
                                                                      json::field("sizeBytes", &S::size_bytes),
                                                                      json::field("modCount", &S::mod_count),
                                                                      json::field("enabledCount", &S::enabled_count),
                                                                      json::field("createdUnix", &S::created_unix),
                                                                  }};
    return codec;
}

// Text that does not read comes back as a failed Result, which the caller has to check before
// using the record.
Result<ModOrderFile> read_mod_order_file(std::string_view text)
{
    return json::read_text<ModOrderFile>(text);
}

std::string write_mod_order_file(ModOrderFile const& file)
{
    return json::write_pretty(file);
}

}
