#include <gtest/gtest.h>

#include "library/batch_keys.h"

namespace korvel::library {
namespace {

TEST(BatchKeys, OneKeyPerModWhateverItsSwitch)
{
    BatchKeySet keys;
    collect_batch_keys({}, keys);
    EXPECT_TRUE(keys.empty());
    collect_batch_keys({"a", "a.disabled", "b.disabled.disabled", "c.DISABLED", " d .disabled", ".disabled",
                           "disabled", "12345678"},
        keys);
    EXPECT_EQ(keys, (BatchKeySet {"a", "b.disabled", "c.DISABLED", " d ", "", "disabled", "12345678"}));
}

}
}
