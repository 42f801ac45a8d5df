#pragma once

// pak-assignments.json in the app data folder: the numbered pak files each
// mod was given, per game. Keys are "<game id>|<mod file name>" and each
// value lists "<target folder>/<name>" (the folder as its rule names it,
// relative to the install folder; a bare name for the install folder itself).
// Files written before keys carried the game have bare mod names as keys and
// bare file names as values; such an entry passes to the first game that
// asks for the mod, and its names are then looked for in every rule folder.
//
// Every game's deployments share the file, so each change is a
// read-change-write under its one lock, through a temp file and a rename.
// A file that does not parse (a leading byte-order mark included) is never
// read as empty: readers and writers fail until it is mended, and the old
// file stays as it was.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "deploy/pak_names.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

std::string pak_assignment_key(std::string_view game_id, std::string_view mod_file_name);

// One recorded pak file. `folder` is the trimmed, normalised target folder of
// the rule that placed it ("" for the install folder); none for an entry of
// the older form, whose folder was not kept.
struct RecordedPakFile {
    std::optional<std::string> folder;
    std::string name;

    bool operator==(RecordedPakFile const&) const = default;
};

// "<folder>/<name>", or the bare name when the folder is empty.
std::string pak_assignment_value(std::string_view target_dir, std::string_view name);

// A missing file is the empty map; one that does not parse fails with
// "pak 占用记录无法解析：{}" (the reader's error), one that cannot be read with
// "pak 占用记录无法读取：{}" (the system's).
Result<PakAssignmentMap> read_pak_assignments(storage::StorageContext const& context);

// Reads the file under its lock, lets `change` edit the map and writes the
// result; nothing is written when the read or `change` fails. Errors of the
// write are "写记录失败：{}" with the system's text.
using PakAssignmentChange = std::function<Result<void>(PakAssignmentMap&)>;
Result<void> update_pak_assignments(storage::StorageContext const& context, PakAssignmentChange const& change);

// The files recorded for the mod in this game: its own entry, else an entry
// of the older form under the bare mod name.
std::vector<RecordedPakFile> recorded_pak_files(PakAssignmentMap const& map, std::string_view game_id,
    std::string_view mod_file_name);

// Drops what recorded_pak_files answered: the mod's entry in this game, or,
// when it has none, the older-form entry it takes over.
void forget_mod_pak_files(PakAssignmentMap& map, std::string_view game_id, std::string_view mod_file_name);

// Sets the mod's entry in this game to the values given (an empty list drops
// it); the values are pak_assignment_value texts.
void record_mod_pak_files(PakAssignmentMap& map, std::string_view game_id, std::string_view mod_file_name,
    std::vector<std::string> values);

// Whether a recorded pak file is still one of ours: a regular file (not a
// link) that is a hard link to one of the mod's files, or a byte-for-byte
// copy of one. Anything else, a foreign file that happens to bear the name
// included, must stay. Nothing at the path answers false.
Result<bool> pak_file_may_be_deleted(FileLayer& files, std::filesystem::path const& candidate,
    std::span<std::filesystem::path const> mod_files);

}
