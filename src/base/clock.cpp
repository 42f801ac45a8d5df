#include "base/clock.h"

namespace korvel {

Clock& system_clock()
{
    static SystemClock instance;
    return instance;
}

}
