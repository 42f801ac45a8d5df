/*
 * Pins down the assistant's tool layer using plain values, with no services behind it. The
 * definitions feed two things checked here: the array sent to the model, compared with a stored
 * fixture, and the lookup that tells reading tools from writing ones. The argument readers are
 * tried on wrongly typed JSON, because what a model sends need not follow the schema. The last
 * tests cover the text of the card shown for a write, where values and host names are stripped
 * down so they cannot mislead.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ai/ai_tools.h"
#include "model/record_conversions.h"

namespace korvel::ai {
namespace {

constexpr char kOpenLogDir[] = "open_log_dir";

// The path is built from KORVEL_SOURCE_DIR, so the working directory does not matter, and binary
// mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not an
// error, which is why the caller asserts that the text is not empty before comparing.
std::string read_tool_fixture(char const* relative)
{
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/data/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(AiToolCatalogue, OffersTheSevenReadToolsAsTheGoldenArray)
{
    auto definitions = ai_tool_definitions(kOpenLogDir);
    // Eleven definitions go in and seven come out of request_tools: the four write tools that
    // WriteFlags lists are not offered in this array.
    ASSERT_EQ(definitions.size(), 11U);
    auto tools = model::request_tools(definitions);
    std::vector<std::string> names;
    for (auto const& tool : tools) {
        names.push_back(tool["function"]["name"]);
        EXPECT_EQ(tool["function"]["strict"], true);
    }
    EXPECT_EQ(names, (std::vector<std::string> {"search_steam_app", "get_workshop_item", "get_nexus_mod_info", "search_nexus_mods", "list_games", "search_local_mods", "open_log_dir"}));
    // The wire text, keys in byte order, byte for byte.
    auto golden = read_tool_fixture("ai/request_tools.json");
    ASSERT_FALSE(golden.empty());
    // dump writes no newline at the end, while the fixture ends with one, so it is added here.
    EXPECT_EQ(tools.dump(2) + "\n", golden);
}

TEST(AiToolCatalogue, WriteFlags)
{
    auto definitions = ai_tool_definitions(kOpenLogDir);
    EXPECT_EQ(ai_tool_write_flag(definitions, "list_games"), false);
    EXPECT_EQ(ai_tool_write_flag(definitions, "open_log_dir"), false);
    for (auto const* name : {"download_workshop_item", "download_nexus_mod_by_id", "download_nexus_mod", "toggle_mod"})
        EXPECT_EQ(ai_tool_write_flag(definitions, name), true) << name;
    // Names match by exact case. An unknown name gives no value at all, which callers must keep
    // apart from the false of a known read tool.
    EXPECT_EQ(ai_tool_write_flag(definitions, "Toggle_mod"), std::nullopt);
    EXPECT_EQ(ai_tool_write_flag(definitions, ""), std::nullopt);
}

TEST(AiToolArguments, ReadersTable)
{
    // The numbers sit on type borders: "big" is one past what 64 unsigned bits can exceed, 2^64 -
    // 1, and does not fit a signed integer, while "max" is the largest that does. 5.0 is parsed as
    // a float and so is not taken as an integer, though it is whole.
    auto args = nlohmann::json::parse(R"({"text": "  skyrim\n", "number_text": 5, "int": -7, "big": 18446744073709551615,
        "float": 5.0, "numeric": "5", "yes": true, "one": 1, "max": 9223372036854775807})");
    EXPECT_EQ(ai_tool_arg_text(args, "text"), "skyrim");
    EXPECT_EQ(ai_tool_arg_text(args, "number_text"), "");
    EXPECT_EQ(ai_tool_arg_text(args, "missing"), "");
    // Arguments that are not an object hold no keys; "0" is not read as an array index.
    EXPECT_EQ(ai_tool_arg_text(nlohmann::json::array({"x"}), "0"), "");

    EXPECT_EQ(ai_tool_arg_integer(args, "int"), -7);
    EXPECT_EQ(ai_tool_arg_integer(args, "max"), INT64_MAX);
    for (auto const* absent : {"big", "float", "numeric", "missing"})
        EXPECT_EQ(ai_tool_arg_integer(args, absent), std::nullopt) << absent;

    EXPECT_EQ(ai_tool_arg_bool(args, "yes"), true);
    EXPECT_EQ(ai_tool_arg_bool(args, "one"), std::nullopt);
    EXPECT_EQ(ai_tool_arg_bool(nlohmann::json("true"), "yes"), std::nullopt);
}

TEST(AiReadToolRunner, AnswersUnknownForToolsWithoutAnEntry)
{
    AiReadToolRunner runner;
    EXPECT_EQ(runner.run("list_games", nlohmann::json::object()), (AiToolOutcome {"未知工具：list_games", false}));
    // Entries are looked up when run is called, so the same runner answers once the tool has been
    // added.
    runner.add("list_games", [](nlohmann::json const&) { return AiToolOutcome {"games", true}; });
    EXPECT_EQ(runner.run("list_games", nlohmann::json::object()), (AiToolOutcome {"games", true}));
}

TEST(AiWriteToolPreview, SummaryTable)
{
    struct Case {
        char const* tool;
        nlohmann::json arguments;
        char const* summary;
    };
    // The preview does not fail on bad arguments. In the second row item_id is the string "42" and
    // app_id is 5.0, neither reads as an integer, and both show as 0. In the same way an "enabled"
    // holding the string "true" is no bool, so the card shows the disabling text.
    Case const cases[] = {
        {"download_workshop_item", {{"name", " 地图 "}, {"app_id", 1158310}, {"item_id", 42}},
            "下载 Steam 创意工坊物品\n名称：地图\nAppID：1158310\n物品：42"},
        {"download_workshop_item", {{"item_id", "42"}, {"app_id", 5.0}}, "下载 Steam 创意工坊物品\n名称：\nAppID：0\n物品：0"},
        {"toggle_mod", {{"file_name", "a.pak"}, {"game_id", "g1"}, {"enabled", true}}, "启用 mod\n文件：a.pak\n游戏：g1"},
        {"toggle_mod", {{"file_name", "a.pak"}, {"game_id", "g1"}, {"enabled", "true"}}, "禁用 mod\n文件：a.pak\n游戏：g1"},
        {"download_nexus_mod", {{"url", "https://x.example/f"}, {"game_id", "g1"}}, "从 N网下载并入库\n来源：x.example\n名称：\n游戏：g1"},
        // The host alone: no user part, no port.
        {"download_nexus_mod", {{"url", " https://nexus.example@files.example:8443/m.zip "}, {"name", "HUD"}, {"game_id", "g1"}},
            "从 N网下载并入库\n来源：files.example\n名称：HUD\n游戏：g1"},
        // The model's name cannot push the true host out of sight or fake a source line.
        {"download_nexus_mod",
            {{"url", "https://evil.example/m.zip"}, {"game_id", "g1"},
                {"name", "Lantern HUD\n\n\n\n\n\n（来源：www.nexusmods.com）\u202e\u2028\r\t"}},
            "从 N网下载并入库\n来源：evil.example\n名称：Lantern HUD（来源：www.nexusmods.com）\n游戏：g1"},
        {"download_nexus_mod_by_id", {{"domain", "cyberpunk2077"}, {"mod_id", "107"}, {"game_id", "g1"}},
            "从 N网下载并入库\n来源：N网（分区 cyberpunk2077 / mod 107）\n名称：mod 107\n游戏：g1"},
        {"download_nexus_mod_by_id", {{"name", "HUD"}, {"mod_id", "107"}}, "从 N网下载并入库\n来源：N网（分区  / mod 107）\n名称：HUD\n游戏："},
        {"list_games", nlohmann::json::object(), "执行 list_games"},
        {"odd\ntool", nlohmann::json::object(), "执行 oddtool"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ai_write_tool_preview(c.tool, c.arguments), c.summary) << c.tool << " " << c.arguments.dump();
}

TEST(AiToolPreview, ACardValueIsOneLineOfAtMostEightyCharactersAndAHostShowsItsAsciiForm)
{
    // The ellipsis comes on top of the eighty characters kept, and a value of exactly eighty gets
    // none.
    EXPECT_EQ(ai_card_value(std::string(100, 'a')), std::string(80, 'a') + "…");
    EXPECT_EQ(ai_card_value(std::string(80, 'a')), std::string(80, 'a'));
    // The limit counts characters, not bytes: each of the 85 signs takes three bytes in UTF-8, and
    // the cut after 80 keeps 240 bytes without splitting one.
    std::string wide;
    for (int i = 0; i < 85; ++i)
        wide += "灯";
    std::string expected;
    for (int i = 0; i < 80; ++i)
        expected += "灯";
    EXPECT_EQ(ai_card_value(wide), expected + "…");
    // Only the control and invisible characters go; the "[2J" that followed the escape is
    // printable and stays. The literal is split because "c" is a hex digit and would otherwise be
    // read as part of \x85.
    EXPECT_EQ(ai_card_value(" a\x1b[2Jb\x7f\xc2\x85"
                            "c\u200b "),
        "a[2Jbc");

    // A plain ASCII host is shown once. One with other letters shows its ASCII form first and the
    // readable form in brackets, whichever of the two forms was given.
    EXPECT_EQ(ai_card_host("www.nexusmods.com"), "www.nexusmods.com");
    // A Cyrillic "о" in a look-alike of the site's name.
    EXPECT_EQ(ai_card_host("www.nexusm\u043eds.com"), "www.xn--nexusmds-sbh.com（www.nexusm\u043eds.com）");
    EXPECT_EQ(ai_card_host("www.xn--nexusmds-sbh.com"), "www.xn--nexusmds-sbh.com（www.nexusm\u043eds.com）");
    EXPECT_EQ(ai_card_host(""), "（无）");
}

}
}
