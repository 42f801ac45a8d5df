#pragma once

// Each mod's install mode, kept for all games in mod-install-modes.json in
// the app data folder under "<game id>|<mod file name>". A file that does not
// parse is never read as "no settings": a lost "copy" would deploy by hard
// link and let the game write into the library, so readers, writers and the
// enable all fail until the file is mended. Changes are read-change-write
// under the file's lock, written through a temp file and renamed.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "deploy/placement.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

// Key to the mode text exactly as stored.
using InstallModeMap = std::map<std::string, std::string>;

// Both parts trimmed; one trailing ".disabled" (exact case) dropped from the
// file name, so a mod keeps its mode while switched off.
std::string install_mode_key(std::string_view game_id, std::string_view mod_file_name);

// A stored text read as a mode: "copy" or "hard_link" in any case, blanks
// around ignored; anything else is no setting.
InstallMode install_mode_from_text(std::string_view stored);

// A missing file is the empty map; a damaged one fails with
// "安装方式设置文件无法解析：{}" (the reader's error), an unreadable one with
// "安装方式设置文件无法读取：{}" (the system's).
Result<InstallModeMap> read_install_modes(storage::StorageContext const& context);

// Stores "copy" or "hard_link" when the mode reads as one, else removes the
// key; answers what is stored now (none after a removal). A damaged file
// fails as read_install_modes does and stays as it was.
Result<std::optional<std::string>> set_mod_install_mode(storage::StorageContext const& context,
    std::string_view game_id, std::string_view mod_id, std::optional<std::string> const& mode);

// What a change of a mod's file name does with its stored mode.
enum class ModeCarry { Move,
    Copy };

// Stores the mode of `from_file_name` under `to_file_name`'s key too and,
// for a move, drops the old key; a mod without a mode changes nothing. A
// renamed mod keeps deploying as its user chose.
Result<void> carry_mod_install_mode(storage::StorageContext const& context, std::string_view game_id,
    std::string_view from_file_name, std::string_view to_file_name, ModeCarry carry);

// The mode the enable deploys the mod with.
Result<InstallMode> lookup_install_mode(storage::StorageContext const& context, std::string_view game_id,
    std::string_view mod_file_name);

}
