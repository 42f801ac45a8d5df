#pragma once

// Tests on the entries of a source folder while it is unwrapped or split
// into mods.

#include <filesystem>
#include <vector>

namespace korvel::import {

// A regular file (links followed) that is not a read-me, licence or preview.
bool is_payload_file_entry(std::filesystem::directory_entry const& entry);

// Not hidden: the name is empty or does not begin with ".".
bool is_visible_entry(std::filesystem::directory_entry const& entry);

// The entries of one folder that may be mod units: named (text, not blank),
// not hidden, not one of the manager's own folders (exact case), and a folder
// or regular file (links followed).
std::vector<std::filesystem::path> is_mod_unit_entry(std::vector<std::filesystem::directory_entry> const& entries);

}
