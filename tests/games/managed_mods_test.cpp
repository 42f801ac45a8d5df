/*
 * Checks how a managed folder's name is cut down to its plain part, and that only exact lower-case
 * names count as the manager's own folders.
 */
#include <gtest/gtest.h>

#include "games/managed_mods.h"

namespace korvel::games {
namespace {

TEST(ManagedMods, SequencePrefixesAndManagerFolders)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // A prefix is exactly four digits plus a separator, so five digits stay.
    Case const cases[] = {
        {"0001_Foo", "Foo"},
        {"0001 - Foo", "Foo"},
        {"0001Foo", "0001Foo"},
        {"00001_Foo", "00001_Foo"},
        {"0001_", "0001_"},
        {"0001__", ""},
        {"12a4_Foo", "12a4_Foo"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(strip_sequence_prefix(c.input), c.expected) << c.input;

    EXPECT_EQ(managed_subfolder_name("0001_orders.disabled"), "orders");
    EXPECT_EQ(managed_subfolder_name("metadata"), "metadata");
    EXPECT_EQ(managed_subfolder_name("Orders"), std::nullopt);
    EXPECT_EQ(managed_subfolder_name("mods"), std::nullopt);
}

}
}
