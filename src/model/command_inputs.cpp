/*
 * Gives the JSON engine a field table for each input record defined here, from adding or editing a
 * game to importing and downloading mods. Each table is a local static that is built on the first
 * call and handed out by const reference. Entries marked required must be in the input; the
 * defaulted marks and json::all_fields_default allow keys to be left out. The localisation edit
 * alone passes a kind of its own, TextEditKind, because it has to tell null from an absent key.
 * The tables set no ranges and no rules between fields, so the code that uses a record has to
 * check those.
 */
#include "model/command_inputs.h"

namespace korvel::model {

using json::field;

// Only name is required. Because the record can also arrive as an array, the order of the table is
// part of the input format: name is element 1, notes is element 10 and gamePath is element 11.
// Inserting or moving an entry shifts the meaning of every later element for callers that send
// arrays, even though callers that send objects would notice nothing.
json::RecordCodec<AddUserGameInput> const& json_codec(json::Tag<AddUserGameInput>)
{
    using R = AddUserGameInput;
    // Fields 2 to 10 may be left off the end of the array form; 11 to 16 may not.
    static json::RecordCodec<R> const codec {"AddUserGameInput", {
                                                                     field("name", &R::name).required(),
                                                                     field("launcherHint", &R::launcher_hint),
                                                                     field("modStorageKey", &R::mod_storage_key).defaulted(),
                                                                     field("modManagementMode", &R::mod_management_mode).defaulted(),
                                                                     field("executableHint", &R::executable_hint),
                                                                     field("defaultModPath", &R::default_mod_path).defaulted(),
                                                                     field("defaultSavePath", &R::default_save_path).defaulted(),
                                                                     field("importRules", &R::import_rules).defaulted(),
                                                                     field("description", &R::description),
                                                                     field("notes", &R::notes),
                                                                     field("gamePath", &R::game_path),
                                                                     field("launchLevel", &R::launch_level),
                                                                     field("installDir", &R::install_dir),
                                                                     field("modsDir", &R::mods_dir),
                                                                     field("savesDir", &R::saves_dir),
                                                                     field("coverImagePath", &R::cover_image_path),
                                                                 }};
    // C++ initialises a local static once, even when several threads arrive together, so callers
    // get the same table and may keep the reference for as long as the program runs. The other
    // functions here rely on this too.
    return codec;
}

// gameId picks the game to change and is the only required key. Compared with AddUserGameInput
// there is no gamePath, installDir or modsDir, so an update cannot carry them. Keys such as
// modStorageKey and importRules are marked defaulted there but not here. The order differs as
// well: launchLevel is entry 4 here and entry 12 there, so entries should not be copied from one
// table to the other by position.
json::RecordCodec<UpdateUserGameInput> const& json_codec(json::Tag<UpdateUserGameInput>)
{
    using R = UpdateUserGameInput;
    static json::RecordCodec<R> const codec {"UpdateUserGameInput", {
                                                                        field("gameId", &R::game_id).required(),
                                                                        field("name", &R::name),
                                                                        field("launcherHint", &R::launcher_hint),
                                                                        field("launchLevel", &R::launch_level),
                                                                        field("modStorageKey", &R::mod_storage_key),
                                                                        field("modManagementMode", &R::mod_management_mode),
                                                                        field("executableHint", &R::executable_hint),
                                                                        field("defaultModPath", &R::default_mod_path),
                                                                        field("defaultSavePath", &R::default_save_path),
                                                                        field("importRules", &R::import_rules),
                                                                        field("description", &R::description),
                                                                        field("notes", &R::notes),
                                                                        field("savesDir", &R::saves_dir),
                                                                        field("coverImagePath", &R::cover_image_path),
                                                                    }};
    return codec;
}

// gameId and fileName are both required, since together they say which mod is meant. The remaining
// entries carry no mark and use the ordinary kind of their member, so unlike the localisation edit
// below this table adds no handling of its own for null.
json::RecordCodec<UpdateModInfoInput> const& json_codec(json::Tag<UpdateModInfoInput>)
{
    using R = UpdateModInfoInput;
    static json::RecordCodec<R> const codec {"UpdateModInfoInput", {
                                                                       field("gameId", &R::game_id).required(),
                                                                       field("fileName", &R::file_name).required(),
                                                                       field("name", &R::name),
                                                                       field("version", &R::version),
                                                                       field("modType", &R::mod_type),
                                                                       field("source", &R::source),
                                                                       field("description", &R::description),
                                                                       field("image", &R::image),
                                                                       field("installTargetDir", &R::install_target_dir),
                                                                       field("installPathType", &R::install_path_type),
                                                                       field("quickAppPath", &R::quick_app_path),
                                                                       field("updateArchivePath", &R::update_archive_path),
                                                                   }};
    return codec;
}

namespace {

// Null is a value of its own here; the record's reader leaves an absent key alone.
struct TextEditKind {
    // Called only when the key is present, so it must leave the edit set, even for null. There are
    // three outcomes: an absent key leaves the edit unset, null sets it to hold no text, and
    // "Sword" sets it to hold that text.
    json::Status decode(json::Input& in, TextEdit& out) const
    {
        // This is the inner of two optional layers. It lets the standard kind for optional text do
        // the parsing, with null arriving as an empty optional.
        std::optional<std::string> value;
        KORVEL_JSON_CHECK(json::Kind<std::optional<std::string>>::decode(in, value));
        // Assigning the inner optional as a whole fills the outer one, whatever the inner one
        // holds. Assigning std::nullopt directly for a null input would empty the outer layer
        // instead, and a request to clear the text would look like no request at all.
        out = std::move(value);
        return {};
    }
    // Writing folds two states into one: an unset edit and an edit that holds no text both come
    // out as null. Text written this way and read back therefore yields a set edit in either case,
    // so the difference exists only in what was read from a caller.
    void encode(json::Writer& w, TextEdit const& value) const
    {
        // The test guards the dereference, because an unset edit has no inner optional to read.
        json::Kind<std::optional<std::string>>::encode(w, value ? *value : std::nullopt);
    }
};

}

// The two localised texts are edited independently: sending localizedName as null and leaving out
// localizedDescription sets the first edit to hold no text and leaves the second unset. Both
// entries must name TextEditKind explicitly; a further text that needs the same three outcomes has
// to do so too.
json::RecordCodec<UpdateModLocalizationInput> const& json_codec(json::Tag<UpdateModLocalizationInput>)
{
    using R = UpdateModLocalizationInput;
    static json::RecordCodec<R> const codec {"UpdateModLocalizationInput", {
                                                                               field("gameId", &R::game_id).required(),
                                                                               field("fileName", &R::file_name).required(),
                                                                               field("localizedName", &R::localized_name, TextEditKind {}),
                                                                               field("localizedDescription", &R::localized_description, TextEditKind {}),
                                                                           }};
    return codec;
}

// The rule that keys may be left out is given once for the whole table, so a field added here
// falls under it without a mark of its own. A field that must be present would need a different
// arrangement.
json::RecordCodec<ImportModOptions> const& json_codec(json::Tag<ImportModOptions>)
{
    using R = ImportModOptions;
    static json::RecordCodec<R> const codec {"ImportModOptions", json::all_fields_default, {
                                                                                               field("selectedRulePaths", &R::selected_rule_paths),
                                                                                               field("name", &R::name),
                                                                                               field("version", &R::version),
                                                                                               field("modType", &R::mod_type),
                                                                                               field("source", &R::source),
                                                                                               field("description", &R::description),
                                                                                               field("image", &R::image),
                                                                                               field("splitGroupArchive", &R::split_group_archive),
                                                                                               field("groupName", &R::group_name),
                                                                                           }};
    return codec;
}

// Each item of a batch brings its own source path and its own options, so items in one batch can
// be imported with different settings. Only the path is required.
json::RecordCodec<ImportModBatchItemInput> const& json_codec(json::Tag<ImportModBatchItemInput>)
{
    using R = ImportModBatchItemInput;
    static json::RecordCodec<R> const codec {"ImportModBatchItemInput", {
                                                                            field("sourcePath", &R::source_path).required(),
                                                                            field("options", &R::options),
                                                                        }};
    return codec;
}

// The four keys have the same spelling as in AddUserGameInput, so a caller can take them from the
// same form. Only name is required; defaultSavePath has no defaulted mark here, although it has
// one there.
json::RecordCodec<DetectKnownGamePathsInput> const& json_codec(json::Tag<DetectKnownGamePathsInput>)
{
    using R = DetectKnownGamePathsInput;
    static json::RecordCodec<R> const codec {"DetectKnownGamePathsInput", {
                                                                              field("name", &R::name).required(),
                                                                              field("launcherHint", &R::launcher_hint),
                                                                              field("executableHint", &R::executable_hint),
                                                                              field("defaultSavePath", &R::default_save_path),
                                                                          }};
    return codec;
}

// enabled and model are required together, so an input that switches the feature off must still
// name a model. apiKey is the one entry that is not required.
json::RecordCodec<AiConfigInput> const& json_codec(json::Tag<AiConfigInput>)
{
    using R = AiConfigInput;
    static json::RecordCodec<R> const codec {"AiConfigInput", {
                                                                  field("enabled", &R::enabled).required(),
                                                                  field("model", &R::model).required(),
                                                                  field("apiKey", &R::api_key),
                                                              }};
    return codec;
}

// The source, domain and modId keys are all required to say what to download. The rest may be left
// out: fileId narrows the request to one file, and the four after it describe the mod. The table
// accepts any text that fits the members, so an unknown source has to be caught by the code that
// acts on the request.
json::RecordCodec<CardDownloadRequest> const& json_codec(json::Tag<CardDownloadRequest>)
{
    using R = CardDownloadRequest;
    static json::RecordCodec<R> const codec {"CardDownloadRequest", {
                                                                        field("source", &R::source).required(),
                                                                        field("domain", &R::domain).required(),
                                                                        field("modId", &R::mod_id).required(),
                                                                        field("fileId", &R::file_id).defaulted(),
                                                                        field("name", &R::name).defaulted(),
                                                                        field("description", &R::description).defaulted(),
                                                                        field("imageUrl", &R::image_url).defaulted(),
                                                                        field("pageUrl", &R::page_url).defaulted(),
                                                                    }};
    return codec;
}

// These are the same four descriptive keys that end CardDownloadRequest, here as a record in which
// every one may be absent. A change to a key's spelling has to be made in both tables if callers
// are to keep using one form for both.
json::RecordCodec<WebModMetadataInput> const& json_codec(json::Tag<WebModMetadataInput>)
{
    using R = WebModMetadataInput;
    static json::RecordCodec<R> const codec {"WebModMetadataInput", json::all_fields_default, {
                                                                                                  field("name", &R::name),
                                                                                                  field("description", &R::description),
                                                                                                  field("imageUrl", &R::image_url),
                                                                                                  field("pageUrl", &R::page_url),
                                                                                              }};
    return codec;
}

// All four numbers are required, so a rectangle is never completed from defaults when one side is
// missing. Their ranges are not checked: a width of 0 passes through this table like any other
// number.
json::RecordCodec<WebviewBounds> const& json_codec(json::Tag<WebviewBounds>)
{
    using R = WebviewBounds;
    static json::RecordCodec<R> const codec {"WebviewBounds", {
                                                                  field("x", &R::x).required(),
                                                                  field("y", &R::y).required(),
                                                                  field("width", &R::width).required(),
                                                                  field("height", &R::height).required(),
                                                              }};
    return codec;
}

// itemId is the only required key although it stands second; being first in a table does not make
// an entry required. appId has no mark and name is defaulted, so the code handling the request
// must be ready for an item without either of them.
json::RecordCodec<WorkshopDownloadRequest> const& json_codec(json::Tag<WorkshopDownloadRequest>)
{
    using R = WorkshopDownloadRequest;
    static json::RecordCodec<R> const codec {"WorkshopDownloadRequest", {
                                                                            field("appId", &R::app_id),
                                                                            field("itemId", &R::item_id).required(),
                                                                            field("name", &R::name).defaulted(),
                                                                        }};
    return codec;
}

}
