/*
 * Checks that unescape_vdf_backslashes halves each pair of backslashes and leaves a lone one
 * alone.
 */
#include <gtest/gtest.h>

#include "games/steam_files.h"

namespace korvel::games {
namespace {

TEST(SteamFiles, DoubledBackslashesOfAPathAreMadeSingle)
{
    EXPECT_EQ(unescape_vdf_backslashes("C:\\\\Games\\\\\\x"), "C:\\Games\\\\x");
    EXPECT_EQ(unescape_vdf_backslashes("\\\\\\\\"), "\\\\");
}

}
}
