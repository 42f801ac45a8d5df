#pragma once

// A game's mod list: one entry per mod, built either from the folder's own
// entries with their records (the deep listing) or from the records alone
// (the quick listing), in the effective load order. Also the shortening of a
// finished list for the list view and the picture lookups that the list and
// the detail share.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "model/mod_answers.h"
#include "platform/folders.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

// Sequenced record keys by sequence (ties by key), else a copy of the game's
// own order.
std::vector<std::string> ordered_names_or_fallback(
    storage::SidecarMap const& records, std::vector<std::string> const& mod_order);

// File name (exact) to its 0-based place; a repeated name keeps its last place.
using LoadOrderPositions = std::unordered_map<std::string, std::size_t>;
LoadOrderPositions load_order_positions(std::vector<std::string> const& load_order);

// The deep listing. A missing mods folder (or a file) lists nothing; a folder
// that cannot be opened fails with the system's text; an unreadable entry is
// skipped.
Result<std::vector<model::ModListEntry>> list_mod_entries(std::filesystem::path const& mods_dir,
    std::vector<std::string> const& load_order, storage::SidecarMap const& records);

// The folder's entries by name and load-order place only, from one listing
// and no look into any mod: what a batch that switches mods by name needs of
// the list. Entries are those of the deep listing, except that a FIFO or
// device entry is not told from a file here.
Result<std::vector<model::ModListEntry>> list_mod_names(std::filesystem::path const& mods_dir,
    std::vector<std::string> const& load_order, storage::SidecarMap const& records);

// list_mod_names over a listing of the folder already made; with `only`,
// for the entries of those exact names alone.
std::vector<model::ModListEntry> mod_names_among(std::filesystem::path const& mods_dir,
    std::vector<platform::ListedEntry> const& listing, std::vector<std::string> const& load_order,
    storage::SidecarMap const& records, std::set<std::string> const* only);

// No entries: for callers of a game's view that need only its folders.
Result<std::vector<model::ModListEntry>> no_mod_entries(std::filesystem::path const& mods_dir,
    std::vector<std::string> const& load_order, storage::SidecarMap const& records);

// The quick listing from the records alone; it touches the folder only to
// see that it is one and to measure a mod whose record holds no size.
std::vector<model::ModListEntry> list_sidecar_mod_entries(std::filesystem::path const& mods_dir,
    std::vector<std::string> const& load_order, storage::SidecarMap const& records);

// The fields the list entries and a mod's detail take from its record as they
// stand (the path type normalized).
void copy_record_fields(model::ModListEntry& entry, model::SidecarModMetadata const& record);

// One folder entry as the deep list shows it; none for entries it hides.
std::optional<model::ModListEntry> mod_entry_from_dir_entry(std::filesystem::directory_entry const& entry,
    storage::SidecarMap const& records, std::filesystem::path const& mods_dir, LoadOrderPositions const& positions);

// One record as the quick list shows it; none for a hidden one. `listed`,
// the mods folder's listing, tells whether <key> is a folder where it can.
std::optional<model::ModListEntry> mod_entry_from_sidecar(std::filesystem::path const& mods_dir,
    std::string const& key, model::SidecarModMetadata const& record, LoadOrderPositions const& positions,
    storage::ListedNames const& listed = {});

// By load-order place (unplaced last), then by the name under full Unicode
// lower-casing, byte-wise; stable.
void sort_mod_list(std::vector<model::ModListEntry>& entries);

// For the list view: the preview description as fallback, both descriptions
// cut to 300 characters ("…" after a longer one, none when blank) and only
// the first picture. The deep listing has already looked for the preview of
// each folder entry it left without a description; it says so, and only the
// other entries are looked at again.
enum class FolderPreviews { ToLook,
    Looked };
void prepare_mod_list_for_view(
    std::vector<model::ModListEntry>& entries, FolderPreviews folder_previews = FolderPreviews::ToLook);

inline constexpr std::size_t kListDescriptionChars = 300;

// The trimmed text of <mod folder>/.mod-manager-assets/web-preview/description.txt;
// none when it is missing, unreadable, not UTF-8, blank or a generic blurb.
std::optional<std::string> preview_description(std::filesystem::path const& mod_path);

// A record's picture reference: none without one; trimmed (an empty text for
// a blank one); an address or an absolute path as it is; else joined to the
// mod's folder (a file mod's parent) when that exists, else to the mods folder.
std::optional<std::string> resolve_existing_image_path(std::filesystem::path const& mods_dir,
    std::filesystem::path const& mod_path, std::optional<std::string> const& image);

}
