#pragma once

// Pieces of the desktop entry files we write (autostart, link handlers).

#include <string>

namespace korvel::platform {

// One argument of an Exec line, quoted as the desktop entry format asks, so
// that a path with blanks, quotes or percent signs starts the same file.
std::string desktop_exec_argument(std::string const& text);

}
