// The dispatcher's front door: name matching, the page's permission set, the
// not-built answer, raw bodies, and the argument kinds with their exact texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "call_helper.h"
#include "commands/app_summary.h"
#include "commands/dispatcher.h"
#include "support/recording_event_sink.h"

namespace korvel::commands {
namespace {

using nlohmann::ordered_json;
using test::call;

// Turns an empty optional into JSON null, so the key stays in the echoed object and a case can
// show that nothing was decoded: a level of 2 gives 2, none gives null.
template <typename T>
ordered_json opt(std::optional<T> const& v)
{
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// ordered_json keeps the order in which keys were inserted, so the expected texts can be compared
// as plain strings.
Output echo(ordered_json const& value)
{
    return Output::json_text(value.dump());
}

// Handlers that answer what they were given, so a case shows the decoded values.
HandlerRegistry echo_handlers()
{
    // The registry checks each handler's parameters against the contract, so the lambdas list
    // every argument even where they leave it unnamed. Commands not registered here are used by
    // the tests for the not-built answer, so adding one may change what those tests see.
    HandlerRegistry h;
    h.direct("get_import_rules", [](Call&, std::string game_id) { return echo(ordered_json {{"gameId", game_id}}); });
    h.direct("save_game_paths",
        [](Call&, std::string game_id, std::optional<std::string> game_path, std::optional<std::uint32_t> level,
            std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>) {
            return echo(ordered_json {{"gameId", game_id}, {"gamePath", opt(game_path)}, {"launchLevel", opt(level)}});
        });
    // Echoes a value although the contract gives this command a null answer. The case for it
    // expects "null", which shows that the value is dropped.
    h.direct("set_browse_translate", [](Call&, bool enabled) { return echo(ordered_json(enabled)); });
    h.direct("paradox_enable", [](Call&, std::string, std::string, std::string, bool enable) {
        return echo(ordered_json(enable));
    });
    h.direct("paradox_scan", [](Call&, std::string key, std::string root) {
        return echo(ordered_json {key, root});
    });
    h.direct("update_desktop_shell_settings",
        [](Call&, std::optional<bool> close_to_tray, std::optional<bool>, std::optional<bool>, std::optional<bool>,
            std::optional<std::string>, std::optional<float> opacity, std::optional<std::string>, std::optional<bool>,
            std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, std::optional<std::string> nexus,
            std::optional<bool>) {
            ordered_json out {{"closeToTray", opt(close_to_tray)}, {"nexusApiKey", opt(nexus)}};
            // Tests for exactly 0.35f to prove that the number arrived as the nearest float.
            // Echoed as a number it would be widened to double and print as 0.34999999..., so it
            // is answered as text. Other values get six decimals: 1 becomes "1.000000".
            out["backgroundOpacity"] = opacity ? ordered_json(*opacity == 0.35f ? "0.35f" : std::to_string(*opacity)) : ordered_json(nullptr);
            return echo(out);
        });
    // The count is echoed as an unsigned integer, so the largest u64, 18446744073709551615, comes
    // back digit for digit. A double could not hold it.
    h.blocking("prune_save_backups", [](Call&, std::string, std::uint64_t keep) { return echo(ordered_json(keep)); });
    h.blocking("reorder_mods", [](Call&, std::string, std::vector<std::string> names) { return echo(ordered_json(names)); });
    h.blocking("fetch_catalog_page",
        [](Call&, std::string, std::string, std::optional<std::string>, std::optional<std::string> keyword,
            std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::optional<bool>) {
            return echo(ordered_json {{"keyword", opt(keyword)}});
        });
    h.direct("workshop_login_cancel", [](Call&) { return Output::null(); });
    // Fails on every call, to show how a handler's own error text reaches the caller.
    h.direct("workshop_cancel", [](Call&, std::string) -> Result<void> { return fail_text("没有这个工坊任务。"); });
    // The length is given because the literal holds a NUL after the G. Built without it, the
    // string would end after four bytes and lose the last two.
    h.blocking("get_background_media_bytes", [](Call&) { return Output::bytes(std::string("\x89PNG\0\x01", 6)); });
    // Gives back a value on purpose, so that a "null" answer shows the dispatcher discarded it.
    h.direct("open_path_in_file_manager", [](Call&, std::string) { return Output::json_text("\"ignored\""); });
    return h;
}

// The dispatcher is built from the event sink and the runtime, so it is declared after them.
// Members are destroyed in reverse order, which means it also goes first. Each test gets a fresh
// fixture, so nothing carries over between tests.
struct DispatchTest : ::testing::Test {
    test::RecordingEventSink events;
    AsyncRuntime runtime {2};
    Dispatcher dispatcher {events, runtime, echo_handlers()};

    // Folds an answer into one string. The prefix keeps an error apart from a successful body with
    // the same text. The origin defaults to the page, so a case passes the permission check unless
    // it names the back end.
    std::string answer(std::string const& name, std::string const& body, CallOrigin origin = CallOrigin::Page)
    {
        auto a = call(dispatcher, name, body, origin);
        return a.is_error() ? "error: " + a.body : a.body;
    }
};

TEST_F(DispatchTest, NamesMatchWholeAndExactly)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // Names are neither trimmed nor folded in case, and the error repeats them as given: a
    // trailing space leaves two spaces before "not found", and so does the empty name. The last
    // four cases tell by their error which command was reached. import_mod has no handler here yet
    // complains about sourcePath, so arguments are decoded before a missing handler is noticed.
    std::vector<Case> const cases = {
        {"get_import_rules", R"({"gameId":"g"})"},
        {"Get_import_rules", "error: Command Get_import_rules not found"},
        {"get_import_rules ", "error: Command get_import_rules  not found"},
        {" get_import_rules", "error: Command  get_import_rules not found"},
        {"get_import", "error: Command get_import not found"},
        {"import_", "error: Command import_ not found"},
        {"", "error: Command  not found"},
        // A name that is a prefix of another reaches only itself.
        {"import_mod", "error: invalid args `sourcePath` for command `import_mod`: command import_mod missing required key sourcePath"},
        {"import_mod_batch", "error: invalid args `requests` for command `import_mod_batch`: command import_mod_batch missing required key requests"},
        {"get_game_mods", "error: 该功能尚未构建：get_game_mods"},
        {"get_game_mods_deep", "error: 该功能尚未构建：get_game_mods_deep"},
    };
    // One body serves all names. It satisfies get_import_rules and get_game_mods, but not
    // import_mod, which also requires sourcePath.
    for (auto const& c : cases)
        EXPECT_EQ(answer(c.name, R"({"gameId":"g"})"), c.expected) << "name: [" << c.name << "]";
}

// Shows the order of the checks: permission first, then arguments, then the handler. The same
// empty body stops a page call at the first step and a back-end call at the second.
TEST_F(DispatchTest, PageMayNotCallTheThreeUngrantedCommands)
{
    for (std::string name : {"translate_text", "cleanup_orphan_sidecars", "inspect_orphan_sidecars"}) {
        // The body lacks required keys, yet the answer speaks only of permission. The page learns
        // nothing about the arguments of a command it may not call.
        EXPECT_EQ(answer(name, "{}"), "error: Command " + name + " not allowed by ACL");
        // The back end's own calls are not checked: they go on to argument decoding.
        EXPECT_NE(answer(name, "{}", CallOrigin::Backend).find("missing required key"), std::string::npos) << name;
    }
    // With its required key present, the call gets through decoding and stops at the handler this
    // fixture does not register.
    EXPECT_EQ(answer("translate_text", R"({"text":"hi"})", CallOrigin::Backend), "error: 该功能尚未构建：translate_text");
}

TEST_F(DispatchTest, CommandsWithoutHandlerAnswerTheNotBuiltText)
{
    // Each body here carries the keys its command requires. Without them the answer would be the
    // text for a missing key, since decoding comes first.
    EXPECT_EQ(answer("get_game_mods", R"({"gameId":"g"})"), "error: 该功能尚未构建：get_game_mods");
    EXPECT_EQ(answer("hide_main_window", "{}"), "error: 该功能尚未构建：hide_main_window");
    EXPECT_EQ(answer("ai_reset", R"({"sessionId":"s"})"), "error: 该功能尚未构建：ai_reset");
}

TEST_F(DispatchTest, AppSummaryAnswersForRealWhateverThePayload)
{
    // Builds a dispatcher with the real handlers in place of the fixture's echoing ones, whose
    // registry has no get_app_summary.
    auto real = make_dispatcher(events, runtime, platform::linux_machine());
    std::string const expected = R"({"appName":"Korvel","appVersion":"2.7.0","os":"linux","arch":"x86_64","debug":false})";
    // The command reads no key, so an empty body, an array, a number or raw bytes cannot make it
    // fail. The last body starts with a NUL and needs its length of 6; without it the string would
    // be empty and repeat an earlier case.
    for (std::string body : std::vector<std::string> {"{}", "", "[1,2]", "5", R"({"app":1})", std::string("\x00\xff raw", 6)})
        EXPECT_EQ(call(*real, "get_app_summary", body).body, expected);
}

// Pins the error texts word for word, since the comparison is on the whole string. Each text names
// the argument, the command and the cause, so a change in wording, spacing or quoting in the
// decoder shows up here.
TEST_F(DispatchTest, ArgumentKindsAndTheirTexts)
{
    struct Case {
        std::string command;
        std::string body;
        std::string expected;
    };
    // A required key tells absent from null: the first is "missing required key", the second
    // "invalid type: null". An optional key reads both as none. JSON that is no object counts as
    // having no keys, while text that is no JSON is reported as a bytes payload. For u32,
    // 4294967295 is the last value accepted; one more is an "invalid value", but 2.0 is an
    // "invalid type" although it is whole. An f32 does take the integer 1.
    std::vector<Case> const cases = {
        // string
        {"get_import_rules", "{}", "error: invalid args `gameId` for command `get_import_rules`: command get_import_rules missing required key gameId"},
        {"get_import_rules", R"({"gameId":null})", "error: invalid args `gameId` for command `get_import_rules`: invalid type: null, expected a string"},
        {"get_import_rules", R"({"gameId":""})", R"({"gameId":""})"},
        {"get_import_rules", R"({"gameId":"  g  "})", R"({"gameId":"  g  "})"},
        {"get_import_rules", R"({"GameId":"g"})", "error: invalid args `gameId` for command `get_import_rules`: command get_import_rules missing required key gameId"},
        {"get_import_rules", R"({"game_id":"g"})", "error: invalid args `gameId` for command `get_import_rules`: command get_import_rules missing required key gameId"},
        {"get_import_rules", R"({"gameId":5})", "error: invalid args `gameId` for command `get_import_rules`: invalid type: integer `5`, expected a string"},
        {"get_import_rules", R"({"gameId":"g","app":{"x":1}})", R"({"gameId":"g"})"},
        {"get_import_rules", R"(["g"])", "error: invalid args `gameId` for command `get_import_rules`: command get_import_rules missing required key gameId"},
        {"get_import_rules", "7", "error: invalid args `gameId` for command `get_import_rules`: command get_import_rules missing required key gameId"},
        {"get_import_rules", "not json", "error: invalid args `gameId` for command `get_import_rules`: command get_import_rules expected a value for key gameId but the IPC call used a bytes payload"},
        // u32?; the first failing key decides the text
        {"save_game_paths", R"({"launchLevel":"x"})", "error: invalid args `gameId` for command `save_game_paths`: command save_game_paths missing required key gameId"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":2})", R"({"gameId":"g","gamePath":null,"launchLevel":2})"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":null,"gamePath":"p"})", R"({"gameId":"g","gamePath":"p","launchLevel":null})"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":0})", R"({"gameId":"g","gamePath":null,"launchLevel":0})"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":4294967295})", R"({"gameId":"g","gamePath":null,"launchLevel":4294967295})"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":4294967296})", "error: invalid args `launchLevel` for command `save_game_paths`: invalid value: integer `4294967296`, expected u32"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":-1})", "error: invalid args `launchLevel` for command `save_game_paths`: invalid value: integer `-1`, expected u32"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":2.0})", "error: invalid args `launchLevel` for command `save_game_paths`: invalid type: floating point `2.0`, expected u32"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":1.5})", "error: invalid args `launchLevel` for command `save_game_paths`: invalid type: floating point `1.5`, expected u32"},
        {"save_game_paths", R"({"gameId":"g","launchLevel":"2"})", "error: invalid args `launchLevel` for command `save_game_paths`: invalid type: string \"2\", expected u32"},
        {"save_game_paths", R"({"gameId":"g","gamePath":true})", "error: invalid args `gamePath` for command `save_game_paths`: invalid type: boolean `true`, expected a string"},
        // bool
        // set_browse_translate answers null whatever its handler gives back
        {"set_browse_translate", R"({"enabled":true})", "null"},
        {"set_browse_translate", R"({"enabled":null})", "error: invalid args `enabled` for command `set_browse_translate`: invalid type: null, expected a boolean"},
        {"set_browse_translate", R"({"enabled":"true"})", "error: invalid args `enabled` for command `set_browse_translate`: invalid type: string \"true\", expected a boolean"},
        {"paradox_enable", R"({"gameKey":"eu4","sourceRoot":"r","folder":"f"})", "error: invalid args `enable` for command `paradox_enable`: command paradox_enable missing required key enable"},
        {"paradox_scan", R"({"gameKey":[1],"sourceRoot":5})", "error: invalid args `gameKey` for command `paradox_scan`: invalid type: sequence, expected a string"},
        {"paradox_scan", R"({"gameKey":{},"sourceRoot":5})", "error: invalid args `gameKey` for command `paradox_scan`: invalid type: map, expected a string"},
        // the thirteen optional settings keys, f32?
        {"update_desktop_shell_settings", "{}", R"({"closeToTray":null,"nexusApiKey":null,"backgroundOpacity":null})"},
        {"update_desktop_shell_settings", R"({"closeToTray":null,"nexusApiKey":""})", R"({"closeToTray":null,"nexusApiKey":"","backgroundOpacity":null})"},
        {"update_desktop_shell_settings", R"({"backgroundOpacity":1})", R"({"closeToTray":null,"nexusApiKey":null,"backgroundOpacity":"1.000000"})"},
        {"update_desktop_shell_settings", R"({"backgroundOpacity":0.35})", R"({"closeToTray":null,"nexusApiKey":null,"backgroundOpacity":"0.35f"})"},
        {"update_desktop_shell_settings", R"({"backgroundOpacity":"0.5"})", "error: invalid args `backgroundOpacity` for command `update_desktop_shell_settings`: invalid type: string \"0.5\", expected f32"},
        {"update_desktop_shell_settings", R"({"closeToTray":1})", "error: invalid args `closeToTray` for command `update_desktop_shell_settings`: invalid type: integer `1`, expected a boolean"},
        // u64 (asynchronous: rejected by the adapter after invoke returned)
        {"prune_save_backups", R"({"gameId":"g","keepLatest":0})", "0"},
        {"prune_save_backups", R"({"gameId":"g","keepLatest":18446744073709551615})", "18446744073709551615"},
        {"prune_save_backups", R"({"gameId":"g","keepLatest":-1})", "error: invalid args `keepLatest` for command `prune_save_backups`: invalid value: integer `-1`, expected u64"},
        {"prune_save_backups", R"({"gameId":"g","keepLatest":null})", "error: invalid args `keepLatest` for command `prune_save_backups`: invalid type: null, expected u64"},
        {"prune_save_backups", R"({"gameId":"g"})", "error: invalid args `keepLatest` for command `prune_save_backups`: command prune_save_backups missing required key keepLatest"},
        // string[]
        {"reorder_mods", R"({"gameId":"g","orderedFileNames":["a","b"]})", R"(["a","b"])"},
        {"reorder_mods", R"({"gameId":"g","orderedFileNames":[]})", "[]"},
        {"reorder_mods", R"({"gameId":"g","orderedFileNames":["a",1]})", "error: invalid args `orderedFileNames` for command `reorder_mods`: invalid type: integer `1`, expected a string"},
        {"reorder_mods", R"({"gameId":"g","orderedFileNames":"a"})", "error: invalid args `orderedFileNames` for command `reorder_mods`: invalid type: string \"a\", expected a sequence"},
        {"reorder_mods", R"({"gameId":"g","orderedFileNames":null})", "error: invalid args `orderedFileNames` for command `reorder_mods`: invalid type: null, expected a sequence"},
        // string? given null reads as absent
        {"fetch_catalog_page", R"({"source":"nexus","gameDomain":"d","keyword":null})", R"({"keyword":null})"},
        {"fetch_catalog_page", R"({"source":"nexus","gameDomain":"d"})", R"({"keyword":null})"},
        {"fetch_catalog_page", R"({"source":"nexus","gameDomain":"d","offset":1e2})", "error: invalid args `offset` for command `fetch_catalog_page`: invalid type: floating point `100.0`, expected u32"},
        // commands that read no key ignore the payload, raw bytes included
        {"workshop_login_cancel", "\x01\x02 raw", "null"},
        {"workshop_login_cancel", "[]", "null"},
        // a handler's error text arrives unchanged, with no frame around it
        {"workshop_cancel", R"({"taskId":"t"})", "error: 没有这个工坊任务。"},
        // a command whose answer is always null drops its handler's value
        {"open_path_in_file_manager", R"({"path":"/tmp"})", "null"},
    };
    // Commands registered as direct and as blocking go through the same helper, so their texts are
    // compared in the same way. The body is printed on failure because many cases share a command.
    for (auto const& c : cases)
        EXPECT_EQ(answer(c.command, c.body), c.expected) << c.command << " " << c.body;
}

TEST_F(DispatchTest, TextsThatNameFilesAreCheckedBeforeTheHandler)
{
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string expected;
    };
    // Three bytes: a, NUL, b. The explicit length keeps the literal from ending at the NUL.
    std::string const nul("a\0b", 3);
    // For a mod name, "..disabled" is refused because taking off the suffix .disabled leaves ".",
    // while "x.disabled" leaves "x". One bad element refuses the whole list, as "." after "a"
    // shows. For an absolute path, blanks around it are tolerated, so " /m " passes. In the same
    // case installDir "rel" passes too: not every path argument has to be absolute. Where gamePath
    // holds a NUL and modsDir is relative, the NUL is reported, because gamePath comes first.
    std::vector<Case> const cases = {
        // a mod's file name is one path component, and so is its key
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {"a b.zip", "x.disabled", "X.DISABLED"}}}, R"(["a b.zip","x.disabled","X.DISABLED"])"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {"a", "."}}}, "error: 无效的模组文件名：「.」"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {".."}}}, "error: 无效的模组文件名：「..」"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {"..disabled"}}}, "error: 无效的模组文件名：「..disabled」"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {""}}}, "error: 无效的模组文件名：「」"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {"sub/a"}}}, "error: 无效的模组文件名：「sub/a」"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {"sub\\a"}}}, "error: 无效的模组文件名：「sub\\a」"},
        {"reorder_mods", {{"gameId", "g"}, {"orderedFileNames", {nul}}}, "error: 模组文件名不能包含空字符。"},
        // an absolute path is never resolved against the working folder; blank means none
        {"open_path_in_file_manager", {{"path", "rel/x"}}, "error: 路径必须是绝对路径：rel/x"},
        {"open_path_in_file_manager", {{"path", "C:\\Games"}}, "error: 路径必须是绝对路径：C:\\Games"},
        {"open_path_in_file_manager", {{"path", "/tmp/" + nul}}, "error: 路径不能包含空字符。"},
        {"open_path_in_file_manager", {{"path", "  "}}, "null"},
        {"save_game_paths", {{"gameId", "g"}, {"modsDir", "mods"}}, "error: 路径必须是绝对路径：mods"},
        {"save_game_paths", {{"gameId", "g"}, {"modsDir", " /m "}, {"installDir", "rel"}}, R"({"gameId":"g","gamePath":null,"launchLevel":null})"},
        // any path: no NUL; the first failing argument in order decides
        {"save_game_paths", {{"gameId", "g"}, {"gamePath", nul + ".exe"}, {"modsDir", "mods"}}, "error: 路径不能包含空字符。"},
        {"paradox_scan", {{"gameKey", "eu4"}, {"sourceRoot", nul}}, "error: 路径不能包含空字符。"},
        // a game id is no path: it is checked where it is used
        {"get_import_rules", {{"gameId", nul}}, nlohmann::json {{"gameId", nul}}.dump()},
    };
    // The echoing handlers would answer with the arguments, so an error text in their place shows
    // that the handler was not reached.
    for (auto const& c : cases)
        EXPECT_EQ(answer(c.command, c.args.dump()), c.expected) << c.command << " " << c.args.dump();
}

TEST_F(DispatchTest, RawBytesAnswerAsBytes)
{
    auto a = call(dispatcher, "get_background_media_bytes", "{}");
    // The kind is what tells a bytes answer from JSON text; the body is a plain string in both.
    // The comparison below covers the full length, including the NUL and the byte after it.
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Bytes);
    EXPECT_EQ(a.body, std::string("\x89PNG\0\x01", 6));
}

// A registration that does not fit is noted and dropped, and the registry goes on with the next.
// One run can therefore report every mistake. The calls below are ordered to match the expected
// list, and two of them are correct.
TEST(HandlerRegistry, RefusesRegistrationsThatDoNotFitTheContract)
{
    HandlerRegistry h;
    h.direct("no_such_command", [](Call&) { return Output::null(); });
    // The contract has a required string here, so an optional one does not fit. Since this attempt
    // is dropped, the next one for the same name is judged by its argument count and is not
    // reported as registered twice.
    h.direct("get_import_rules", [](Call&, std::optional<std::string>) { return Output::null(); });
    h.direct("get_import_rules", [](Call&) { return Output::null(); });
    h.blocking("get_app_summary", [](Call&) { return Output::null(); });
    // Registered correctly the first time; the identical second call is the one reported. The
    // first stays in place.
    h.direct("get_mod_detail", [](Call&, std::string, std::string) { return Output::null(); });
    h.direct("get_mod_detail", [](Call&, std::string, std::string) { return Output::null(); });
    // Commands the contract runs under the game write lock cannot be registered around it.
    h.direct("delete_mod", [](Call&, std::string, std::string) { return Output::null(); });
    // The coroutine form is refused for the same reason as the direct one. Only a blocking
    // registration is accepted for a command that has a lock in the contract.
    h.awaited("delete_mod", [](Call&, std::string, std::string) -> asio::awaitable<Result<Output>> { co_return Output::null(); });
    // The blocking form with two callables: a check without the Call parameter, then the handler.
    // The check's parameters are compared with the contract as well, and its second one is
    // optional where fileName is required.
    h.blocking(
        "delete_mod", [](std::string const&, std::optional<std::string> const&) -> Result<void> { return {}; },
        [](Call&, std::string, std::string) { return Output::null(); });
    // The same registration with matching types. It succeeds because the three refused attempts
    // before it left nothing behind under this name.
    h.blocking(
        "delete_mod", [](std::string const&, std::string const&) -> Result<void> { return {}; },
        [](Call&, std::string, std::string) { return Output::null(); });
    // Problems are listed in the order of the calls, and arguments are counted from 1. The two
    // identical lines come from the direct and the awaited attempt.
    std::vector<std::string> const expected = {
        "no_such_command: not a command of the contract",
        "get_import_rules: argument 1 (`gameId`) has another type than its kind",
        "get_import_rules: takes 0 arguments, the contract lists 1",
        "get_app_summary: a synchronous or inline command runs directly on the calling thread",
        "get_mod_detail: registered twice",
        "delete_mod: the contract runs it under the game write lock, so it must be registered as blocking",
        "delete_mod: the contract runs it under the game write lock, so it must be registered as blocking",
        "delete_mod: its check argument 2 (`fileName`) has another type than its kind",
    };
    EXPECT_EQ(h.problems(), expected);
    // Sorted by name, not by time: get_mod_detail was registered first but stands second.
    EXPECT_EQ(h.registered(), (std::vector<std::string> {"delete_mod", "get_mod_detail"}));
    auto verified = h.verified();
    // Stops here if the registry claims to be in order, because the lines below read the error.
    ASSERT_FALSE(verified);
    // rfind with position 0 can match only at the start, so this is a test for a prefix. It pins
    // the heading and the "; " between problems without repeating the whole list.
    EXPECT_EQ(verified.error().rfind("命令注册有误：no_such_command: not a command of the contract; get_import_rules: ", 0), 0u)
        << verified.error();
}

TEST(HandlerRegistry, TheLandedAreasRegisterOnlyCommandsOfTheContract)
{
    HandlerRegistry h;
    // Registers the real handlers, so a signature that drifts from the contract fails here with
    // the list of problems printed.
    register_all(h, platform::linux_machine());
    EXPECT_TRUE(h.problems().empty()) << ::testing::PrintToString(h.problems());
    EXPECT_TRUE(h.verified());
    auto unbuilt = h.unbuilt();
    // Together the two lists must account for the whole table. Commands without a handler are
    // allowed, so the test holds while areas are still being added.
    EXPECT_EQ(unbuilt.size() + h.registered().size(), all_commands().size());
    // The sum above would also hold for an empty registry. Asking for one command that must exist
    // rules that out.
    EXPECT_NE(h.find("get_app_summary"), nullptr);
}

}
}
