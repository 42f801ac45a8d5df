/*
 * Protects texts with a key kept in the user's configuration folder and reads them back. The
 * result must be recognisable as protected, must not contain the clear text and must differ from
 * call to call. Damaged values and a machine with another key folder must fail.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/secrets.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::platform {
namespace {

TEST(Secrets, ProtectedTextRoundTripsAndIsNotMistakenForAClearKey)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    auto const& folders = *machine.machine().folders;
    EXPECT_EQ(user_key_folder(folders), tree.path("config/korvel"));
    for (std::string clear : std::vector<std::string> {"", "k", "sk-0123456789abcdef", std::string(1000, 'x') + "密钥"}) {
        auto protected_text = protect_for_user(folders, clear);
        ASSERT_TRUE(protected_text) << protected_text.error();
        EXPECT_TRUE(is_protected_text(*protected_text));
        // A text as short as "k" could turn up in the protected form by chance, so the search is
        // made for longer ones only.
        if (clear.size() > 3) {
            EXPECT_EQ(protected_text->find(clear), std::string::npos);
        }
        EXPECT_EQ(unprotect_for_user(folders, *protected_text), clear);
        EXPECT_NE(protect_for_user(folders, clear), protected_text) << "a fresh nonce each time";
    }
    EXPECT_FALSE(is_protected_text("sk-0123"));
    // The first three carry the prefix and must still be refused, so the prefix alone does not
    // make a value valid; the last one lacks it.
    for (auto bad : {"korvel-protected:v1:", "korvel-protected:v1:!!!!", "korvel-protected:v1:AAAA", "sk-1"})
        EXPECT_FALSE(unprotect_for_user(folders, bad)) << bad;
    // The key was made in the machine's folder, and a machine with another home cannot read the values.
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("config/korvel/user.key")));
    test::TestMachine other(tree.path("other-home"));
    auto const protected_text = protect_for_user(folders, "sk-secret");
    ASSERT_TRUE(protected_text);
    EXPECT_FALSE(unprotect_for_user(*other.machine().folders, *protected_text));
}

}
}
