/*
 * Describes how the Paradox launcher answers are written to and read from JSON. Each codec pairs a
 * JSON key with a member of its record, and the JSON engine picks the overload by its tag
 * argument. The game info record is the exception: its known-game members get hand-built fields
 * that write their value but ignore it on reading. The codecs are built on first use and then
 * shared, so callers get references that stay valid while the program runs.
 */
#include "games/paradox_codecs.h"

namespace korvel::games {

namespace {

// The known game's own texts sit beside what the machine gave in the answer.
// They come from the program's table, so reading a text never sets them.
json::FieldSpec<ParadoxGameInfo> game_text(std::string key, std::string_view ParadoxGame::*member)
{
    // The spec is filled by hand because the text lies one level down, in the record's game
    // member, while the JSON object stays flat.
    json::FieldSpec<ParadoxGameInfo> spec;
    spec.key = std::move(key);
    // The value is still consumed, so the input stands after it and the next key can be read.
    spec.decode = [](json::Input& in, ParadoxGameInfo&) { return in.skip(); };
    // The member pointer is captured by value, since the spec lives on in a static codec long
    // after this call has returned.
    spec.encode = [member](json::Writer& w, ParadoxGameInfo const& info) { w.string(info.game.*member); };
    // The field never reports itself as none, not even for an empty text.
    spec.is_none = [](ParadoxGameInfo const&) { return false; };
    return spec;
}

// The counterpart of game_text for the one known-game member that is an enum: it is written
// through the enum's own JSON kind but likewise skipped on reading.
json::FieldSpec<ParadoxGameInfo> game_enable_kind(std::string key)
{
    json::FieldSpec<ParadoxGameInfo> spec;
    spec.key = std::move(key);
    spec.decode = [](json::Input& in, ParadoxGameInfo&) { return in.skip(); };
    spec.encode = [](json::Writer& w, ParadoxGameInfo const& info) {
        // Goes through the names listed in json_kind below, so the spelling of the kinds is kept
        // in one place.
        json::Kind<ParadoxEnableKind>::encode(w, info.game.enable_kind);
    };
    spec.is_none = [](ParadoxGameInfo const&) { return false; };
    return spec;
}

}

// Maps each enable kind to its JSON text. A new enumerator needs its pair here before it can be
// written.
json::EnumKind<ParadoxEnableKind> const& json_kind(json::Tag<ParadoxEnableKind>)
{
    static json::EnumKind<ParadoxEnableKind> const kind {{ParadoxEnableKind::DlcLoad, "dlc_load"},
        {ParadoxEnableKind::Sqlite, "sqlite"}};
    return kind;
}

// One flat object made from two sources: the hand-built fields come from the program's table and
// are not taken back on reading, while userDirPath, indexDirPath and canEnable are plain members
// read and written alike.
json::RecordCodec<ParadoxGameInfo> const& json_codec(json::Tag<ParadoxGameInfo>)
{
    using I = ParadoxGameInfo;
    // A function-local static is built once, on the first call, even when several threads arrive
    // together. The codecs below rely on the same rule.
    static json::RecordCodec<I> const codec {"ParadoxGameInfo", {
                                                                    game_text("key", &ParadoxGame::key),
                                                                    game_text("displayName", &ParadoxGame::display_name),
                                                                    game_text("userDir", &ParadoxGame::user_dir),
                                                                    game_text("exe", &ParadoxGame::exe),
                                                                    game_text("steamDir", &ParadoxGame::steam_dir),
                                                                    game_enable_kind("enableKind"),
                                                                    game_text("note", &ParadoxGame::note),
                                                                    json::field("userDirPath", &I::user_dir_path),
                                                                    json::field("indexDirPath", &I::index_dir_path),
                                                                    json::field("canEnable", &I::can_enable),
                                                                }};
    return codec;
}

// The form of the entries that list_paradox_index_entries builds. The key texts are separate from
// the member names, so renaming a member leaves the JSON as it is, while changing a key changes
// what readers of the answer must look for.
json::RecordCodec<ParadoxIndexEntry> const& json_codec(json::Tag<ParadoxIndexEntry>)
{
    using E = ParadoxIndexEntry;
    static json::RecordCodec<E> const codec {"ParadoxIndexEntry", {
                                                                      json::field("file", &E::file),
                                                                      json::field("name", &E::name),
                                                                      json::field("version", &E::version),
                                                                      json::field("contentPath", &E::content_path),
                                                                      json::field("pathOk", &E::path_ok),
                                                                      json::field("enabled", &E::enabled),
                                                                  }};
    return codec;
}

// The fields are bound by member pointer, so a member's type decides the JSON form of its value
// and a changed type changes the answer too.
json::RecordCodec<ParadoxStatus> const& json_codec(json::Tag<ParadoxStatus>)
{
    using S = ParadoxStatus;
    static json::RecordCodec<S> const codec {"ParadoxStatus", {
                                                                  json::field("installed", &S::installed),
                                                                  json::field("enabled", &S::enabled),
                                                                  json::field("dangling", &S::dangling),
                                                                  json::field("runningProcesses", &S::running_processes),
                                                              }};
    return codec;
}

// The form of what write_paradox_mod_index returns after a successful write. The last two fields
// carry what did not stop it: that a remote id was dropped from the index, and which dependencies
// were not among the known names.
json::RecordCodec<ParadoxEnableResult> const& json_codec(json::Tag<ParadoxEnableResult>)
{
    using R = ParadoxEnableResult;
    static json::RecordCodec<R> const codec {"ParadoxEnableResult", {
                                                                        json::field("indexFile", &R::index_file),
                                                                        json::field("indexPath", &R::index_path),
                                                                        json::field("contentPath", &R::content_path),
                                                                        json::field("removedRemoteFileId", &R::removed_remote_file_id),
                                                                        json::field("missingDependencies", &R::missing_dependencies),
                                                                    }};
    return codec;
}

// The first text names the record and the list that follows holds its keys. A member added to the
// struct stays out of the JSON until it gets a line here.
json::RecordCodec<ParadoxModFolder> const& json_codec(json::Tag<ParadoxModFolder>)
{
    using F = ParadoxModFolder;
    static json::RecordCodec<F> const codec {"ParadoxModFolder", {
                                                                     json::field("folder", &F::folder),
                                                                     json::field("fullPath", &F::full_path),
                                                                     json::field("name", &F::name),
                                                                     json::field("version", &F::version),
                                                                     json::field("supportedVersion", &F::supported_version),
                                                                     json::field("dependencies", &F::dependencies),
                                                                     json::field("hasDescriptor", &F::has_descriptor),
                                                                     json::field("indexFileName", &F::index_file_name),
                                                                 }};
    return codec;
}

}
