#pragma once

// Starting the window toolkit on the user's display: once per process, before
// the first GtkHost is made.

namespace korvel::shell {

// False where there is no display to open; the toolkit takes its own options
// out of the arguments.
bool start_window_toolkit(int& argc, char**& argv);

}
