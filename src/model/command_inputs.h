#pragma once

// The records that the page sends as command arguments. The back end only reads
// them; each handler receives the finished record. Reading checks form only
// (keys, JSON types, ranges, presence): trimming and every check of content
// belong to the handler.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "model/codecs.h"
#include "model/import_rules.h"

namespace korvel::model {

// The game to add; only `name` is required, the texts default to "".
struct AddUserGameInput {
    std::string name;
    std::string launcher_hint;
    std::optional<std::string> mod_storage_key;
    std::optional<std::string> mod_management_mode;
    std::string executable_hint;
    std::optional<std::string> default_mod_path;
    std::optional<std::string> default_save_path;
    std::optional<ImportInstallRules> import_rules;
    std::string description;
    std::string notes;
    std::optional<std::string> game_path;
    std::optional<std::uint32_t> launch_level;
    std::optional<std::string> install_dir;
    std::optional<std::string> mods_dir;
    std::optional<std::string> saves_dir;
    std::optional<std::string> cover_image_path;

    bool operator==(AddUserGameInput const&) const = default;
};

// The changes to one game; a field that is none leaves the stored value.
struct UpdateUserGameInput {
    std::string game_id;
    std::optional<std::string> name;
    std::optional<std::string> launcher_hint;
    std::optional<std::uint32_t> launch_level;
    std::optional<std::string> mod_storage_key;
    std::optional<std::string> mod_management_mode;
    std::optional<std::string> executable_hint;
    std::optional<std::string> default_mod_path;
    std::optional<std::string> default_save_path;
    std::optional<ImportInstallRules> import_rules;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<std::string> saves_dir;
    std::optional<std::string> cover_image_path;

    bool operator==(UpdateUserGameInput const&) const = default;
};

// The changes to one mod's editable metadata; the handler replaces each stored
// field with the record's value.
struct UpdateModInfoInput {
    std::string game_id;
    std::string file_name;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> mod_type;
    std::optional<std::string> source;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::string> install_target_dir;
    std::optional<std::string> install_path_type;
    std::optional<std::string> quick_app_path;
    std::optional<std::string> update_archive_path;

    bool operator==(UpdateModInfoInput const&) const = default;
};

// New translated texts of one mod; none leaves a stored text as it is.
// A text the page may leave out (keep the stored one), send as null (clear it)
// or send (set it): the outer none is "left out".
using TextEdit = std::optional<std::optional<std::string>>;

struct UpdateModLocalizationInput {
    std::string game_id;
    std::string file_name;
    TextEdit localized_name;
    TextEdit localized_description;

    bool operator==(UpdateModLocalizationInput const&) const = default;
};

// How one source is imported; every field has a default.
struct ImportModOptions {
    std::vector<std::string> selected_rule_paths;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> mod_type;
    std::optional<std::string> source;
    std::optional<std::string> description;
    std::optional<std::string> image;
    bool split_group_archive = false;
    std::optional<std::string> group_name;

    bool operator==(ImportModOptions const&) const = default;
};

struct ImportModBatchItemInput {
    std::string source_path;
    std::optional<ImportModOptions> options;

    bool operator==(ImportModBatchItemInput const&) const = default;
};

// What is known of a game whose folders are to be found.
struct DetectKnownGamePathsInput {
    std::string name;
    std::optional<std::string> launcher_hint;
    std::optional<std::string> executable_hint;
    std::optional<std::string> default_save_path;

    bool operator==(DetectKnownGamePathsInput const&) const = default;
};

// The AI settings as the page saves them; `api_key` none keeps the stored key.
struct AiConfigInput {
    bool enabled = false;
    std::string model;
    std::optional<std::string> api_key;

    bool operator==(AiConfigInput const&) const = default;
};

// A download asked for from a catalogue card, a browse page or the assistant.
struct CardDownloadRequest {
    std::string source;
    std::string domain;
    std::string mod_id;
    std::optional<std::string> file_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> page_url;

    bool operator==(CardDownloadRequest const&) const = default;
};

// Page details attached to a mod downloaded from the browsing view.
struct WebModMetadataInput {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> page_url;

    bool operator==(WebModMetadataInput const&) const = default;
};

// The browsing view's rectangle in logical pixels, as sent (the handlers raise
// a width or height below 100).
struct WebviewBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(WebviewBounds const&) const = default;
};

struct WorkshopDownloadRequest {
    std::optional<std::int64_t> app_id;
    std::int64_t item_id = 0;
    std::optional<std::string> name;

    bool operator==(WorkshopDownloadRequest const&) const = default;
};

json::RecordCodec<AddUserGameInput> const& json_codec(json::Tag<AddUserGameInput>);
json::RecordCodec<UpdateUserGameInput> const& json_codec(json::Tag<UpdateUserGameInput>);
json::RecordCodec<UpdateModInfoInput> const& json_codec(json::Tag<UpdateModInfoInput>);
json::RecordCodec<UpdateModLocalizationInput> const& json_codec(json::Tag<UpdateModLocalizationInput>);
json::RecordCodec<ImportModOptions> const& json_codec(json::Tag<ImportModOptions>);
json::RecordCodec<ImportModBatchItemInput> const& json_codec(json::Tag<ImportModBatchItemInput>);
json::RecordCodec<DetectKnownGamePathsInput> const& json_codec(json::Tag<DetectKnownGamePathsInput>);
json::RecordCodec<AiConfigInput> const& json_codec(json::Tag<AiConfigInput>);
json::RecordCodec<CardDownloadRequest> const& json_codec(json::Tag<CardDownloadRequest>);
json::RecordCodec<WebModMetadataInput> const& json_codec(json::Tag<WebModMetadataInput>);
json::RecordCodec<WebviewBounds> const& json_codec(json::Tag<WebviewBounds>);
json::RecordCodec<WorkshopDownloadRequest> const& json_codec(json::Tag<WorkshopDownloadRequest>);

}
