// Table-driven checks of the JSON engine: each row is an input (a file's text
// or a command's value), the record it is read as, and the expected record
// (as its compact text) or the exact failure text.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace korvel::json::test_records {

// A game registry entry: two required texts, defaulted texts and numbers,
// optional texts that may (or may not) be left out of the array form.
struct Game {
    std::string id;
    std::string name;
    std::string launcher_hint;
    // Read as a u32, so 4294967295 is the largest value taken. 4294967296 and -1 fail as invalid
    // values, while 1.0 and 1e3 fail as a wrong type: a number written with a fraction or an
    // exponent counts as floating point even when it is whole.
    std::uint32_t launch_level = 0;
    // None when the key is absent or null. The codec marks it defaulted, so the array form may
    // also leave it out; the two optional directories below have no such mark.
    std::optional<std::string> mod_storage_key;
    // An absent key yields this initial value, and kBareGame repeats it, so the two have to change
    // together.
    std::string mode = "qv_legacy";
    // None and an empty text stay distinct: null or an absent key is written back as null, while
    // "" is written back as "".
    std::optional<std::string> install_dir;
    std::optional<std::string> mods_dir;
    std::vector<std::string> mod_order;
};

// The unnamed Tag<Game> argument is not read, it picks the overload. Argument-dependent lookup
// also searches the namespaces of template arguments, so an unqualified call finds this function
// beside Game even from another namespace.
RecordCodec<Game> const& json_codec(Tag<Game>)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order of the fields is part of the format twice over: it fixes each value's
    // position in the array form and the order of keys in the written text. The record name
    // appears in failure texts, so changing it changes the expected messages too.
    static RecordCodec<Game> const codec {"UserGame", {
                                                          field("id", &Game::id).required(),
                                                          field("name", &Game::name).required(),
                                                          field("launcherHint", &Game::launcher_hint),
                                                          field("launchLevel", &Game::launch_level),
                                                          field("modStorageKey", &Game::mod_storage_key).defaulted(),
                                                          field("modManagementMode", &Game::mode),
                                                          field("installDir", &Game::install_dir),
                                                          field("modsDir", &Game::mods_dir),
                                                          field("modOrder", &Game::mod_order),
                                                      }};
    return codec;
}

struct GamesFile {
    std::vector<Game> games;
};

RecordCodec<GamesFile> const& json_codec(Tag<GamesFile>)
{
    // The one field is not required, so {} gives an empty list, and so does [[]], where the outer
    // brackets are the record and the inner ones the list. A null list is still refused, because
    // the default stands in for an absent key and not for a wrong value.
    static RecordCodec<GamesFile> const codec {"UserGamesFile", {field("games", &GamesFile::games)}};
    return codec;
}

struct Paradox {
    bool enabled = false;
    std::string game_key;
    bool user_set = false;
};

RecordCodec<Paradox> const& json_codec(Tag<Paradox>)
{
    // No field is required, so {} is complete and so is a short array: [true] sets enabled and
    // leaves gameKey empty and userSet false.
    static RecordCodec<Paradox> const codec {"ParadoxRule", {
                                                                field("enabled", &Paradox::enabled),
                                                                field("gameKey", &Paradox::game_key),
                                                                field("userSet", &Paradox::user_set),
                                                            }};
    return codec;
}

struct ArchiveRule {
    std::string id;
    std::string pattern;
};

RecordCodec<ArchiveRule> const& json_codec(Tag<ArchiveRule>)
{
    // Both texts are required, so the array ["a"] fails with length 1: position 0 is filled and
    // position 1 has nothing to fall back on.
    static RecordCodec<ArchiveRule> const codec {"ImportSingleModArchiveRule", {
                                                                                   field("id", &ArchiveRule::id).required(),
                                                                                   field("pattern", &ArchiveRule::pattern).required(),
                                                                               }};
    return codec;
}

struct Rules {
    std::vector<ArchiveRule> archive_rules;
    // None differs from a record full of defaults. An absent key or null leaves none and is
    // written as null, while {} makes a Paradox whose members are written out as false, "" and
    // false.
    std::optional<Paradox> paradox;
    bool archive_rules_user_set = false;
    bool pak_sequence_user_set = false;
};

RecordCodec<Rules> const& json_codec(Tag<Rules>)
{
    // Keys have to match to the letter. The misspelt pakSequenceRulesUserSet is skipped without a
    // failure and the flag keeps its false.
    static RecordCodec<Rules> const codec {"ImportInstallRules", {
                                                                     field("singleModArchiveRules", &Rules::archive_rules),
                                                                     field("paradox", &Rules::paradox).defaulted(),
                                                                     field("singleModArchiveRulesUserSet", &Rules::archive_rules_user_set),
                                                                     field("pakSequenceUserSet", &Rules::pak_sequence_user_set),
                                                                 }};
    return codec;
}

struct RulesFile {
    // Keyed by game id. Iteration order is unspecified, but the rows that read this record end up
    // with at most one id, so their expected text does not depend on it. A repeated id replaces
    // the earlier entry, where a repeated record field is a failure.
    std::unordered_map<std::string, Rules> games;
};

RecordCodec<RulesFile> const& json_codec(Tag<RulesFile>)
{
    static RecordCodec<RulesFile> const codec {"ImportRulesFile", {field("games", &RulesFile::games)}};
    return codec;
}

enum class ModKind { File,
    Directory };

EnumKind<ModKind> const& json_kind(Tag<ModKind>)
{
    // The order of the pairs shows in the failure text, which offers file before directory. Case
    // counts when a name is matched. The name is also what gets written, even when the object form
    // {"file":null} was read.
    static EnumKind<ModKind> const kind {{ModKind::File, "file"}, {ModKind::Directory, "directory"}};
    return kind;
}

// A stored record in which every field has a default, array positions included.
struct Sidecar {
    std::optional<std::string> name;
    std::optional<bool> enabled;
    // Held as a 64-bit integer so that 18446744073709551615 comes back digit for digit; a double
    // would round it up to 18446744073709551616.
    std::optional<std::uint64_t> size_bytes;
    std::optional<ModKind> kind;
    std::optional<std::uint32_t> sequence;
    std::string install_path_type = "relative";
    std::vector<std::string> created_dirs;
};

RecordCodec<Sidecar> const& json_codec(Tag<Sidecar>)
{
    // all_fields_default frees every position of the array form, optional ones included, without a
    // defaulted() mark on each, so [] reads as the same record as {}. In Game, which lacks it, an
    // unmarked optional makes a short array fail.
    static RecordCodec<Sidecar> const codec {"SidecarModMetadata", all_fields_default, {
                                                                                           field("name", &Sidecar::name),
                                                                                           field("enabled", &Sidecar::enabled),
                                                                                           field("sizeBytes", &Sidecar::size_bytes),
                                                                                           field("kind", &Sidecar::kind),
                                                                                           field("sequence", &Sidecar::sequence),
                                                                                           field("installPathType", &Sidecar::install_path_type),
                                                                                           field("createdDirs", &Sidecar::created_dirs),
                                                                                       }};
    return codec;
}

struct OrderEntry {
    // None is written as null and not left out, so an entry read without QVUUID gains the key when
    // it is written back.
    std::optional<std::string> qv_uuid;
    std::string name;
    // The false here never stands in for an absent key, because the codec marks the field
    // required; the same goes for the zero of index.
    bool enabled = false;
    std::uint64_t index = 0;
};

RecordCodec<OrderEntry> const& json_codec(Tag<OrderEntry>)
{
    // QVUUID comes first and three required fields follow it, so its default is of no use in the
    // array form: an entry has to put some value, if only null, ahead of the name.
    static RecordCodec<OrderEntry> const codec {"ModOrderEntry", {
                                                                     field("QVUUID", &OrderEntry::qv_uuid).defaulted(),
                                                                     field("name", &OrderEntry::name).required(),
                                                                     field("enabled", &OrderEntry::enabled).required(),
                                                                     field("index", &OrderEntry::index).required(),
                                                                 }};
    return codec;
}

struct OrderFile {
    std::string name;
    std::string description;
    std::string created_at;
    std::string game_title;
    std::string version;
    std::vector<OrderEntry> mod_order;
};

RecordCodec<OrderFile> const& json_codec(Tag<OrderFile>)
{
    // Nothing after name is required or optional, so the array form may hold a single text: ["p"]
    // reads as a profile named p with four empty texts and an empty list.
    static RecordCodec<OrderFile> const codec {"ModOrderFile", {
                                                                   field("name", &OrderFile::name).required(),
                                                                   field("description", &OrderFile::description),
                                                                   field("createdAt", &OrderFile::created_at),
                                                                   field("gameTitle", &OrderFile::game_title),
                                                                   field("version", &OrderFile::version),
                                                                   field("modOrder", &OrderFile::mod_order),
                                                               }};
    return codec;
}

struct Manifest {
    std::uint32_t version = 0;
    std::uint64_t created_unix = 0;
};

RecordCodec<Manifest> const& json_codec(Tag<Manifest>)
{
    // Both numbers are required, so the zeros in the struct are starting values and not defaults
    // for a missing key. The widths differ, and the failure text says which one was expected, u32
    // for version and u64 for createdUnix.
    static RecordCodec<Manifest> const codec {"PureBaselineManifest", {
                                                                          field("version", &Manifest::version).required(),
                                                                          field("createdUnix", &Manifest::created_unix).required(),
                                                                      }};
    return codec;
}

struct UpdateFile {
    bool has_detected = false;
    std::uint32_t checked_count = 0;
    std::optional<std::string> completed_time;
    // The elements are plain JSON values, so an object, a text and a null may stand side by side.
    // A null element is kept here, where a list of texts would refuse it.
    std::vector<nlohmann::json> results;
};

RecordCodec<UpdateFile> const& json_codec(Tag<UpdateFile>)
{
    static RecordCodec<UpdateFile> const codec {"SidecarUpdateFile", {
                                                                         field("hasDetected", &UpdateFile::has_detected),
                                                                         field("checkedCount", &UpdateFile::checked_count),
                                                                         field("detectionCompletedTime", &UpdateFile::completed_time).defaulted(),
                                                                         field("updateResults", &UpdateFile::results),
                                                                     }};
    return codec;
}

struct InstallModes {
    // A sorted map, so members are written in key order whatever order the text had: b, a, b comes
    // back as a, b with the later value of b.
    std::map<std::string, std::string> mods;
};

RecordCodec<InstallModes> const& json_codec(Tag<InstallModes>)
{
    static RecordCodec<InstallModes> const codec {"ModInstallModeFile", {field("mods", &InstallModes::mods)}};
    return codec;
}

// A command input: optional fields early in the table take defaults in the
// array form, the later ones do not.
struct AddGameInput {
    std::string name;
    std::string description;
    std::optional<std::string> default_mod_path;
    std::optional<std::string> game_path;
    std::optional<std::uint32_t> launch_level;
    // Declared last here but listed fourth in the codec. The codec's order is the one that counts,
    // so importRules is position 3 of the array form and gamePath is position 4.
    std::optional<Rules> import_rules;
};

RecordCodec<AddGameInput> const& json_codec(Tag<AddGameInput>)
{
    // A short array is filled from the first missing position up to the first one without a
    // default. ["n"] gets description, defaultModPath and importRules at positions 1 to 3, then
    // fails at gamePath with length 4. In the object form both kinds of optional may be left out
    // and read as none.
    static RecordCodec<AddGameInput> const codec {"AddUserGameInput", {
                                                                          field("name", &AddGameInput::name).required(),
                                                                          field("description", &AddGameInput::description),
                                                                          field("defaultModPath", &AddGameInput::default_mod_path).defaulted(),
                                                                          field("importRules", &AddGameInput::import_rules).defaulted(),
                                                                          field("gamePath", &AddGameInput::game_path),
                                                                          field("launchLevel", &AddGameInput::launch_level),
                                                                      }};
    return codec;
}

struct DetectInput {
    std::string name;
    std::optional<std::string> launcher_hint;
};

RecordCodec<DetectInput> const& json_codec(Tag<DetectInput>)
{
    // The optional carries no defaulted() mark, so the array form has to state it: ["n"] fails
    // with length 1, while ["n",null] reads as none.
    static RecordCodec<DetectInput> const codec {"DetectKnownGamePathsInput", {
                                                                                  field("name", &DetectInput::name).required(),
                                                                                  field("launcherHint", &DetectInput::launcher_hint),
                                                                              }};
    return codec;
}

struct StrictAddresses {
    std::optional<std::string> web;
    std::optional<std::string> api;
};

RecordCodec<StrictAddresses> const& json_codec(Tag<StrictAddresses>)
{
    // Deny turns an unlisted key into a failure that names it, where the codecs above skip such a
    // key. Both fields are optional, so without it a typo such as Api would read as a record with
    // no api and nobody would notice.
    static RecordCodec<StrictAddresses> const codec {"StrictAddresses", UnknownFields::Deny,
        {
            field("web", &StrictAddresses::web),
            field("api", &StrictAddresses::api),
        }};
    return codec;
}

}

namespace korvel::json {
namespace {

using namespace test_records;

// How a row's input reaches the engine. The two text ways differ in whether leading byte-order
// marks are refused or skipped, and their failures end in a line and column. Value starts from an
// already parsed tree, so its failures carry no position.
enum class From { Text,
    TextSkippingMarks,
    Value };

struct Row {
    // A bare pointer, so the text has to outlive the row. String literals do; LongStringRuns keeps
    // the names it builds in a container of its own.
    char const* what;
    From from;
    std::string input;
    // The record's compact text after reading, or the exact failure text.
    std::string expected;
};

using Reader = std::function<Result<std::string>(std::string const&, From)>;

// Hides the record type behind Reader, which lets check() stay an ordinary function and run the
// table of any T that the engine can read and write.
template <typename T>
Reader reader()
{
    // Reading and writing back turns a record into one text, so a row also checks the members it
    // does not mention, such as defaults and nulls.
    return [](std::string const& input, From from) -> Result<std::string> {
        Result<T> read;
        // nlohmann::json::parse throws on malformed text, so a Value row has to hold well-formed
        // JSON and syntax faults belong in text rows. Parsing also sorts an object's keys and
        // merges repeated ones before read_value sees them, so duplicate keys need a text row as
        // well.
        if (from == From::Value)
            read = read_value<T>(nlohmann::json::parse(input));
        else
            read = read_text<T>(input, from == From::Text ? ByteOrderMarks::Refuse : ByteOrderMarks::Skip);
        // Passed on unchanged, so wording, quoting and position are all compared to the byte.
        if (!read)
            return fail_text(read.error());
        return write_compact(*read);
    };
}

void check(Reader const& read, std::vector<Row> const& rows)
{
    for (auto const& row : rows) {
        auto result = read(row.input, row.from);
        // Record and failure share one column: whichever came back is compared with the expected
        // text, so an unexpected failure shows its own message in the report. EXPECT_EQ does not
        // end the test, so the remaining rows still run.
        EXPECT_EQ(result ? *result : result.error(), row.expected) << row.what << "\ninput: " << row.input;
    }
}

// Short names keep the table rows compact. Inside reader() the letter T is the template parameter
// and not this constant.
constexpr auto T = From::Text;
constexpr auto B = From::TextSkippingMarks;
constexpr auto V = From::Value;

// What a game with only id g and name G is written as: the other fields at their defaults, in
// codec order, with nulls spelt out. A changed default or field order in Game has to be repeated
// here. It is a std::string so that rows can join it to literals with +.
std::string const kBareGame = R"({"id":"g","name":"G","launcherHint":"","launchLevel":0,"modStorageKey":null,)"
                              R"("modManagementMode":"qv_legacy","installDir":null,"modsDir":null,"modOrder":[]})";

// Required fields are looked for in table order once the record has closed, so {} reports id and
// not name. An unlisted key such as Name is passed over with its value, nested ones included, and
// the record then fails for the name it still lacks.
TEST(JsonRecords, GameRegistry)
{
    // Columns count from 1, and a wrong value is reported at its last byte. In the u32 overflow
    // row 45 bytes come before the number, so its ten digits end in column 55; -1 in the same
    // place ends in column 47. A duplicate is reported at the closing quote of the second key,
    // before its value is read, and a missing field at the closing brace of its record. Columns
    // restart on a new line, and an empty text gives column 0.
    check(reader<GamesFile>(), {
                                   {"empty object is an empty list", T, "{}", R"({"games":[]})"},
                                   {"games null fails", T, R"({"games": null})", "invalid type: null, expected a sequence at line 1 column 14"},
                                   {"only id and name take every default", T, R"({"games":[{"id":"g","name":"G"}]})", "{\"games\":[" + kBareGame + "]}"},
                                   {"largest u32", T, R"({"games":[{"id":"g","name":"G","launchLevel":4294967295}]})", R"({"games":[{"id":"g","name":"G","launcherHint":"","launchLevel":4294967295,"modStorageKey":null,)"
                                                                                                                       R"("modManagementMode":"qv_legacy","installDir":null,"modsDir":null,"modOrder":[]}]})"},
                                   {"u32 overflow", T, R"({"games":[{"id":"g","name":"G","launchLevel":4294967296}]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 55"},
                                   {"negative u32", T, R"({"games":[{"id":"g","name":"G","launchLevel":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 47"},
                                   {"fraction for u32", T, R"({"games":[{"id":"g","name":"G","launchLevel":1.0}]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 48"},
                                   {"exponent for u32", T, R"({"games":[{"id":"g","name":"G","launchLevel":1e3}]})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 48"},
                                   {"text for u32", T, R"({"games":[{"id":"g","name":"G","launchLevel":"1"}]})", "invalid type: string \"1\", expected u32 at line 1 column 48"},
                                   {"null for a plain text", T, R"({"games":[{"id":"g","name":"G","launcherHint":null}]})", "invalid type: null, expected a string at line 1 column 50"},
                                   {"null for an optional text is none", T, R"({"games":[{"id":"g","name":"G","installDir":null}]})", "{\"games\":[" + kBareGame + "]}"},
                                   {"empty optional text stays empty", T, R"({"games":[{"id":"g","name":"G","installDir":""}]})", R"({"games":[{"id":"g","name":"G","launcherHint":"","launchLevel":0,"modStorageKey":null,)"
                                                                                                                                  R"("modManagementMode":"qv_legacy","installDir":"","modsDir":null,"modOrder":[]}]})"},
                                   {"keys match exactly", T, R"({"games":[{"id":"g","Name":"G","game_id":[1,{"a":null}]}]})", "missing field `name` at line 1 column 56"},
                                   {"id is missed before name", T, R"({"games":[{}]})", "missing field `id` at line 1 column 12"},
                                   {"null element of modOrder", T, R"({"games":[{"id":"g","name":"G","modOrder":["a",null]}]})", "invalid type: null, expected a string at line 1 column 51"},
                                   {"duplicate key", T, R"({"games":[],"games":[]})", "duplicate field `games` at line 1 column 19"},
                                   {"duplicate key in a nested record", T, "{\"games\":[{\"id\":\"g\",\n  \"id\":\"h\"}]}", "duplicate field `id` at line 2 column 6"},
                                   {"file holding a number", T, "5", "invalid type: integer `5`, expected struct UserGamesFile at line 1 column 1"},
                                   {"array form of the file", T, R"([[]])", R"({"games":[]})"},
                                   {"trailing characters", T, "{}  x", "trailing characters at line 1 column 5"},
                                   {"empty text", T, "", "EOF while parsing a value at line 1 column 0"},
                                   {"cut short", T, "{\"games\":", "EOF while parsing a value at line 1 column 9"},
                                   {"leading mark refused", T, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                                   {"leading marks skipped", B, "\xEF\xBB\xBF\xEF\xBB\xBF{}", R"({"games":[]})"},
                                   {"positions count lines", T, "{\n  \"games\": [\n    {\"id\": 5}\n  ]\n}", "invalid type: integer `5`, expected a string at line 3 column 12"},
                               });
}

// The length in these failures is the first position that could not be filled, not the number of
// elements given. ["g","G"] holds two; positions 2 to 5 take their defaults, and installDir at
// position 6 has none, so the message says 6.
TEST(JsonRecords, ArrayForm)
{
    // A surplus value fails differently in the two ways. From text the reader has its nine
    // elements, expects the closing bracket and reports the tenth where it stands, at column 45.
    // From a value all elements can be counted, so the message gives length 10 and no place.
    // Elements are read in order, so ["g",5] fails on the type of the 5 before any length is
    // considered.
    check(reader<Game>(), {
                              {"required positions are 0 and 1", T, R"(["g"])", "invalid length 1, expected struct UserGame with 9 elements at line 1 column 5"},
                              {"optional without default is a required position", T, R"(["g","G"])", "invalid length 6, expected struct UserGame with 9 elements at line 1 column 9"},
                              {"defaults after the required positions", T, R"(["g","G","",0,null,"qv_legacy",null,null])", kBareGame},
                              {"surplus value from text", T, R"(["g","G","",0,null,"qv_legacy",null,null,[],5])", "trailing characters at line 1 column 45"},
                              {"surplus value from a value", V, R"(["g","G","",0,null,"qv_legacy",null,null,[],5])", "invalid length 10, expected fewer elements in array"},
                              {"wrong type before the length check", V, R"(["g",5])", "invalid type: integer `5`, expected a string"},
                          });
    // A field missing from a nested record is reported at the end of that record and not of the
    // file: the entry without index closes in column 51, two bytes before the text ends.
    check(reader<OrderFile>(), {
                                   {"empty array", T, "[]", "invalid length 0, expected struct ModOrderFile with 6 elements at line 1 column 2"},
                                   {"one text is a profile", T, R"(["p"])", R"({"name":"p","description":"","createdAt":"","gameTitle":"","version":"","modOrder":[]})"},
                                   {"empty object", T, "{}", "missing field `name` at line 1 column 2"},
                                   {"entry without index", T, R"({"name":"p","modOrder":[{"name":"m","enabled":true}]})", "missing field `index` at line 1 column 51"},
                                   {"negative u64", T, R"({"name":"p","modOrder":[{"name":"m","enabled":true,"index":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 61"},
                                   {"number for a text", T, R"({"name":"p","createdAt":12})", "invalid type: integer `12`, expected a string at line 1 column 26"},
                                   {"entry without QVUUID is written with null", T, R"({"name":"p","modOrder":[{"name":"m","enabled":false,"index":0}]})", R"({"name":"p","description":"","createdAt":"","gameTitle":"","version":"","modOrder":[{"QVUUID":null,"name":"m","enabled":false,"index":0}]})"},
                               });
    // The same fault gives the same words in both ways; the text way adds the position, here the
    // closing bracket in column 5.
    check(reader<ArchiveRule>(), {
                                     {"missing pattern", T, R"({"id":"a"})", "missing field `pattern` at line 1 column 10"},
                                     {"array of one", T, R"(["a"])", "invalid length 1, expected struct ImportSingleModArchiveRule with 2 elements at line 1 column 5"},
                                     {"array of one from a value", V, R"(["a"])", "invalid length 1, expected struct ImportSingleModArchiveRule with 2 elements"},
                                 });
    check(reader<DetectInput>(), {
                                     {"array of one text", V, R"(["n"])", "invalid length 1, expected struct DetectKnownGamePathsInput with 2 elements"},
                                     {"text then null", V, R"(["n",null])", R"({"name":"n","launcherHint":null})"},
                                 });
    // Three different length failures. With [] the required name is missing at position 0, with
    // ["n"] the defaults give out at position 4, and seven elements are one more than the table
    // holds.
    check(reader<AddGameInput>(), {
                                      {"empty array", V, "[]", "invalid length 0, expected struct AddUserGameInput with 6 elements"},
                                      {"defaults run up to the first required position", V, R"(["n"])", "invalid length 4, expected struct AddUserGameInput with 6 elements"},
                                      {"too many", V, R"(["n","",null,null,null,null,7])", "invalid length 7, expected fewer elements in array"},
                                  });
}

// The objects come from nlohmann::json, which keeps keys sorted, so description is read before
// name whatever the input's order, and its 2 is the wrong value reported.
TEST(JsonRecords, CommandValues)
{
    // 4294967296 is still an integer and fails by range, but 18446744073709551616 is one past the
    // largest u64, so the parser already holds it as a double and the message calls it floating
    // point. Missing keys are looked for after the present values have been read, which is why
    // {"description":5} fails on the 5 and not on the absent name.
    check(reader<AddGameInput>(), {
                                      {"only a name", V, R"({"name":"n"})", R"({"name":"n","description":"","defaultModPath":null,"importRules":null,"gamePath":null,"launchLevel":null})"},
                                      {"null name is a wrong type", V, R"({"name":null})", "invalid type: null, expected a string"},
                                      {"empty object", V, "{}", "missing field `name`"},
                                      {"a wrong value comes before a missing key", V, R"({"description":5})", "invalid type: integer `5`, expected a string"},
                                      {"keys are read in byte order", V, R"({"name":1,"description":2})", "invalid type: integer `2`, expected a string"},
                                      {"largest u32", V, R"({"name":"n","launchLevel":4294967295})", R"({"name":"n","description":"","defaultModPath":null,"importRules":null,"gamePath":null,"launchLevel":4294967295})"},
                                      {"u32 overflow", V, R"({"name":"n","launchLevel":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                                      {"negative u32", V, R"({"name":"n","launchLevel":-1})", "invalid value: integer `-1`, expected u32"},
                                      {"fraction", V, R"({"name":"n","launchLevel":1.0})", "invalid type: floating point `1.0`, expected u32"},
                                      {"beyond 64 bits", V, R"({"name":"n","launchLevel":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
                                      {"input as null", V, "null", "invalid type: null, expected struct AddUserGameInput"},
                                      {"input as a number", V, "5", "invalid type: integer `5`, expected struct AddUserGameInput"},
                                      {"nested rules as text", V, R"({"name":"n","importRules":"x"})", "invalid type: string \"x\", expected struct ImportInstallRules"},
                                      {"nested rules list null", V, R"({"name":"n","importRules":{"singleModArchiveRules":null}})", "invalid type: null, expected a sequence"},
                                  });
}

TEST(JsonRecords, RulesAndEnumerations)
{
    // A duplicate is judged by the key having been seen, not by what it held, so two null paradox
    // keys still fail, at the closing quote of the second in column 25. A nested record may use
    // the array form inside an object, as [true] does.
    check(reader<Rules>(), {
                               {"empty object is the default", T, "{}", R"({"singleModArchiveRules":[],"paradox":null,"singleModArchiveRulesUserSet":false,"pakSequenceUserSet":false})"},
                               {"paradox empty object", T, R"({"paradox":{}})", R"({"singleModArchiveRules":[],"paradox":{"enabled":false,"gameKey":"","userSet":false},"singleModArchiveRulesUserSet":false,"pakSequenceUserSet":false})"},
                               {"paradox as array of true", T, R"({"paradox":[true]})", R"({"singleModArchiveRules":[],"paradox":{"enabled":true,"gameKey":"","userSet":false},"singleModArchiveRulesUserSet":false,"pakSequenceUserSet":false})"},
                               {"misspelt flag is skipped", T, R"({"pakSequenceRulesUserSet":true})", R"({"singleModArchiveRules":[],"paradox":null,"singleModArchiveRulesUserSet":false,"pakSequenceUserSet":false})"},
                               {"two paradox keys", T, R"({"paradox":null,"paradox":null})", "duplicate field `paradox` at line 1 column 25"},
                               {"flag null", T, R"({"pakSequenceUserSet":null})", "invalid type: null, expected a boolean at line 1 column 26"},
                               {"text for the record", V, R"("x")", "invalid type: string \"x\", expected struct ImportInstallRules"},
                           });
    // Member names of a map are data and not fields, so the rule against duplicates does not reach
    // them and the second entry for a replaces the first whole. A file holding just null is a
    // wrong type and does not count as an empty file.
    check(reader<RulesFile>(), {
                                   {"games null", T, R"({"games":null})", "invalid type: null, expected a map at line 1 column 13"},
                                   {"only null", T, "null", "invalid type: null, expected struct ImportRulesFile at line 1 column 4"},
                                   {"a game id twice keeps the second", T, R"({"games":{"a":{"pakSequenceUserSet":false},"a":{"pakSequenceUserSet":true}}})", R"({"games":{"a":{"singleModArchiveRules":[],"paradox":null,"singleModArchiveRulesUserSet":false,"pakSequenceUserSet":true}}})"},
                               });
    // Shared by the rows that should read as nothing but defaults: {}, [], a null kind, and a null
    // name beside unlisted keys.
    std::string const empty_sidecar = R"({"name":null,"enabled":null,"sizeBytes":null,"kind":null,"sequence":null,"installPathType":"relative","createdDirs":[]})";
    // An enumeration may be a text or an object with one key whose value is null. The two ways
    // word a wrong kind differently: from text the 5 is refused where it stands as not being a
    // value, while from a parsed value it is named as an integer. An object with two keys is
    // refused even though both names are known, since it would not say which one is meant.
    check(reader<Sidecar>(), {
                                 {"empty object", T, "{}", empty_sidecar},
                                 {"empty array", T, "[]", empty_sidecar},
                                 {"kind directory", T, R"({"kind":"directory"})", R"({"name":null,"enabled":null,"sizeBytes":null,"kind":"directory","sequence":null,"installPathType":"relative","createdDirs":[]})"},
                                 {"kind as object form", T, R"({"kind":{"file":null}})", R"({"name":null,"enabled":null,"sizeBytes":null,"kind":"file","sequence":null,"installPathType":"relative","createdDirs":[]})"},
                                 {"kind null", T, R"({"kind":null})", empty_sidecar},
                                 {"kind is case-sensitive", T, R"({"kind":"Directory"})", "unknown variant `Directory`, expected `file` or `directory` at line 1 column 19"},
                                 {"kind from a value", V, R"({"kind":"Directory"})", "unknown variant `Directory`, expected `file` or `directory`"},
                                 {"largest u64", T, R"({"sizeBytes":18446744073709551615})", R"({"name":null,"enabled":null,"sizeBytes":18446744073709551615,"kind":null,"sequence":null,"installPathType":"relative","createdDirs":[]})"},
                                 {"negative u64", T, R"({"sizeBytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
                                 {"u32 overflow", T, R"({"sequence":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
                                 {"plain text null", T, R"({"installPathType":null})", "invalid type: null, expected a string at line 1 column 23"},
                                 {"list null", T, R"({"createdDirs":null})", "invalid type: null, expected a sequence at line 1 column 19"},
                                 {"duplicate name", T, R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
                                 {"unlisted key with nested list", T, R"({"name":null,"type":"x","extra":[[1,{"a":[]}]]})", empty_sidecar},
                                 {"surplus from text", T, R"([null,null,null,null,null,"relative",[],1])", "trailing characters at line 1 column 41"},
                                 {"kind object form from a value", V, R"({"kind":{"directory":null}})", R"({"name":null,"enabled":null,"sizeBytes":null,"kind":"directory","sequence":null,"installPathType":"relative","createdDirs":[]})"},
                                 {"kind object with a value", T, R"({"kind":{"file":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
                                 {"kind object with a value from a value", V, R"({"kind":{"file":1}})", "invalid type: integer `1`, expected unit"},
                                 {"kind object of two keys", V, R"({"kind":{"file":null,"directory":null}})", "invalid value: map, expected map with a single key"},
                                 {"kind as a number", T, R"({"kind":5})", "expected value at line 1 column 9"},
                                 {"kind as a number from a value", V, R"({"kind":5})", "invalid type: integer `5`, expected string or map"},
                                 {"enabled as text", T, R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
                             });
}

TEST(JsonRecords, ADenyingCodecRefusesTheFirstUnlistedKey)
{
    // {"b":1,"a":2} reports a because the parsed object is sorted by key, so first means first in
    // byte order there. A second web is a listed key, so it fails as a duplicate and not as
    // unknown.
    check(reader<StrictAddresses>(), {
                                         {"listed keys only", T, R"({"web":"w","api":null})", R"({"web":"w","api":null})"},
                                         {"a typo of a listed key", T, R"({"web":"w","Api":"a"})", "unknown field `Api` at line 1 column 16"},
                                         {"the first of two", V, R"({"b":1,"a":2})", "unknown field `a`"},
                                         {"a duplicate is still a duplicate", T, R"({"web":"w","web":"x"})", "duplicate field `web` at line 1 column 16"},
                                     });
}

TEST(JsonRecords, OtherFiles)
{
    // A fraction is refused and not cut down to 1, even though the field could hold the whole
    // part.
    check(reader<Manifest>(), {
                                  {"negative version", T, R"({"version":-1,"createdUnix":0})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
                                  {"fractional time", T, R"({"version":1,"createdUnix":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
                              });
    // The absent detectionCompletedTime comes back as null, and the three results come back in
    // their order. A leading mark fails at column 1 because this way of reading asks for marks to
    // be refused.
    check(reader<UpdateFile>(), {
                                    {"values of any type are kept", T, R"({"hasDetected":true,"checkedCount":3,"updateResults":[{"a":1},"x",null]})", R"({"hasDetected":true,"checkedCount":3,"detectionCompletedTime":null,"updateResults":[{"a":1},"x",null]})"},
                                    {"negative count", T, R"({"checkedCount":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
                                    {"leading mark refused", T, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                                });
    // The repeated b keeps its later value, hard_link, in the place that sorting gives it and not
    // where the text had it.
    check(reader<InstallModes>(), {
                                      {"empty map", T, R"({"mods":{}})", R"({"mods":{}})"},
                                      {"members sorted, last repeat kept", T, R"({"mods":{"b":"copy","a":"x","b":"hard_link"}})", R"({"mods":{"a":"x","b":"hard_link"}})"},
                                      {"member not a string", T, R"({"mods":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 14"},
                                      {"mods null", T, R"({"mods":null})", "invalid type: null, expected a map at line 1 column 12"},
                                  });
}

// These types are read on their own with no record around them, as the single argument of a
// command might be, so the messages name the bare type.
TEST(JsonReader, ArgumentKinds)
{
    // A float has to be written in its own shortest form: 0.6 widened to a double first would come
    // out as 0.6000000238418579. A whole number is accepted for a float and gains .0 when written.
    check(reader<std::optional<float>>(), {
                                              {"f32", V, "0.6", "0.6"},
                                              {"f32 from a whole number", V, "3", "3.0"},
                                              {"f32 none", V, "null", "null"},
                                              {"f32 from text", V, R"("x")", "invalid type: string \"x\", expected f32"},
                                          });
    // 9223372036854775808 is one above the largest i64 but fits a u64, so it is parsed as an
    // integer and fails by range with its digits intact. A fraction fails by type.
    check(reader<std::int64_t>(), {
                                      {"i64", V, "-5", "-5"},
                                      {"i64 overflow", V, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                                      {"i64 fraction", V, "1.5", "invalid type: floating point `1.5`, expected i64"},
                                  });
    // C++ would turn true into 1.0 without a word, so the refusal has to be made by the reader.
    check(reader<double>(), {
                                {"f64 from a boolean", T, "true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
                            });
    // An empty map is not taken for an empty list, though neither has an element that could be of
    // the wrong type.
    check(reader<std::vector<std::string>>(), {
                                                  {"list from a map", V, "{}", "invalid type: map, expected a sequence"},
                                                  {"empty list", V, "[]", "[]"},
                                                  {"non-text element", V, R"(["a",1])", "invalid type: integer `1`, expected a string"},
                                              });
    // Nothing is converted to text. The message repeats a number with its value but names a list
    // by its kind alone.
    check(reader<std::string>(), {
                                     {"text from a number", V, "5", "invalid type: integer `5`, expected a string"},
                                     {"text from a list", V, "[1]", "invalid type: sequence, expected a string"},
                                     {"quotes in the found text", V, R"(5.25)", "invalid type: floating point `5.25`, expected a string"},
                                 });
}

// Read as a plain JSON value, so no record rules apply and a failure is about the text itself.
// Nesting is limited so that deep input cannot use up the stack: 127 levels are read, and the
// 128th opening bracket is refused at its own column.
TEST(JsonReader, SyntaxFaults)
{
    check(reader<nlohmann::json>(), {
                                        {"unterminated list", T, "[1", "EOF while parsing a list at line 1 column 2"},
                                        {"unterminated object", T, "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                                        {"unterminated string", T, "\"ab", "EOF while parsing a string at line 1 column 3"},
                                        {"trailing comma in list", T, "[1,]", "trailing comma at line 1 column 4"},
                                        {"trailing comma in object", T, "{\"a\":1,}", "trailing comma at line 1 column 8"},
                                        {"missing colon", T, "{\"a\" 1}", "expected `:` at line 1 column 6"},
                                        {"missing comma", T, "[1 2]", "expected `,` or `]` at line 1 column 4"},
                                        {"key not a string", T, "{1:2}", "key must be a string at line 1 column 2"},
                                        {"leading zero", T, "01", "invalid number at line 1 column 2"},
                                        {"bad literal", T, "nul", "EOF while parsing a value at line 1 column 3"},
                                        {"wrong literal", T, "trie", "expected ident at line 1 column 3"},
                                        {"bad escape", T, R"("\x")", "invalid escape at line 1 column 3"},
                                        {"raw control character", T, "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                                        {"numbers keep their kinds", T, "[0,-1,1.5,18446744073709551615,-0]", "[0,-1,1.5,18446744073709551615,-0.0]"},
                                        {"escapes and surrogate pairs", T, R"(["\u00e9\ud83d\ude00\n\u0001"])", "[\"\xC3\xA9\xF0\x9F\x98\x80\\n\\u0001\"]"},
                                        {"deep nesting refused", T, std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
                                        {"columns count bytes", T, "{\"名\": x}", "expected value at line 1 column 9"},
                                        {"invalid UTF-8 in a string", T, "[\"a\xFF\"]", "invalid unicode code point at line 1 column 5"},
                                        {"lone surrogate", T, R"(["\udc00"])", "lone leading surrogate in hex escape at line 1 column 8"},
                                        {"unpaired leading surrogate", T, R"(["\ud800x"])", "unexpected end of hex escape at line 1 column 9"},
                                        {"huge exponent", T, "1e400", "number out of range at line 1 column 5"},
                                        {"tiny exponent is zero", T, "1e-400", "0.0"},
                                        {"duplicate keys of a plain value keep the last", T, R"({"a":1,"a":2})", R"({"a":2})"},
                                        {"127 levels read", T, std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
                                    });
}

// Strings are scanned several bytes at a time: a quote, an escape, a control
// character or a byte above 0x7F is found wherever it falls in a long run.
TEST(JsonReader, LongStringRuns)
{
    std::vector<Row> rows;
    // A deque because growing it at the end leaves its elements in place. In a vector the strings
    // would move as it grows, and the pointers already stored in the rows would dangle.
    std::deque<std::string> names; // what each row is, kept while the rows are
    // Stores the text first and hands out a pointer into the stored copy, never into the argument,
    // which is gone once the call returns.
    auto what = [&](std::string text) { return names.emplace_back(std::move(text)).c_str(); };
    // Long enough that a block of eight or sixteen plain letters can come before the special byte.
    std::string const run(24, 'a');
    // 0 to 15 puts the special byte at each place of a sixteen-byte block counted from the start
    // of the string, and 16 and 17 go on into the next block.
    for (std::size_t at = 0; at <= 17; ++at) {
        // Inserts the text without replacing a letter: at letters stand before it and 24 - at
        // after it, so at least seven follow even when at is 17.
        auto with = [&](std::string_view inner) { return run.substr(0, at) + std::string(inner) + run.substr(at); };
        // The bracket and the opening quote take columns 1 and 2 and the letters before the
        // insertion take the next ones, so the inserted byte is in column at + 3, for example 3 at
        // the very start and 20 when at is 17.
        auto column = std::to_string(at + 3);
        // The inserted quote is escaped and must not end the string. It is escaped again on
        // writing, so input and expected text are the same.
        rows.push_back({what("quote at " + std::to_string(at)), T, "[\"" + with("\\\"") + "\"]", "[\"" + with("\\\"") + "\"]"});
        rows.push_back({what("escape at " + std::to_string(at)), T, "[\"" + with("\\n") + "\"]", "[\"" + with("\\n") + "\"]"});
        // Reported at the control character itself, so the column moves with at.
        rows.push_back({what("control character at " + std::to_string(at)), T, "[\"" + with("\x01") + "\"]",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column});
        // Both bytes are above 0x7F but form one valid letter, which has to pass and be written
        // back raw, where the lone 0xFF below has to fail.
        rows.push_back({what("two-byte letter at " + std::to_string(at)), T, "[\"" + with("\xC3\xA9") + "\"]", "[\"" + with("\xC3\xA9") + "\"]"});
        // The same column for each at: two opening bytes, 24 letters and the bad byte make 27, and
        // the failure is placed at the closing quote in column 28.
        rows.push_back({what("invalid UTF-8 at " + std::to_string(at)), T, "[\"" + with("\xFF") + "\"]",
            "invalid unicode code point at line 1 column " + std::to_string(run.size() + 4)});
        // The input stops inside the string with no closing quote. The failure is placed at the
        // last byte there is, so when at is 0 it is column 2, the opening quote.
        rows.push_back({what("end of text at " + std::to_string(at)), T, "[\"" + run.substr(0, at),
            "EOF while parsing a string at line 1 column " + std::to_string(at + 2)});
    }
    // The rows point into names, so that container has to be alive until this call returns.
    check(reader<nlohmann::json>(), rows);
    // A passed-over value is checked for its shape all the same.
    check(reader<GamesFile>(), {
                                   {"control character in a skipped long text", T, "{\"other\":\"" + run + "\x02\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 35"},
                                   {"keys out of table order", T, R"({"games":[{"name":"G","modOrder":[],"id":"g"}]})", "{\"games\":[" + kBareGame + "]}"},
                               });
}

}
}

namespace korvel::json {
namespace {

// The plain value read in SyntaxFaults keeps the last of two equal keys. This one refuses them,
// both at the top and in an object inside a list.
TEST(JsonReader, OrderKeepingReadIsStrict)
{
    // A table of its own because there is one way of reading here, so a row needs no From.
    struct Case {
        char const* name;
        std::string text;
        std::string expected; // the value written back, or the failure text
    } const cases[] = {
        {"keys keep their order", R"({"z":1,"a":{"y":[1.5,-2],"b":null}})", R"({"z":1,"a":{"y":[1.5,-2],"b":null}})"},
        {"byte-order marks skipped", "\xEF\xBB\xBF\xEF\xBB\xBF{\"b\":true,\"a\":\"\"}", R"({"b":true,"a":""})"},
        {"duplicate key at the top", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {"duplicate key inside", "{\"games\":[{\"id\":\"x\",\n\"id\":\"y\"}]}", "duplicate field `id` at line 2 column 4"},
        {"trailing characters", R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {"syntax fault with its position", "{\"a\":\n 01}", "invalid number at line 2 column 3"},
    };
    for (auto const& c : cases) {
        auto read = parse_keeping_order(c.text);
        // Without arguments dump() writes compact text, so it can be compared directly. Keys z and
        // a come back in that order, where a sorted object would put a first.
        EXPECT_EQ(read ? read->dump() : read.error(), c.expected) << c.name;
    }
}

}
}
