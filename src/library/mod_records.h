#pragma once

// The sidecar record of a mod an import just placed in a mods folder, written
// in three passes that each read the stored record, change some fields and
// store it again: the base record, what the mod's own files say, and what the
// user typed. Also the group fields of a layered import and the texts a
// read-me beside the source offers. Callers hold the game's write lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/command_inputs.h"
#include "library/image_files.h"
#include "model/sidecar_records.h"

namespace korvel::library {

// "未命名 MOD" for a name that is only a long hexadecimal id (a GUID), else
// the trimmed name.
std::string sanitize_mod_display_name(std::string_view raw);

// Whether the record still answers for files placed in the game.
bool owns_deployed_files(model::SidecarModMetadata const& record);

// Each pass may be handed the mod's pictures, so that the passes of one
// import walk its tree for them once.
Result<void> record_single_file_mod_metadata(std::string_view game_id, std::filesystem::path const& mod_path,
    std::string const& source, std::uint32_t sequence, std::vector<std::string> const& selected_rule_paths,
    ModPictures* pictures = nullptr);

Result<void> infer_imported_mod_metadata(
    std::string_view game_id, std::filesystem::path const& mod_path, ModPictures* pictures = nullptr);

Result<void> apply_import_options(std::string_view game_id, std::filesystem::path const& mod_path,
    model::ImportModOptions const& options, ModPictures* pictures = nullptr);

Result<void> set_mod_group_metadata(std::string_view game_id, std::filesystem::path const& mod_path,
    std::string const& group_id, std::string_view group_name, std::uint32_t group_index, std::string const& parent);

// Fills the record's blank name, description and source from the text file
// in `folder` whose name matches `source_path`'s best.
Result<void> apply_sibling_readme_metadata(std::string_view game_id, std::filesystem::path const& mod_path,
    std::filesystem::path const& folder, std::filesystem::path const& source_path);

// The passes above on a record held in memory, for a caller that stores it
// itself: the sync of a mods folder writes a batch of records at once.
// `folder` is the mod's kind as its folder's listing gave it.
Result<void> fill_single_file_record(model::SidecarModMetadata& record, std::filesystem::path const& mod_path,
    bool folder, std::string const& source, std::uint32_t sequence, std::vector<std::string> const& selected_rule_paths,
    ModPictures& pictures);
Result<void> fill_inferred_metadata(
    model::SidecarModMetadata& record, std::filesystem::path const& mod_path, bool folder, ModPictures& pictures);
void fill_import_options(
    model::SidecarModMetadata& record, model::ImportModOptions const& options, ModPictures& pictures);

// The text files of a folder, its read-me candidates; whether a name is one.
Result<std::vector<std::filesystem::path>> folder_text_files(std::filesystem::path const& folder);
bool is_text_file_name(std::filesystem::path const& path);
// The one among `texts` whose name matches `source_path`'s best.
std::optional<std::filesystem::path> best_sibling_readme(
    std::vector<std::filesystem::path> const& texts, std::filesystem::path const& source_path);
// Fills the record's blank name, description and source from the read-me.
Result<void> fill_readme_metadata(model::SidecarModMetadata& record, std::filesystem::path const& readme);

// The record stored for the mod at the path (empty when there is none).
Result<model::SidecarModMetadata> load_mod_record(std::string_view game_id, std::filesystem::path const& mod_path);
Result<void> store_mod_record(std::filesystem::path const& mod_path, model::SidecarModMetadata const& record);

}
