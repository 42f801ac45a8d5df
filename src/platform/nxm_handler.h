#pragma once

// Opening nxm links with korvel: the desktop entry "korvel-nxm.desktop" in
// "$XDG_DATA_HOME/applications" starts the program with the link, and it is
// made the desktop's handler of the scheme (through xdg-mime) only while no
// other handler is the default: the user's own choice is never taken over.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::platform {

inline constexpr char kNxmEntryName[] = "korvel-nxm.desktop";
inline constexpr char kNxmSchemeType[] = "x-scheme-handler/nxm";

// The entry's text for one executable: its Exec line is the quoted path and
// the link (`%u`).
std::string nxm_entry_text(std::filesystem::path const& executable);

struct NxmHandlerState {
    // The desktop entry that opens nxm links now.
    std::string default_handler;
    bool ours = false;
};

// Writes the entry beside the user's applications and makes it the default
// when there is none or it already is; the folders and the child processes
// are the machine's.
Result<NxmHandlerState> register_nxm_handler(Machine const& machine, std::filesystem::path const& executable);

}
