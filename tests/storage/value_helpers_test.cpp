/*
 * Pins down small text helpers at their edges: undoubled backslashes, ASCII-only lowering, blank
 * text turned into no value, first-seen deduplication, fixed error messages and the pick of a
 * usable string from a JSON object. Both tests call the helpers with literal inputs and share no
 * state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "storage/value_helpers.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

TEST(ValueHelpers, Texts)
{
    // Pairs collapse from left to right, so a run of three backslashes becomes two: one for the
    // pair, and the odd one kept.
    EXPECT_EQ(unescape_vdf_backslashes("C:\\\\Games\\\\\\x"), "C:\\Games\\\\x");
    EXPECT_EQ(unescape_vdf_backslashes("\\\\\\\\"), "\\\\");
    EXPECT_EQ(ascii_lower("ÄBc"), "Äbc");

    EXPECT_EQ(filter_non_blank(std::string(" a ")), " a ");
    EXPECT_EQ(filter_non_blank(std::string("\u3000")), std::nullopt);
    std::optional<std::string> kept = std::string(" x");
    prefer_non_blank(kept, std::string("y"));
    EXPECT_EQ(kept, " x");
    std::optional<std::string> blank = std::string("  ");
    prefer_non_blank(blank, std::string(" "));
    EXPECT_EQ(blank, std::nullopt);
    prefer_non_blank(blank, std::string("z"));
    EXPECT_EQ(blank, "z");

    std::set<std::string> seen;
    std::vector<std::string> ordered;
    for (auto text : {"b", "a", "b", "B"})
        insert_into_string_set(text, seen, ordered);
    EXPECT_EQ(ordered, (std::vector<std::string> {"b", "a", "B"}));

    EXPECT_EQ(web_preview_save_error(std::make_error_code(std::errc::permission_denied)),
        "保存网页预览图失败: Permission denied (os error 13)");
    EXPECT_EQ(invalid_mod_name_error(), "无效的模组名称。");
}

TEST(ValueHelpers, PickStringField)
{
    auto json = nlohmann::json::parse(R"({"a":"  ","b":5,"c":{"url":" https://x "},"d":"d"})");
    // Skipped in turn: an absent key, a blank string and a number. The object then answers with
    // its trimmed `url`, before "d" is reached.
    EXPECT_EQ(json_pick_string_field(json, {"missing", "a", "b", "c", "d"}), "https://x");
    EXPECT_EQ(json_pick_string_field(json, {"a", "b"}), std::nullopt);
    EXPECT_EQ(json_pick_string_field(json, {"d"}), "d");
}

}
}
