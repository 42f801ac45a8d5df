/*
 * Covers the lock that lets one running instance hold a folder and take requests from later ones.
 * The folder is found from the runtime directory, a lock is taken in it, and its holder may listen
 * for lines sent with tell_instance_holder.
 */
#include <future>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, TheFolderLiesInTheRuntimeFolderAndMustBePrivate)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    fs::create_directories(tree.path("run"));
    machine.environment().set("XDG_RUNTIME_DIR", tree.path("run").string());

    auto folder = instance_folder(*machine.machine().environment);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, tree.path("run/korvel"));
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);

    ::chmod(folder->c_str(), 0755);
    // With 0755 others can read and enter the folder. The second call refuses it instead of
    // tightening the permissions.
    auto shared = instance_folder(*machine.machine().environment);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), tree.path("run/korvel").string() + ": not a private folder of this user");
}

TEST(InstanceLock, OneHolderAtATimeAndALineItRefusesIsNotTaken)
{
    test::TempTree tree;
    auto first = InstanceLock::take(tree.root());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    auto while_held = InstanceLock::take(tree.root());
    ASSERT_TRUE(while_held) << while_held.error();
    // A lock held elsewhere is no error: the result succeeds but carries no lock, so callers must
    // check both levels.
    EXPECT_FALSE(*while_held);

    std::promise<std::string> seen;
    ASSERT_TRUE((*first)->listen([&](std::string line) {
        seen.set_value(line);
        // Returning false refuses the line, and the sender receives that as an error.
        return false;
    }));
    auto told = tell_instance_holder(tree.root(), "not a request");
    ASSERT_FALSE(told);
    EXPECT_EQ(told.error(), "the running korvel did not take the request");
    EXPECT_EQ(seen.get_future().get(), "not a request");

    first->reset();
    auto after = InstanceLock::take(tree.root());
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(*after);
    // The new holder has not called listen, so the lock is held but nobody answers. Only the start
    // of the message is compared.
    EXPECT_EQ(tell_instance_holder(tree.root(), "[]").error().rfind("the running korvel does not answer: ", 0), 0U);
}

}
}
