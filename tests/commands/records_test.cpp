// The command input records through the real decoding path: each case is the
// call's JSON and either the record as read (written back compact, every field
// in declaration order) or the exact rejection text.

#include <any>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "commands/args.h"
#include "model/command_inputs.h"

namespace korvel::commands {
namespace {

// Turns a decoded argument into text without knowing how the command declares it: T may be
// required, optional or a list. The pointer form of any_cast gives null on a mismatch instead of
// throwing, so the three shapes can be tried in turn. The match is on the exact type, so at most
// one of them fits.
template <typename T>
std::string record_text(std::any const& value)
{
    if (auto const* one = std::any_cast<T>(&value))
        return json::write_compact(*one);
    // An empty optional becomes the bare word none, which is not JSON and so cannot be confused
    // with a record whose fields are all null. This is how the cases tell an absent argument from
    // an empty one.
    if (auto const* opt = std::any_cast<std::optional<T>>(&value))
        return opt->has_value() ? json::write_compact(**opt) : "none";
    if (auto const* list = std::any_cast<std::vector<T>>(&value))
        return json::write_compact(*list);
    // Reached when T is not the type the command decodes to. The text matches no expected value,
    // so a wrong template argument fails the case visibly.
    return "<other type>";
}

// One call and its outcome. The expected text covers both results, since a case does not say
// separately whether the call should be accepted or rejected.
struct RecordCase {
    std::string command;
    // The whole argument object of the call, with each argument under its own key, and not just
    // the record under test.
    std::string body;
    // Compared character for character, so field order, explicit nulls and number spelling such as
    // 1.0 all matter.
    std::string expected;
};

// Reads every argument of the call and shows the record argument `index`.
template <typename T>
void check_records(std::vector<RecordCase> const& cases, std::size_t index)
{
    // The index is the argument's position in the decoded list, not in the JSON text: 0 for a lone
    // input, 2 for the options that follow gameId and sourcePath.
    for (auto const& c : cases) {
        auto const* spec = find_command(c.command);
        // ASSERT returns from this helper, so an unknown command name skips the remaining cases of
        // the table instead of dereferencing null.
        ASSERT_NE(spec, nullptr) << c.command;
        // Every argument is decoded, so a case about one record must still give valid values for
        // the others, or their rejection would be reported instead.
        auto args = decode_args(*spec, Payload::from_body(c.body));
        // The slot must hold a std::any; std::get throws for another alternative. It is touched
        // only on success, so the index plays no part in a rejected case.
        auto shown = args ? record_text<T>(std::get<std::any>((*args)[index])) : args.error();
        // The command and body are printed because all cases of a table share this one line.
        EXPECT_EQ(shown, c.expected) << c.command << " " << c.body;
    }
}

// All twelve fields in declaration order. Optional fields that were not given are written as null,
// not left out, so a new field in the record changes this text.
std::string const kNoInfo = R"({"gameId":"g","fileName":"f","name":null,"version":null,"modType":null,"source":null,"description":null,"image":null,"installTargetDir":null,"installPathType":null,"quickAppPath":null,"updateArchivePath":null})";

// Object and array forms of the same record. A missing optional key reads as null and an unknown
// key is skipped, even with a nested value. Keys are case sensitive: GameId counts as unknown, so
// gameId is reported missing. Strings are kept as sent, which is why the spaces around C:/Games/X
// survive.
TEST(InputRecords, UpdateModInfoInput)
{
    // Values are checked as they are read and missing fields only afterwards. With gameId "g" and
    // image 7, the wrong type of image is reported although fileName is missing too. When several
    // fields are missing, as in {}, the first in declaration order is named. The array form has no
    // keys to leave out, so even optional fields need a place: two items give length 2 where 12
    // are expected.
    check_records<model::UpdateModInfoInput>({
                                                 {"update_mod_info", R"({"input":{"gameId":"g","fileName":"f"}})", kNoInfo},
                                                 {"update_mod_info", R"({"input":{"gameId":"g","fileName":"f","name":null,"other":{"a":[1,2]}}})", kNoInfo},
                                                 {"update_mod_info", R"({"input":["g","f",null,null,null,null,null,null,null,null,null,null]})", kNoInfo},
                                                 {"update_mod_info", R"({"input":{"gameId":"g","fileName":"f","installTargetDir":" C:/Games/X ","installPathType":"ABSOLUTE"}})",
                                                     R"({"gameId":"g","fileName":"f","name":null,"version":null,"modType":null,"source":null,"description":null,"image":null,"installTargetDir":" C:/Games/X ","installPathType":"ABSOLUTE","quickAppPath":null,"updateArchivePath":null})"},
                                                 {"update_mod_info", R"({"input":{"gameId":"g","fileName":"f","name":5}})", "invalid args `input` for command `update_mod_info`: invalid type: integer `5`, expected a string"},
                                                 {"update_mod_info", R"({"input":{}})", "invalid args `input` for command `update_mod_info`: missing field `gameId`"},
                                                 {"update_mod_info", R"({"input":{"gameId":"g"}})", "invalid args `input` for command `update_mod_info`: missing field `fileName`"},
                                                 {"update_mod_info", R"({"input":{"gameId":"g","image":7}})", "invalid args `input` for command `update_mod_info`: invalid type: integer `7`, expected a string"},
                                                 {"update_mod_info", R"({"input":{"GameId":"g","fileName":"f"}})", "invalid args `input` for command `update_mod_info`: missing field `gameId`"},
                                                 {"update_mod_info", R"({"input":["g","f"]})", "invalid args `input` for command `update_mod_info`: invalid length 2, expected struct UpdateModInfoInput with 12 elements"},
                                                 {"update_mod_info", R"({"input":"A"})", "invalid args `input` for command `update_mod_info`: invalid type: string \"A\", expected struct UpdateModInfoInput"},
                                                 {"update_mod_info", R"({"input":null})", "invalid args `input` for command `update_mod_info`: invalid type: null, expected struct UpdateModInfoInput"},
                                                 {"update_mod_info", R"({})", "invalid args `input` for command `update_mod_info`: command update_mod_info missing required key input"},
                                             },
        0);
}

// A name of two blanks passes through untouched, and so does the .disabled ending of the file
// name: decoding neither trims nor normalises.
TEST(InputRecords, UpdateModLocalizationInput)
{
    // A required string does not accept null, and the message then speaks of the type, not of a
    // missing field. Three array items are too few for four fields, even though the fourth,
    // localizedDescription, may be left out of an object.
    check_records<model::UpdateModLocalizationInput>({
                                                         {"update_mod_localization", R"({"input":{"gameId":"g","fileName":"a.pak.disabled","localizedName":"  "}})",
                                                             R"({"gameId":"g","fileName":"a.pak.disabled","localizedName":"  ","localizedDescription":null})"},
                                                         {"update_mod_localization", R"({"input":["g","f",null]})", "invalid args `input` for command `update_mod_localization`: invalid length 3, expected struct UpdateModLocalizationInput with 4 elements"},
                                                         {"update_mod_localization", R"({"input":{"fileName":"f","gameId":null}})", "invalid args `input` for command `update_mod_localization`: invalid type: null, expected a string"},
                                                     },
        0);
}

// What an options record looks like when nothing in it was given: an empty list, false for the
// flag and null for the rest. The batch test reuses this text for nested options.
std::string const kDefaultOptions = R"({"selectedRulePaths":[],"name":null,"version":null,"modType":null,"source":null,"description":null,"image":null,"splitGroupArchive":false,"groupName":null})";

// The options argument may itself be absent. A missing key and null both give none, whereas {} and
// [] give a real record filled with defaults. Code that handles the command therefore sees two
// different states.
TEST(InputRecords, ImportModOptions)
{
    // Each of the nine fields has a default, so a short array is filled up: [["a/b"],"  Pack A "]
    // sets the first two and leaves seven. Ten items are still too many. A default applies only to
    // what is absent: null for selectedRulePaths or splitGroupArchive is rejected, as is 1 in
    // place of a boolean.
    check_records<model::ImportModOptions>({
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s"})", "none"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":null})", "none"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":{}})", kDefaultOptions},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":[]})", kDefaultOptions},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":[["a/b"],"  Pack A "]})",
                                                   R"({"selectedRulePaths":["a/b"],"name":"  Pack A ","version":null,"modType":null,"source":null,"description":null,"image":null,"splitGroupArchive":false,"groupName":null})"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":{"selectedRulePaths":null}})", "invalid args `options` for command `import_mod`: invalid type: null, expected a sequence"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":{"selectedRulePaths":["a",1]}})", "invalid args `options` for command `import_mod`: invalid type: integer `1`, expected a string"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":5})", "invalid args `options` for command `import_mod`: invalid type: integer `5`, expected struct ImportModOptions"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":{"splitGroupArchive":1}})", "invalid args `options` for command `import_mod`: invalid type: integer `1`, expected a boolean"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":{"splitGroupArchive":null}})", "invalid args `options` for command `import_mod`: invalid type: null, expected a boolean"},
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":[[],null,null,null,null,null,null,false,null,null]})", "invalid args `options` for command `import_mod`: invalid length 10, expected fewer elements in array"},
                                               // the key order of the object decides which fault is reported
                                               {"import_mod", R"({"gameId":"g","sourcePath":"s","options":{"splitGroupArchive":1,"name":5}})", "invalid args `options` for command `import_mod`: invalid type: integer `5`, expected a string"},
                                           },
        2);
}

// The only table here whose argument is a list of records, so it goes through the vector branch of
// record_text. Items may mix array and object form within one list.
TEST(InputRecords, ImportModBatchRequests)
{
    // One bad item rejects the whole list, and the message names the argument requests without
    // saying which item failed. In the fifth case the first item is good, but the second has only
    // the unknown key path, so sourcePath is missing. The list must be present: [] is accepted,
    // null and {} are not. As an array an item needs both places, so ["a"] fails where
    // {"sourcePath":"a"} would pass.
    check_records<model::ImportModBatchItemInput>({
                                                      {"import_mod_batch", R"({"gameId":"g","requests":[]})", "[]"},
                                                      {"import_mod_batch", R"({"gameId":"g","requests":[["a",null],{"sourcePath":"b","options":{}}]})",
                                                          R"([{"sourcePath":"a","options":null},{"sourcePath":"b","options":)" + kDefaultOptions + "}]"},
                                                      {"import_mod_batch", R"({"gameId":"g","requests":{}})", "invalid args `requests` for command `import_mod_batch`: invalid type: map, expected a sequence"},
                                                      {"import_mod_batch", R"({"gameId":"g","requests":null})", "invalid args `requests` for command `import_mod_batch`: invalid type: null, expected a sequence"},
                                                      {"import_mod_batch", R"({"gameId":"g","requests":[{"sourcePath":"a"},{"path":"b"}]})", "invalid args `requests` for command `import_mod_batch`: missing field `sourcePath`"},
                                                      {"import_mod_batch", R"({"gameId":"g","requests":[["a"]]})", "invalid args `requests` for command `import_mod_batch`: invalid length 1, expected struct ImportModBatchItemInput with 2 elements"},
                                                      {"import_mod_batch", R"({"gameId":"g","requests":[5]})", "invalid args `requests` for command `import_mod_batch`: invalid type: integer `5`, expected struct ImportModBatchItemInput"},
                                                  },
        1);
}

// The object and the full array must lead to the same text, which shows that a left-out key and an
// explicit null are equal for the three optional fields.
TEST(InputRecords, DetectKnownGamePathsInput)
{
    // The two length errors are worded differently. Too few items names the record and its size of
    // 4; too many, here 5, only says that fewer were expected.
    check_records<model::DetectKnownGamePathsInput>({
                                                        {"detect_known_game_paths", R"({"input":{"name":"Bar"}})", R"({"name":"Bar","launcherHint":null,"executableHint":null,"defaultSavePath":null})"},
                                                        {"detect_known_game_paths", R"({"input":["Bar",null,null,null]})", R"({"name":"Bar","launcherHint":null,"executableHint":null,"defaultSavePath":null})"},
                                                        {"detect_known_game_paths", R"({"input":["Bar"]})", "invalid args `input` for command `detect_known_game_paths`: invalid length 1, expected struct DetectKnownGamePathsInput with 4 elements"},
                                                        {"detect_known_game_paths", R"({"input":["Bar",null,null,null,null]})", "invalid args `input` for command `detect_known_game_paths`: invalid length 5, expected fewer elements in array"},
                                                    },
        0);
}

// Three fields, of which enabled and model are required and apiKey is optional. A blank model is
// accepted by decoding.
TEST(InputRecords, AiConfigInput)
{
    // {} names enabled and {"enabled":true} names model, so missing fields are reported one at a
    // time in declaration order. Leaving out apiKey works in an object, but [true,"m"] stops at
    // length 2.
    check_records<model::AiConfigInput>({
                                            {"ai_save_config", R"({"input":{"enabled":true,"model":"  "}})", R"({"enabled":true,"model":"  ","apiKey":null})"},
                                            {"ai_save_config", R"({"input":[true,"m",null]})", R"({"enabled":true,"model":"m","apiKey":null})"},
                                            {"ai_save_config", R"({"input":{"enabled":true}})", "invalid args `input` for command `ai_save_config`: missing field `model`"},
                                            {"ai_save_config", R"({"input":{}})", "invalid args `input` for command `ai_save_config`: missing field `enabled`"},
                                            {"ai_save_config", R"({"input":[true,"m"]})", "invalid args `input` for command `ai_save_config`: invalid length 2, expected struct AiConfigInput with 3 elements"},
                                        },
        0);
}

// Two records with trailing fields that have defaults, so their arrays may be short, unlike those
// of the records that demand every place.
TEST(InputRecords, CardDownloadRequestAndWebMetadata)
{
    // Three of eight items suffice because the five after modId have defaults. With two items the
    // required modId has no value, hence length 2. The source other is accepted, so decoding does
    // not limit that field to nexus. The modId is text: 12 without quotes is rejected, not
    // converted.
    check_records<model::CardDownloadRequest>({
                                                  {"retry_card_download", R"({"request":{"source":"other","domain":"d","modId":"12"}})",
                                                      R"({"source":"other","domain":"d","modId":"12","fileId":null,"name":null,"description":null,"imageUrl":null,"pageUrl":null})"},
                                                  {"retry_card_download", R"({"request":["nexus","d","12"]})",
                                                      R"({"source":"nexus","domain":"d","modId":"12","fileId":null,"name":null,"description":null,"imageUrl":null,"pageUrl":null})"},
                                                  {"retry_card_download", R"({"request":{"source":"nexus","domain":"d","modId":12}})", "invalid args `request` for command `retry_card_download`: invalid type: integer `12`, expected a string"},
                                                  {"retry_card_download", R"({"request":["nexus","d"]})", "invalid args `request` for command `retry_card_download`: invalid length 2, expected struct CardDownloadRequest with 8 elements"},
                                              },
        0);
    // This argument is optional as a whole, and its four fields are optional too. Absent and null
    // give none, while {} and [] give a record of four nulls.
    check_records<model::WebModMetadataInput>({
                                                  {"download_mod_and_import", R"({"url":"u","gameId":"g"})", "none"},
                                                  {"download_mod_and_import", R"({"url":"u","gameId":"g","metadata":null})", "none"},
                                                  {"download_mod_and_import", R"({"url":"u","gameId":"g","metadata":{}})", R"({"name":null,"description":null,"imageUrl":null,"pageUrl":null})"},
                                                  {"download_mod_and_import", R"({"url":"u","gameId":"g","metadata":[]})", R"({"name":null,"description":null,"imageUrl":null,"pageUrl":null})"},
                                              },
        2);
}

// Number handling is the point of both tables: the bounds take floating point values and the
// workshop request takes signed 64-bit integers.
TEST(InputRecords, WebviewBoundsAndWorkshopRequest)
{
    // Integers widen to floating point, so 1 is written back as 1.0, and negative positions are
    // allowed. Text is never converted, even when it holds a number. create_browse_webview appears
    // only in rejected cases, so index 0 is used just for update_browse_webview_bounds, where
    // bounds is the argument shown.
    check_records<model::WebviewBounds>({
                                            {"update_browse_webview_bounds", R"({"bounds":{"x":1,"y":-2,"width":50.5,"height":600}})", R"({"x":1.0,"y":-2.0,"width":50.5,"height":600.0})"},
                                            {"update_browse_webview_bounds", R"({"bounds":{"x":1,"y":2,"width":3}})", "invalid args `bounds` for command `update_browse_webview_bounds`: missing field `height`"},
                                            {"update_browse_webview_bounds", R"({"bounds":{"x":"1","y":2,"width":3,"height":4}})", "invalid args `bounds` for command `update_browse_webview_bounds`: invalid type: string \"1\", expected f64"},
                                            {"create_browse_webview", R"({"url":"u"})", "invalid args `bounds` for command `create_browse_webview`: command create_browse_webview missing required key bounds"},
                                            {"update_browse_webview_bounds", R"({"bounds":[1,-2.5,50,600]})", R"({"x":1.0,"y":-2.5,"width":50.0,"height":600.0})"},
                                            {"create_browse_webview", R"({"url":"u","bounds":[1,2,3]})", "invalid args `bounds` for command `create_browse_webview`: invalid length 3, expected struct WebviewBounds with 4 elements"},
                                            {"create_browse_webview", R"({"url":"u","bounds":[1,2,3,4,5]})", "invalid args `bounds` for command `create_browse_webview`: invalid length 5, expected fewer elements in array"},
                                            {"create_browse_webview", R"({"url":"u","bounds":[1,2,"3",4]})", "invalid args `bounds` for command `create_browse_webview`: invalid type: string \"3\", expected f64"},
                                            {"create_browse_webview", R"({"url":"u","bounds":"0,0,1,1"})", "invalid args `bounds` for command `create_browse_webview`: invalid type: string \"0,0,1,1\", expected struct WebviewBounds"},
                                        },
        0);
    // Zero and negative ids decode, so a lower limit is not enforced at this stage. 1.0 is refused
    // as a floating point type even though it is whole. 9223372036854775808 is one above the
    // largest signed 64-bit value and gives an invalid value, not an invalid type. In [null,7] the
    // name is filled in; in [5] the number goes to appId and itemId has nothing left.
    check_records<model::WorkshopDownloadRequest>({
                                                      {"workshop_download", R"({"request":{"itemId":0}})", R"({"appId":null,"itemId":0,"name":null})"},
                                                      {"workshop_download", R"({"request":{"itemId":-5,"appId":null}})", R"({"appId":null,"itemId":-5,"name":null})"},
                                                      {"workshop_download", R"({"request":[null,7]})", R"({"appId":null,"itemId":7,"name":null})"},
                                                      {"workshop_download", R"({"request":{"itemId":"5"}})", "invalid args `request` for command `workshop_download`: invalid type: string \"5\", expected i64"},
                                                      {"workshop_download", R"({"request":{"itemId":1.0}})", "invalid args `request` for command `workshop_download`: invalid type: floating point `1.0`, expected i64"},
                                                      {"workshop_download", R"({"request":{"itemId":9223372036854775808}})", "invalid args `request` for command `workshop_download`: invalid value: integer `9223372036854775808`, expected i64"},
                                                      {"workshop_download", R"({"request":{}})", "invalid args `request` for command `workshop_download`: missing field `itemId`"},
                                                      {"workshop_download", R"({"request":[5]})", "invalid args `request` for command `workshop_download`: invalid length 1, expected struct WorkshopDownloadRequest with 3 elements"},
                                                  },
        0);
}

// A game given by name alone. launcherHint, executableHint, description and notes fall back to
// empty strings, the other optional fields to null. The order of the keys is also the order of
// positions in the array form.
std::string const kOnlyName = R"({"name":"A","launcherHint":"","modStorageKey":null,"modManagementMode":null,"executableHint":"","defaultModPath":null,"defaultSavePath":null,"importRules":null,"description":"","notes":"","gamePath":null,"launchLevel":null,"installDir":null,"modsDir":null,"savesDir":null,"coverImagePath":null})";

// Gives the expected record for a name plus one launch level, so the range cases differ from
// kOnlyName in a single place. The level is inserted without quotes, since it is written back as a
// number.
std::string with_level(std::string const& level)
{
    auto out = kOnlyName;
    // The key must be spelled exactly as in kOnlyName. If the text were not found, the position
    // would be npos and replace would throw std::out_of_range.
    auto at = out.find("\"launchLevel\":null");
    // 18 is the length of "launchLevel":null with its quotes: 13 for the quoted key, 1 for the
    // colon and 4 for null. It has to change with the searched text.
    return out.replace(at, 18, "\"launchLevel\":" + level);
}

// Adds the frame that rejections of this command's input share, so each case shows only the
// detail. A missing input key gets the same frame, with the command named a second time in the
// detail.
std::string add_error(std::string const& detail)
{
    return "invalid args `input` for command `add_user_game`: " + detail;
}

// Launch level is an unsigned 32-bit number: 0 and 4294967295 are accepted, while 4294967296 and
// -1 are invalid values. 1.5 and "2" are invalid types. A left-out launcherHint becomes an empty
// string, but an explicit null is rejected, in an object and in an array alike. importRules and
// the path fields do accept null.
TEST(InputRecords, AddUserGameInput)
{
    // For a short array the reported length is the first position that has no default, not the
    // number of items sent. ["A"] has one item, yet positions 1 to 9 can be filled in, so decoding
    // stops at gamePath and reports 10. With eleven items it stops at launchLevel and reports 11.
    // [] stops at name and reports 0. Seventeen items exceed the sixteen fields and get the other
    // wording. With {"launcherHint":5} the wrong type is reported before the missing name.
    check_records<model::AddUserGameInput>({
                                               {"add_user_game", R"({"input":{"name":"A"}})", kOnlyName},
                                               {"add_user_game", R"({"input":{"name":"A","gamePath":null,"installDir":null,"coverImagePath":null,"importRules":null}})", kOnlyName},
                                               {"add_user_game", R"({"input":{"name":"A","other":{"n":[1,2,3]}}})", kOnlyName},
                                               {"add_user_game", R"({"input":["A","",null,null,"",null,null,null,"","",null,null,null,null,null,null]})", kOnlyName},
                                               {"add_user_game", R"({"input":["A",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]})", add_error("invalid type: null, expected a string")},
                                               {"add_user_game", R"({"input":{"name":"  A  "}})", R"({"name":"  A  ","launcherHint":"","modStorageKey":null,"modManagementMode":null,"executableHint":"","defaultModPath":null,"defaultSavePath":null,"importRules":null,"description":"","notes":"","gamePath":null,"launchLevel":null,"installDir":null,"modsDir":null,"savesDir":null,"coverImagePath":null})"},
                                               {"add_user_game", R"({"input":{"name":"A","launchLevel":0}})", with_level("0")},
                                               {"add_user_game", R"({"input":{"name":"A","launchLevel":4294967295}})", with_level("4294967295")},
                                               {"add_user_game", R"({"input":{"name":"A","launchLevel":4294967296}})", add_error("invalid value: integer `4294967296`, expected u32")},
                                               {"add_user_game", R"({"input":{"name":"A","launchLevel":-1}})", add_error("invalid value: integer `-1`, expected u32")},
                                               {"add_user_game", R"({"input":{"name":"A","launchLevel":1.5}})", add_error("invalid type: floating point `1.5`, expected u32")},
                                               {"add_user_game", R"({"input":{"name":"A","launchLevel":"2"}})", add_error("invalid type: string \"2\", expected u32")},
                                               {"add_user_game", R"({"input":{}})", add_error("missing field `name`")},
                                               {"add_user_game", R"({"input":{"NAME":"A"}})", add_error("missing field `name`")},
                                               {"add_user_game", R"({"input":{"name":null}})", add_error("invalid type: null, expected a string")},
                                               {"add_user_game", R"({"input":{"name":"A","launcherHint":null}})", add_error("invalid type: null, expected a string")},
                                               {"add_user_game", R"({"input":{"launcherHint":5}})", add_error("invalid type: integer `5`, expected a string")},
                                               {"add_user_game", R"({"input":{"name":5,"description":5}})", add_error("invalid type: integer `5`, expected a string")},
                                               {"add_user_game", R"({"input":{"name":"A","importRules":"x"}})", add_error("invalid type: string \"x\", expected struct ImportInstallRules")},
                                               {"add_user_game", R"({"input":"A"})", add_error("invalid type: string \"A\", expected struct AddUserGameInput")},
                                               {"add_user_game", R"({"input":null})", add_error("invalid type: null, expected struct AddUserGameInput")},
                                               {"add_user_game", R"({})", add_error("command add_user_game missing required key input")},
                                               {"add_user_game", R"({"input":["A"]})", add_error("invalid length 10, expected struct AddUserGameInput with 16 elements")},
                                               {"add_user_game", R"({"input":[]})", add_error("invalid length 0, expected struct AddUserGameInput with 16 elements")},
                                               {"add_user_game", R"({"input":["A","",null,null,"",null,null,null,"","",null]})", add_error("invalid length 11, expected struct AddUserGameInput with 16 elements")},
                                               {"add_user_game", R"({"input":["A","",null,null,"",null,null,null,"","",null,null,null,null,null,null,null]})", add_error("invalid length 17, expected fewer elements in array")},
                                           },
        0);
}

// Here a left-out text field reads as null, where adding a game gives an empty string for some of
// them. The record can therefore tell a field that was not sent from one that was sent empty.
TEST(InputRecords, UpdateUserGameInput)
{
    // The order differs from the record for adding: launchLevel comes right after launcherHint, so
    // the array forms of the two commands are not interchangeable.
    std::string const only_id = R"({"gameId":"g","name":null,"launcherHint":null,"launchLevel":null,"modStorageKey":null,"modManagementMode":null,"executableHint":null,"defaultModPath":null,"defaultSavePath":null,"importRules":null,"description":null,"notes":null,"savesDir":null,"coverImagePath":null})";
    std::string const frame = "invalid args `input` for command `update_user_game`: ";
    // gamePath is not a field of this record, so the second case expects the same text as the
    // first: the key is skipped without an error. The last case has thirteen items and lacks only
    // coverImagePath, which may be missing from an object but not from an array.
    check_records<model::UpdateUserGameInput>({
                                                  {"update_user_game", R"({"input":{"gameId":"g"}})", only_id},
                                                  {"update_user_game", R"({"input":{"gameId":"g","name":null,"coverImagePath":null,"gamePath":"/games/x.exe"}})", only_id},
                                                  {"update_user_game", R"({"input":{"name":"N","notes":"n"}})", frame + "missing field `gameId`"},
                                                  {"update_user_game", R"({"input":{"GameId":"g"}})", frame + "missing field `gameId`"},
                                                  {"update_user_game", R"({"input":["g",null,null,null,null,null,null,null,null,null,null,null,null]})", frame + "invalid length 13, expected struct UpdateUserGameInput with 14 elements"},
                                              },
        0);
}

// Most expected texts are produced by reading and writing a fuller form of the same rules. Such a
// case proves that the short and the full form are equal, not what the written text looks like.
TEST(InputRecords, ImportInstallRules)
{
    std::string const frame = "invalid args `rules` for command `save_import_rules`: ";
    // The body is spliced in as raw JSON, so a text value must bring its own quotes, as the case
    // with "x" does.
    auto rules = [](std::string const& body) { return R"({"gameId":"g","rules":)" + body + "}"; };
    // Reads the rules directly, without the command's argument decoding, and writes them back. If
    // the full form were itself rejected, the error text would come out as the expected value and
    // the comparison would fail against a decoded record.
    auto written_rules = [](std::string const& body) {
        auto read = json::read_value<model::ImportInstallRules>(nlohmann::json::parse(body));
        return read ? json::write_compact(*read) : read.error();
    };
    // The baseline for three cases. In the third, paradox as null, pakSequenceRulesUserSet as true
    // and an unknown key must leave no trace in the written text.
    std::string const empty = written_rules("{}");
    // The folder rule ["i","f","t"] lacks only pathType, which becomes relative; with two items
    // targetDir is missing and length 2 is reported. The defaults differ by rule type: a
    // pakSequenceRules item may be {} and gets empty strings, while an extensionRules item without
    // id is rejected, although an empty id is accepted. A baseline rule without mode gets
    // snapshot. An empty paradox object becomes a record with enabled false, unlike null. Index 1
    // is the rules argument after gameId.
    check_records<model::ImportInstallRules>({
                                                 {"save_import_rules", rules("{}"), empty},
                                                 {"save_import_rules", rules("[]"), empty},
                                                 {"save_import_rules", rules(R"({"paradox":null,"pakSequenceRulesUserSet":true,"other":1})"), empty},
                                                 {"save_import_rules", rules(R"({"folderRules":[["i","f","t"]],"extensionRules":[{"id":"","extension":"pak","targetDir":"x"}]})"),
                                                     written_rules(R"({"folderRules":[{"id":"i","folderName":"f","targetDir":"t","pathType":"relative"}],"extensionRules":[{"id":"","extension":"pak","targetDir":"x","pathType":"relative"}]})")},
                                                 {"save_import_rules", rules(R"({"paradox":{},"pureBaselineRules":[{"id":"p","relativePath":"Data"}],"pakSequenceRules":[{}]})"),
                                                     written_rules(R"({"paradox":{"enabled":false,"gameKey":"","userSet":false},"pureBaselineRules":[{"id":"p","relativePath":"Data","mode":"snapshot"}],"pakSequenceRules":[{"id":"","pattern":"","targetDir":"","nameTemplate":""}]})")},
                                                 {"save_import_rules", rules(R"({"extensionRules":[{"extension":"pak","targetDir":"x"}]})"), frame + "missing field `id`"},
                                                 {"save_import_rules", rules(R"({"folderRules":null})"), frame + "invalid type: null, expected a sequence"},
                                                 {"save_import_rules", rules(R"({"extensionRulesUserSet":1})"), frame + "invalid type: integer `1`, expected a boolean"},
                                                 {"save_import_rules", rules(R"({"folderRules":[["i","f"]]})"), frame + "invalid length 2, expected struct ImportFolderRule with 4 elements"},
                                                 {"save_import_rules", rules(R"("x")"), frame + "invalid type: string \"x\", expected struct ImportInstallRules"},
                                                 {"save_import_rules", R"({"gameId":"g"})", frame + "command save_import_rules missing required key rules"},
                                             },
        1);
}

}
}
