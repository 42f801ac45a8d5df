/*
 * Turns a caught signal into a host exit with code 0.
 */
#include "shell/exit_signals.h"

namespace korvel::shell {

ExitSignalWatch exit_on_signals(Host& host)
{
    return ExitSignalWatch([&host](int) { host.exit(0); });
}

}
