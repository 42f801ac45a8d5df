/*
 * Runs a table of Unix times, chosen at the edges of the calendar and of the number type, through
 * the ISO 8601 conversion.
 */
#include "base/clock.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(Clock, UnixSecondsAsIso8601)
{
    struct Case {
        double seconds;
        char const* text;
    };
    // Fractions are cut, not rounded: 1700000000.9 still ends in :20. Zero, negative, non-finite
    // and hugely large values give empty text, while a five-digit year is still written.
    for (auto const& [seconds, text] : {
             Case {1700000000, "2023-11-14T22:13:20Z"},
             Case {1700000000.9, "2023-11-14T22:13:20Z"},
             Case {951782400, "2000-02-29T00:00:00Z"},
             Case {951782399, "2000-02-28T23:59:59Z"},
             Case {0.5, "1970-01-01T00:00:00Z"},
             Case {86400, "1970-01-02T00:00:00Z"},
             Case {0, ""},
             Case {-5, ""},
             Case {253402300800, "10000-01-01T00:00:00Z"},
             Case {std::numeric_limits<double>::quiet_NaN(), ""},
             Case {std::numeric_limits<double>::infinity(), ""},
             Case {1e300, ""},
         })
        EXPECT_EQ(unix_seconds_to_iso8601(seconds), text) << seconds;
}

}
}
