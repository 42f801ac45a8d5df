#pragma once

// Small operations the import roads share: a collision-free name for a new
// mod, its load-order number, where a source's content really begins, the
// entries of a folder that can be mods, a mod name from an archive's name,
// and the folders deployment is about to create.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::import {

// Whether a mod record key is held by a record whose mod is gone from the
// folder but which still owns files in the game (a deleted mod's hidden
// record): handing its key to a new mod would let the two share one record.
using HeldModKey = std::function<bool(std::string const& key)>;

// A free name for a new mod in the folder: the name itself, else
// "<stem> (n).<ext>" for n from 2 to 999, else "<name>-<unix seconds>" and,
// when even that is taken, that name numbered on. A name is taken when its
// record key is: by an entry named <key> or <key>.disabled, or by `held`.
// Nothing is overwritten and no two mods share a key.
std::filesystem::path unique_file_name(std::filesystem::path const& folder, std::string_view name,
    std::uint64_t unix_seconds, HeldModKey const& held = {});

// One more than the largest sequence among the mods' records, or 1.
Result<std::uint32_t> next_sequence_number(std::filesystem::path const& mods_dir, std::string_view game_id);

// Steps, at most 8 times, into the only visible sub-folder of a folder that
// holds no file other than support files.
Result<std::filesystem::path> unwrap_single_dir_chain(std::filesystem::path const& folder);

// The folder's visible files and folders, without the mods folder's own
// folders, sorted by the bytes of their names.
Result<std::vector<std::filesystem::path>> list_child_entries(std::filesystem::path const& folder);

// "qv12_Cool Mod V2.5 (3).zip" gives "Cool Mod".
Result<std::string> archive_mod_name(std::filesystem::path const& archive);

// The folders from below `root` down to `start` that do not exist yet,
// outermost first.
std::vector<std::filesystem::path> missing_parent_dirs(
    std::filesystem::path const& start, std::filesystem::path const& root);

std::string legacy_source_tag();

}
