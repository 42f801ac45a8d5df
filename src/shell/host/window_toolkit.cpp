/*
 * Opens the display through gtk_init_check(), which reports failure instead of ending the program.
 */
#include "shell/host/window_toolkit.h"

#include <gtk/gtk.h>

namespace korvel::shell {

bool start_window_toolkit(int& argc, char**& argv)
{
    return gtk_init_check(&argc, &argv);
}

}
