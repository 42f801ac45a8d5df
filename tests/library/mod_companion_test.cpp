// The metadata a mod takes from a text file beside it.

#include <gtest/gtest.h>

#include "library/mod_records.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// One row of the table test: the files to lay out, and what the record must hold afterwards. An
// empty optional means the field must still be unset, so a row can also show that nothing was
// taken.
struct CompanionCase {
    char const* label;
    // The mod's entry in the folder; an entry ending in "/" is a folder.
    std::string mod;
    // Paths relative to the row's own folder, with the bytes to write.
    Files beside;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> source;
};

class CompanionText : public storage::test_support::StorageFixture {
protected:
    fs::path folder(std::string const& label) const { return m_tree.path(label); }

    // A folder mod gets one file inside so that the folder exists at all. A file mod carries an
    // address in its own text, which the row without any file beside it expects back as its
    // source.
    void lay_out(std::string const& label, std::string const& mod, Files const& beside)
    {
        if (mod.ends_with('/'))
            m_tree.write((folder(label) / mod / "inside.esp").string(), "esp");
        else
            m_tree.write((folder(label) / mod).string(), "see https://example.invalid/self");
        for (auto const& [name, content] : beside)
            m_tree.write((folder(label) / name).string(), content);
    }

    // Drops the trailing slash that marks a folder in the table, since a path ending in a slash
    // has an empty file name: "Cool Mod/" becomes "Cool Mod".
    static std::string entry(std::string const& mod) { return mod.ends_with('/') ? mod.substr(0, mod.size() - 1) : mod; }

    // The mod's path is passed twice, as the second and the fourth argument, with the folder
    // holding both the mod and its text files between them.
    Result<void> apply(std::string const& label, std::string const& mod)
    {
        fs::path const mod_path = folder(label) / entry(mod);
        return apply_sibling_readme_metadata("g", mod_path, folder(label), mod_path);
    }
};

TEST_F(CompanionText, TheBestMatchingTextFileFillsTheRecord)
{
    // The address is 28 bytes, so 65508 blanks go before it and its last byte is byte 65536.
    // Reading further would turn the source into ".../near/beyond".
    std::string const url = "https://example.invalid/near";
    // The address ends at the read limit; what follows it is never read.
    std::string const at_limit = std::string(65536 - url.size(), ' ') + url + "/beyond";
    // Some rows carry more than their label says. The address in "numbered" loses its closing full
    // stop. In the tie, "a.md" is written first, yet "A.txt" wins because "A" sorts before "a" by
    // byte. "Mod.txt" is contained in "Cool Mod", but its three-byte stem is not enough for a
    // match.
    CompanionCase const cases[] = {
        {"numbered", "0012 - Cool Mod/", {{"cool_mod.txt", "page: https://example.invalid/cool."}}, {}, {},
            "https://example.invalid/cool"},
        {"file contains mod", "Cool Mod/", {{"Cool Mod Plus.json", R"({"name": "Plus", "description": "Adds plus"})"}},
            "Plus", "Adds plus", {}},
        {"mod contains file", "Cool Mod Plus/", {{"Cool Mod.txt", "https://example.invalid/80"}}, {}, {},
            "https://example.invalid/80"},
        {"three bytes are too short", "Cool Mod/", {{"Mod.txt", "https://example.invalid/mod"}}, {}, {}, {}},
        {"not a text extension", "Cool Mod/", {{"Cool Mod.pdf", "https://example.invalid/pdf"}}, {}, {}, {}},
        {"equal keys beat containment", "Cool Mod/",
            {{"Cool Mod Plus.txt", "https://example.invalid/plus"}, {"cool-mod.ini", "https://example.invalid/equal"}}, {},
            {}, "https://example.invalid/equal"},
        {"ties go to the first path", "A/",
            {{"a.md", "https://example.invalid/lower"}, {"A.txt", "https://example.invalid/upper"}}, {}, {},
            "https://example.invalid/upper"},
        {"a text mod is its own companion", "Notes.txt", {}, {}, {}, "https://example.invalid/self"},
        {"GBK when not UTF-8", "Hat/", {{"Hat.json", "{\"description\": \"\xd6\xd0\xce\xc4\"}"}}, {}, "中文", {}},
        {"read up to the limit", "Far/", {{"Far.txt", at_limit}}, {}, {}, url},
    };
    // The label doubles as the folder name, so labels must stay unique: two rows sharing one would
    // see each other's files and records.
    for (auto const& test : cases) {
        SCOPED_TRACE(test.label);
        lay_out(test.label, test.mod, test.beside);
        auto applied = apply(test.label, test.mod);
        ASSERT_TRUE(applied) << applied.error();
        auto record = load_mod_record("g", folder(test.label) / entry(test.mod));
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->name, test.name);
        EXPECT_EQ(record->description, test.description);
        EXPECT_EQ(record->source, test.source);
    }
}

TEST_F(CompanionText, OnlyBlankFieldsAreFilled)
{
    lay_out("kept", "Cool Mod/",
        {{"Cool Mod.json",
            R"({"name": "Theirs", "description": "  Their words ", "url": "https://example.invalid/theirs"})"}});
    model::SidecarModMetadata mine;
    mine.name = "Mine";
    // Blanks and tabs alone count as an empty field, so this description is replaced while the
    // name stays. The source was never set and is filled from the "url" key.
    mine.description = " \t ";
    ASSERT_TRUE(store_mod_record(folder("kept") / "Cool Mod", mine));
    ASSERT_TRUE(apply("kept", "Cool Mod/"));
    auto record = load_mod_record("g", folder("kept") / "Cool Mod");
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->name, "Mine");
    // The text is trimmed on its way from the JSON file into the record.
    EXPECT_EQ(record->description, "Their words");
    EXPECT_EQ(record->source, "https://example.invalid/theirs");
}

TEST_F(CompanionText, ANameOfPunctuationReadsAndWritesNothing)
{
    lay_out("marks", "!!!/", {{"!!!.txt", "https://example.invalid/marks"}});
    // Having nothing to match on is a success, not an error, even though the text file has exactly
    // the mod's name.
    ASSERT_TRUE(apply("marks", "!!!/"));
    auto db = storage::open_sidecar_db(folder("marks"));
    ASSERT_TRUE(db) << db.error();
    // The missing row shows that no empty record was stored for the mod either.
    EXPECT_EQ(storage::select_sidecar(**db, "!!!")->state, storage::SidecarRow::State::Missing);
}

}
}
