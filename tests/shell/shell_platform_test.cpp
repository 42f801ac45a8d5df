/*
 * Checks the splash screen's arithmetic and the hand-over between two starts of the program. The
 * splash functions are called with plain numbers and give plain rectangles and rows, so no window
 * is opened. The single-instance test acquires the same folder twice and follows the arguments
 * from the second start to the first.
 */
#include <gtest/gtest.h>

#include <future>

#include "shell/single_instance.h"
#include "shell/splash.h"
#include "support/temp_tree.h"

using namespace korvel;
using namespace korvel::shell;

TEST(Splash, GeometryIsCentredAndTruncated)
{
    // The results fit a card of 440 by 250: (1920 - 440) / 2 = 740 and (1080 - 250) / 2 = 415. On
    // 1365 the half pixel is dropped, 462.5 to 462.
    EXPECT_EQ(splash_origin(SplashRect {0, 0, 1920, 1080}), std::make_pair(740, 415));
    EXPECT_EQ(splash_origin(SplashRect {0, 0, 1365, 768}), std::make_pair(462, 259));
    // The third and fourth numbers are the right and bottom edges, not a size, so a second screen
    // gives 1920 + 740 = 2660.
    EXPECT_EQ(splash_origin(SplashRect {1920, 0, 3840, 1080}), std::make_pair(2660, 415));
    EXPECT_EQ(splash_origin(std::nullopt), std::make_pair(0, 0));
}

TEST(Splash, BarEntersAdvancesAndLeaves)
{
    EXPECT_EQ(splash_bar(0), std::nullopt);
    // The bar's right end moves 8 pixels a step from x = 62. The bar is at most 88 long, reached
    // at step 11, and is clipped to the track's end at 378.
    EXPECT_EQ(splash_bar(1), (SplashRect {62, 174, 70, 180}));
    EXPECT_EQ(splash_bar(11), (SplashRect {62, 174, 150, 180}));
    EXPECT_EQ(splash_bar(12), (SplashRect {70, 174, 158, 180}));
    EXPECT_EQ(splash_bar(50), (SplashRect {374, 174, 378, 180}));
    // One pass takes the 316 pixels of track plus the 88 of bar, 404 in all. Step 51 is at 408, so
    // 4 pixels of the next pass show; step 101 is at 808, exactly two passes, and nothing shows.
    EXPECT_EQ(splash_bar(51), (SplashRect {62, 174, 66, 180}));
    EXPECT_EQ(splash_bar(101), std::nullopt);
}

TEST(Splash, CardHasRoundedCornersAndStraightSides)
{
    auto rows = splash_shape_rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kSplashHeight));
    // The corner pixels are cut; the rows taper towards the top and bottom edges.
    EXPECT_GT(rows.front().first, 0);
    EXPECT_LT(rows.front().second, kSplashWidth);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        auto row = rows[y];
        EXPECT_EQ(row, rows[rows.size() - 1 - y]) << y;
        // Each row is a start and an end column; a sum equal to the width means that both sides
        // are cut alike.
        EXPECT_EQ(row.first + row.second, kSplashWidth) << y;
        if (y > 0 && y < 11) {
            EXPECT_LE(row.first, rows[y - 1].first) << y;
        }
        if (y >= 11 && y < rows.size() - 11) {
            EXPECT_EQ(row, std::make_pair(0, kSplashWidth)) << y;
        }
    }
    // No more than the 11-pixel radius is ever taken off a side.
    EXPECT_LE(rows.front().first, 11);
}

TEST(SingleInstance, ASecondStartReachesTheFirstAndIsTold)
{
    test::TempTree tree;
    std::promise<std::vector<std::string>> received;
    // Starts as the opposite of what is expected, so the check below proves that acquire set it.
    auto role = SingleInstance::Role::Second;
    auto first = SingleInstance::acquire(
        tree.root(), {}, [&](std::vector<std::string> args) { received.set_value(std::move(args)); }, role);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ(role, SingleInstance::Role::First);

    auto second = SingleInstance::acquire(tree.root(), {"--autostart", "x y"}, {}, role);
    ASSERT_TRUE(second) << second.error();
    // Being second is not an error: the result holds a value, but that value is a null pointer.
    EXPECT_FALSE(*second);
    EXPECT_EQ(role, SingleInstance::Role::Second);
    // Blocks until the first instance's callback has delivered the arguments, with their order and
    // the space in "x y" kept.
    EXPECT_EQ(received.get_future().get(), (std::vector<std::string> {"--autostart", "x y"}));

    // Once the first is gone the next start is the first again, despite the old socket file.
    first->reset();
    auto again = SingleInstance::acquire(tree.root(), {}, {}, role);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(role, SingleInstance::Role::First);
}
