#include <vector>

#include <gtest/gtest.h>

#include "platform/secrets.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

TEST(Secrets, ProtectedTextRoundTripsAndIsNotMistakenForAClearKey)
{
    test::TempTree tree;
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", tree.path("config").string());
    for (std::string clear : std::vector<std::string> {"", "k", "sk-0123456789abcdef", std::string(1000, 'x') + "密钥"}) {
        auto protected_text = protect_for_user(clear);
        ASSERT_TRUE(protected_text) << protected_text.error();
        EXPECT_TRUE(is_protected_text(*protected_text));
        if (clear.size() > 3) {
            EXPECT_EQ(protected_text->find(clear), std::string::npos);
        }
        EXPECT_EQ(unprotect_for_user(*protected_text), clear);
        EXPECT_NE(protect_for_user(clear), protected_text) << "a fresh nonce each time";
    }
    EXPECT_FALSE(is_protected_text("sk-0123"));
    for (auto bad : {"korvel-protected:v1:", "korvel-protected:v1:!!!!", "korvel-protected:v1:AAAA", "sk-1"})
        EXPECT_FALSE(unprotect_for_user(bad)) << bad;
}

}
}
