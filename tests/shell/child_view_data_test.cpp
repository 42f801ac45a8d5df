/*
 * Runs child_view_data_folder over five values of the main view's folder variable and compares the
 * path it derives; it works on one TestMachine's environment and opens no view.
 */
#include <gtest/gtest.h>

#include "shell/host/gtk_child_views.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

using namespace korvel;

// The browsing view's web data lies beside the main view's, else under the
// storage root; the view itself is tested in a real window
// (drivers/browse_view_driver.cpp).
TEST(ChildViewData, BesideTheMainViewsFolderElseUnderTheStorageRoot)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    auto root = tree.path("store");
    machine.environment().set("KORVEL_STORAGE_DIR", root.string());

    struct Case {
        std::optional<std::string> main_folder;
        std::filesystem::path expected;
    };
    // A trailing slash or a "." step must not change the parent: parent_path of
    // "/data/korvel/webview2-data/" by itself is the webview2-data folder, so taking it without
    // tidying the path would miss the expected sibling.
    Case const cases[] = {
        {"/data/korvel/webview2-data", "/data/korvel/browse-webview-data"},
        {"/data/korvel/webview2-data/", "/data/korvel/browse-webview-data"},
        {"/data/korvel/./webview2-data", "/data/korvel/browse-webview-data"},
        {"", root / "browse-webview-data"},
        {std::nullopt, root / "browse-webview-data"},
    };
    for (auto const& c : cases) {
        // One machine serves the whole table, so the unset case has to clear the value left by the
        // case before it.
        if (c.main_folder)
            machine.environment().set("WEBVIEW2_USER_DATA_FOLDER", *c.main_folder);
        else
            machine.environment().clear("WEBVIEW2_USER_DATA_FOLDER");
        auto folder = shell::child_view_data_folder(machine);
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_EQ(*folder, c.expected) << c.main_folder.value_or("(unset)");
    }
}
