/*
 * Checks how a command name and a JSON argument body become an answer, and which page may use
 * which command or shell operation. The first test works on real files in a temporary tree, where
 * the fake clock makes stored names predictable. The permission tests touch no files and run
 * tables of callers, operations and addresses through plain predicates.
 */
#include <gtest/gtest.h>

#include "gamebox_commands.h"
#include "gamebox_fixture.h"
#include "page_permissions.h"

namespace korvel::gamebox::test {

namespace fs = std::filesystem;

// An unknown name gives an empty optional from GameboxCommands but an Error answer from
// GameboxPort, so a direct caller has to test the result before reading it.
TEST(GameboxCommands, NamesMatchExactlyAndArgumentsAreDecodedByKey)
{
    FakeGamebox box;
    GameboxCommands const commands(box.env());
    EXPECT_FALSE(commands.invoke("List_wallpapers", "{}"));
    // The port answers a name that is not ours with the text korvel's own port uses.
    GameboxPort port(box.env());
    std::optional<CommandAnswer> unknown;
    // The callback fills a local by reference and the next line reads it without waiting, so the
    // port has to answer this call before invoke returns.
    port.invoke("List_wallpapers", "{}", CallOrigin::Page, [&](CommandAnswer answer) { unknown = std::move(answer); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->kind, CommandAnswer::Kind::Error);
    EXPECT_EQ(unknown->body, korvel::command_not_found_text("List_wallpapers"));
    EXPECT_EQ(unknown->body, "Command List_wallpapers not found");

    auto listed = commands.invoke("list_wallpapers", "{}");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->kind, CommandAnswer::Kind::Json);
    EXPECT_EQ(listed->body, "[]");

    struct Case {
        char const* name;
        char const* body;
        char const* error;
    };
    // The message names a key only once an object has been read. The bodies [1] and {src fail
    // before that, so their messages carry no key.
    Case const cases[] = {
        {"import_wallpaper", "{}", "invalid args `src` for command `import_wallpaper`: missing field `src`"},
        {"import_wallpaper", R"({"src":5})",
            "invalid args `src` for command `import_wallpaper`: invalid type: integer, expected a string"},
        {"delete_wallpaper", R"({"path":null})",
            "invalid args `path` for command `delete_wallpaper`: invalid type: null, expected a string"},
        {"delete_wallpaper", "[1]", "invalid args for command `delete_wallpaper`: expected an object of arguments"},
        {"delete_wallpaper", R"({"path":[]})",
            "invalid args `path` for command `delete_wallpaper`: invalid type: sequence, expected a string"},
        {"import_wallpaper", R"({"src":1.5})",
            "invalid args `src` for command `import_wallpaper`: invalid type: floating point, expected a string"},
        {"import_wallpaper", "{src", "invalid args for command `import_wallpaper`: the arguments are not JSON"},
    };
    for (auto const& c : cases) {
        auto answer = commands.invoke(c.name, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, CommandAnswer::Kind::Error);
        EXPECT_EQ(answer->body, c.error);
    }

    auto picked = box.tree.write("p.png", "p");
    auto stored = commands.invoke("import_wallpaper", nlohmann::json({{"src", picked}}).dump());
    ASSERT_TRUE(stored);
    // Each clock reading advances the time by one, so the unchanged first value shows that no call
    // above took a timestamp. The body is a JSON string with its quotes, hence dump() on the
    // expected path.
    EXPECT_EQ(stored->body, nlohmann::json((box.library() / "1700000000000_p.png").string()).dump());
    auto deleted = commands.invoke("delete_wallpaper",
        nlohmann::json({{"path", (box.library() / "1700000000000_p.png").string()}}).dump());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->body, "null");
}

TEST(PagePermissions, OwnCommandsAndShellOperationsOnlyFromTheMainPage)
{
    // The two refused callers each differ from main_page in one field, so a check that ignored
    // either field would fail below.
    PageCaller const main_page {"main", true};
    PageCaller const inner_frame {"main", false};
    PageCaller const other_window {"other", true};

    for (auto name : {"list_wallpapers", "import_wallpaper", "delete_wallpaper", "launch_mod_manager"}) {
        EXPECT_TRUE(own_command_allowed(name, main_page)) << name;
        EXPECT_FALSE(own_command_allowed(name, inner_frame)) << name;
        EXPECT_FALSE(own_command_allowed(name, other_window)) << name;
    }
    EXPECT_FALSE(own_command_allowed("List_wallpapers", main_page));

    struct Case {
        char const* operation;
        bool allowed;
    };
    // Permission goes by the whole name, not by a prefix: window:toggle_maximize passes while
    // window:maximize does not.
    Case const cases[] = {
        {"window:minimize", true},
        {"window:toggle_maximize", true},
        {"window:close", true},
        {"window:start_dragging", true},
        {"window:internal_toggle_maximize", true},
        {"dialog:open", true},
        {"opener:open_url", true},
        {"window:maximize", false},
        {"window:unmaximize", false},
        {"window:hide", false},
        {"window:show", false},
        {"window:set_size", false},
        {"window:create", false},
        {"webview:create_webview", false},
        {"opener:open_path", false},
        {"app:hide", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(shell_operation_allowed(c.operation, main_page), c.allowed) << c.operation;
        EXPECT_FALSE(shell_operation_allowed(c.operation, inner_frame)) << c.operation;
        EXPECT_FALSE(shell_operation_allowed(c.operation, other_window)) << c.operation;
    }
    // Pins the size of the whole grant list, of which the table above samples seven, so adding or
    // dropping an entry means changing this number too.
    EXPECT_EQ(granted_operations().size(), 101u);
}

TEST(PagePermissions, OpenerTakesOnlyWebMailAndPhoneAddresses)
{
    struct Case {
        char const* url;
        bool allowed;
    };
    // The last row has an accepted scheme behind a leading space and is still refused: the address
    // is judged as given, without trimming.
    Case const cases[] = {
        {"https://example.com/game/x", true},
        {"http://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:+8610", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"korvel://app/index.html", false},
        {"ftp://x", false},
        {"", false},
        {" https://x", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

}
