/*
 * Gathers the registration of the command areas behind one function, which fills the given
 * registry by calling each area's function in turn. The area functions are declared right here,
 * and the same machine is handed to those that need one.
 */
#include "commands/dispatcher.h"

namespace korvel::commands {

// These declarations have to match the definitions in the register_<area>.cpp files. A parameter
// changed on one side alone makes a different overload, which shows up only as an unresolved
// symbol at link time.
void register_dispatch(HandlerRegistry& handlers);
void register_shell(HandlerRegistry& handlers, platform::Machine const& machine);
void register_storage(HandlerRegistry& handlers, platform::Machine const& machine);
void register_games(HandlerRegistry& handlers, platform::Machine const& machine);
void register_saves(HandlerRegistry& handlers, platform::Machine const& machine);
void register_import(HandlerRegistry& handlers, platform::Machine const& machine);
void register_library(HandlerRegistry& handlers, platform::Machine const& machine);
void register_deploy(HandlerRegistry& handlers, platform::Machine const& machine);
void register_library_cleanup(HandlerRegistry& handlers, platform::Machine const& machine);
void register_catalog(HandlerRegistry& handlers, platform::Machine const& machine);
void register_downloads(HandlerRegistry& handlers, platform::Machine const& machine);
void register_workshop(HandlerRegistry& handlers, platform::Machine const& machine);
void register_browse(HandlerRegistry& handlers, platform::Machine const& machine);
void register_ai(HandlerRegistry& handlers, platform::Machine const& machine);

// The machine is the one each main() built; every handler reaches the system
// through it. Each area adds its register_<area>.cpp and one line here as it lands; every
// command not registered answers not_built_text().
void register_all(HandlerRegistry& handlers, platform::Machine const& machine)
{
    // Takes no machine because its one command answers from constants built into the program.
    register_dispatch(handlers);
    register_shell(handlers, machine);
    register_storage(handlers, machine);
    register_games(handlers, machine);
    register_saves(handlers, machine);
    register_import(handlers, machine);
    register_library(handlers, machine);
    register_deploy(handlers, machine);
    register_library_cleanup(handlers, machine);
    register_catalog(handlers, machine);
    register_downloads(handlers, machine);
    register_workshop(handlers, machine);
    register_browse(handlers, machine);
    // A new area needs both a declaration above and a call in this list; with the declaration
    // alone the program still builds, but the area's commands stay unregistered.
    register_ai(handlers, machine);
}

}
