/*
 * Checks the JSON form of a saved mod order profile and of the summaries that list such profiles.
 * A profile is written with indentation and compared with a golden file, then read back; shorter
 * texts show which fields may be missing and which errors result. Summaries are only written here,
 * in compact form.
 */
#include <gtest/gtest.h>

#include "model/codecs.h"
#include "model/profile_records.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

// Uses kModOrderFileVersion instead of a literal, so changing that constant also requires a new
// mod-profile.json. The second entry has no id and has quotes in its name, which covers a null and
// escaped characters.
ModOrderFile golden_profile()
{
    return ModOrderFile {"我的方案", "保存于 1765770000", "1765770000", "Skyrim", std::string(kModOrderFileVersion),
        {ModOrderEntry {"5f0c-11", "SkyUI", true, 0}, ModOrderEntry {std::nullopt, "Old \"Patch\"", false, 1}}};
}

TEST(ModOrderFile, WritesTheGoldenProfileByteForByte)
{
    EXPECT_EQ(write_mod_order_file(golden_profile()), test::read_golden("mod-profile.json"));
    std::string text = test::read_golden("mod-profile.json");
    EXPECT_EQ(expect_read(read_mod_order_file(text), text), golden_profile());
}

TEST(ModOrderFile, ReadsOlderAndMinimalProfiles)
{
    // The name is the only required field of a profile; the rest become empty strings and an empty
    // list.
    std::string_view only_name = R"({"name":"p"})";
    EXPECT_EQ(expect_read(read_mod_order_file(only_name), only_name), (ModOrderFile {"p", "", "", "", "", {}}));

    // A version of "1.0" is kept as read, not raised to the current one. An entry without an id is
    // accepted, and writing it again adds the key with null instead of leaving it out.
    std::string_view old = R"({"name":"p","version":"1.0","modOrder":[{"name":"m","enabled":false,"index":3}]})";
    ModOrderFile file = expect_read(read_mod_order_file(old), old);
    EXPECT_EQ(file.version, "1.0");
    ASSERT_EQ(file.mod_order.size(), 1u);
    EXPECT_FALSE(file.mod_order[0].qv_uuid.has_value());
    EXPECT_NE(write_mod_order_file(file).find("\"QVUUID\": null"), std::string::npos);

    // In array form a single element is enough, since name comes first.
    EXPECT_EQ(expect_read(read_mod_order_file(R"(["p"])"), "[\"p\"]"), (ModOrderFile {"p", "", "", "", "", {}}));
    EXPECT_EQ(write_mod_order_file(ModOrderFile {"p", "", "", "", "", {}}),
        "{\n  \"name\": \"p\",\n  \"description\": \"\",\n  \"createdAt\": \"\",\n  \"gameTitle\": \"\",\n"
        "  \"version\": \"\",\n  \"modOrder\": []\n}");
}

TEST(ModOrderFile, RefusesBrokenProfiles)
{
    // The two empty arrays report different lengths. For the profile the first field, name, is
    // required, so the count is 0. For an entry the first field is the optional id, which is
    // passed over, so the missing name is found at 1.
    expect_errors<ModOrderFile>(read_mod_order_file, {
                                                         {"{}", "missing field `name` at line 1 column 2"},
                                                         {"\xEF\xBB\xBF{\"name\":\"p\"}", "expected value at line 1 column 1"},
                                                         {R"({"name":"p","modOrder":[{"name":"m","enabled":true}]})", "missing field `index` at line 1 column 51"},
                                                         {R"({"name":"p","modOrder":[{"name":"m","enabled":true,"index":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 61"},
                                                         {R"({"name":"p","createdAt":17})", "invalid type: integer `17`, expected a string at line 1 column 26"},
                                                         {"[]", "invalid length 0, expected struct ModOrderFile with 6 elements at line 1 column 2"},
                                                         {R"({"name":"p","modOrder":[[]]})", "invalid length 1, expected struct ModOrderEntry with 4 elements at line 1 column 26"},
                                                         {R"({"name":"p","modOrder":[{"name":"m","enabled":null,"index":0}]})", "invalid type: null, expected a boolean at line 1 column 50"},
                                                     });
}

TEST(ModProfileSummary, WritesCompactInTableOrder)
{
    // Seven different values, so two members written in the wrong order would show up in the text.
    ModProfileSummary summary {"1765770000-a.json", "a", "/m/orders/1765770000-a.json", 120, 3, 2, 1765770000};
    constexpr std::string_view kSummary = R"({"id":"1765770000-a.json","name":"a","path":"/m/orders/1765770000-a.json","sizeBytes":120,)"
                                          R"("modCount":3,"enabledCount":2,"createdUnix":1765770000})";
    EXPECT_EQ(json::write_compact<ModProfileSummary>(summary), kSummary);
    // kSummary is passed as an argument, so its braces are not taken as format fields; {0} places
    // the same text twice.
    EXPECT_EQ(json::write_compact<std::vector<ModProfileSummary>>({summary, summary}), fmt::format("[{0},{0}]", kSummary));
    EXPECT_EQ(json::write_compact<std::vector<ModProfileSummary>>({}), "[]");
}

}
}
