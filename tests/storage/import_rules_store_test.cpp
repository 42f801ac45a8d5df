/*
 * Drives the import rules file through its lookup, save and update functions, writing raw JSON to
 * disk or reading the bytes back. The rules sit in import-rules.json under the app data folder,
 * keyed by game id. A lookup gives default rules for an id that isn't there, while an update hands
 * the parsed file to a callback and saves it if the callback succeeds. Content that can't be
 * parsed is an error for both, so damaged rules do not turn into defaults.
 */
#include "storage/import_rules_store.h"

#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace korvel::storage {
namespace {

class ImportRulesStore : public test_support::StorageFixture {
protected:
    std::filesystem::path rules_file() const { return app_data() / "import-rules.json"; }
};

constexpr char const* kStored = R"({
  "games": {
    "Game One": {
      "extensionRules": [],
      "folderRules": [],
      "folderRulesUserSet": true
    }
  }
})";

TEST_F(ImportRulesStore, MissingFileGivesDefaultsForEveryGame)
{
    auto rules = get_import_rules(m_context, "anything");
    ASSERT_TRUE(rules) << rules.error();
    EXPECT_EQ(*rules, model::ImportInstallRules {});
    EXPECT_FALSE(std::filesystem::exists(rules_file()));
}

TEST_F(ImportRulesStore, LookupIsExactAndAnswersStoredFlags)
{
    write(rules_file(), kStored);
    EXPECT_TRUE(get_import_rules(m_context, "Game One").value().folder_rules_user_set);
    // Ids are compared exactly: a change of case, an outer blank or a mere prefix such as "Game"
    // misses the stored "Game One" and gets defaults.
    for (auto id : {"game one", "GAME ONE", " Game One", "Game One ", "Game"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(get_import_rules(m_context, id).value(), model::ImportInstallRules {});
    }
}

TEST_F(ImportRulesStore, ByteOrderMarksAreSkipped)
{
    write(rules_file(), "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kStored));
    EXPECT_TRUE(get_import_rules(m_context, "Game One").value().folder_rules_user_set);
}

TEST_F(ImportRulesStore, DamagedFilesFailEveryLookupAndAreNeverOverwritten)
{
    struct Case {
        char const* content;
        char const* error_start;
    };
    // The second case breaks the entry of game "a" while the lookup asks for "b": the file is
    // decoded as a whole, so one bad entry fails the lookup of another game too.
    for (auto const& c : {
             Case {"", "EOF while parsing a value"},
             Case {R"({"games":{"a":{"singleModArchiveRules":[{"id":"x"}]}}})", "missing field `pattern`"},
             Case {"\xFF\xFE{}", "stream did not contain valid UTF-8"},
         }) {
        SCOPED_TRACE(c.content);
        write(rules_file(), c.content);
        auto rules = get_import_rules(m_context, "b");
        ASSERT_FALSE(rules);
        // rfind from position 0 can match only at the start, so this is a prefix test and the rest
        // of the message may vary.
        EXPECT_EQ(rules.error().rfind(c.error_start, 0), 0u) << rules.error();
        auto updated = update_import_rules_file(m_context, [](model::ImportRulesFile& file) -> Result<void> {
            file.games["b"] = {};
            return {};
        });
        EXPECT_FALSE(updated);
        EXPECT_EQ(read(rules_file()), c.content);
    }
}

TEST_F(ImportRulesStore, SavedFormIsPrettyAndRoundTrips)
{
    ASSERT_TRUE(save_import_rules_file(m_context, {}));
    EXPECT_EQ(read(rules_file()), "{\n  \"games\": {}\n}");
    EXPECT_FALSE(std::filesystem::exists(app_data() / "import-rules.json.tmp"));

    ASSERT_TRUE(update_import_rules_file(m_context, [](model::ImportRulesFile& file) -> Result<void> {
        file.games["g"].pak_sequence_user_set = true;
        return {};
    }));
    EXPECT_TRUE(get_import_rules(m_context, "g").value().pak_sequence_user_set);

    // The callback empties the map before it fails, so "g" surviving shows that changes to the
    // object are dropped when the callback returns an error.
    auto refused = update_import_rules_file(m_context, [](model::ImportRulesFile& file) -> Result<void> {
        file.games.clear();
        return fail_text("no");
    });
    EXPECT_EQ(refused.error(), "no");
    EXPECT_TRUE(get_import_rules(m_context, "g").value().pak_sequence_user_set);
}

TEST_F(ImportRulesStore, LookupsAreIndependentCopies)
{
    write(rules_file(), kStored);
    auto first = get_import_rules(m_context, "Game One").value();
    first.folder_rules_user_set = false;
    EXPECT_TRUE(get_import_rules(m_context, "Game One").value().folder_rules_user_set);
    EXPECT_EQ(read(rules_file()), kStored);
}

}
}
