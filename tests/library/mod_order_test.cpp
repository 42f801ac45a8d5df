/*
 * Checks how a list of ordered names is cleaned and how one mod's sort position is found in it.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "library/mod_order.h"

namespace korvel::library {
namespace {

TEST(ModOrder, OrderedNamesAndPositions)
{
    // The blank, the second "b" and "metadata" go; the suffixed name stays separate from "a".
    EXPECT_EQ(normalize_ordered_names({"b", "a", " ", "b", "metadata", "a.disabled"}),
        (std::vector<std::string> {"b", "a", "a.disabled"}));

    // Matching ignores the suffix, so x.pak is found at 1. An unlisted name gets SIZE_MAX, behind
    // every real position.
    auto [when, position, key] = mod_order_position({"y.pak", "x.pak.disabled"}, "x.pak", 42);
    EXPECT_EQ(when, 42);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(key, "x.pak");
    EXPECT_EQ(std::get<1>(mod_order_position({"y.pak"}, "x.pak", std::nullopt)), SIZE_MAX);
}

}
}
