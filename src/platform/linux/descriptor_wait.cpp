/*
 * Waits for input; a hang-up, error, signal or the time limit also ends it.
 */
#include "platform/descriptor_wait.h"

#include <poll.h>

namespace korvel::platform {

void wait_readable(int descriptor, std::chrono::milliseconds limit)
{
    pollfd wait {descriptor, POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(limit.count()));
}

}
