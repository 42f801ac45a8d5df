#include "commands/dispatcher.h"

namespace korvel::commands {

void register_dispatch(HandlerRegistry& handlers);
void register_shell(HandlerRegistry& handlers);
void register_storage(HandlerRegistry& handlers);
void register_games(HandlerRegistry& handlers);
void register_saves(HandlerRegistry& handlers);

// Each area adds its register_<area>.cpp and one line here as it lands; every
// command not registered answers not_built_text().
void register_all(HandlerRegistry& handlers)
{
    register_dispatch(handlers);
    register_shell(handlers);
    register_storage(handlers);
    register_games(handlers);
    register_saves(handlers);
}

}
