// The C++ table and the page's TypeScript types are both generated from
// src/commands/contract.json; this holds them to it.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/records.h"
#include "commands/table.h"
#include "downloads/download_tool.h"
#include "games/paradox_codecs.h"
#include "model/codecs.h"

namespace korvel::commands {
namespace {

// Reads the file anew on each call from the source tree, by way of KORVEL_SOURCE_DIR, so the
// working folder of the test run does not matter. If the file cannot be opened, the text stays
// empty and parse throws, which fails the calling test.
nlohmann::json read_contract()
{
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/src/commands/contract.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// Spells a kind as the contract writes it. An optional kind ends in "?", which for a list follows
// the brackets: "string[]?". The record name is read only for the three record kinds, so a
// RecordList of a record named X gives "X[]".
std::string kind_text(ArgKind kind, std::string_view record)
{
    switch (kind) {
    case ArgKind::String:
        return "string";
    case ArgKind::OptString:
        return "string?";
    case ArgKind::Bool:
        return "bool";
    case ArgKind::OptBool:
        return "bool?";
    case ArgKind::OptU32:
        return "u32?";
    case ArgKind::U64:
        return "u64";
    case ArgKind::OptU64:
        return "u64?";
    case ArgKind::OptF32:
        return "f32?";
    case ArgKind::F64:
        return "f64";
    case ArgKind::I64:
        return "i64";
    case ArgKind::OptI64:
        return "i64?";
    case ArgKind::StringList:
        return "string[]";
    case ArgKind::OptStringList:
        return "string[]?";
    case ArgKind::Record:
        return std::string(record);
    case ArgKind::OptRecord:
        return std::string(record) + "?";
    case ArgKind::RecordList:
        return std::string(record) + "[]";
    }
    // The switch has no default, so the compiler can warn about an enumerator it lacks. A value
    // that falls through gives a text that equals none of the spellings above.
    return "?";
}

// None gives the empty text because the comparisons below also put "" where the contract names no
// check.
std::string check_word(ArgCheck check)
{
    switch (check) {
    case ArgCheck::None:
        return "";
    case ArgCheck::Path:
        return "path";
    case ArgCheck::AbsolutePath:
        return "absolute-path";
    case ArgCheck::ModName:
        return "mod-name";
    }
    return "?";
}

TEST(Contract, TheCppTableIsTheContract)
{
    auto contract = read_contract();
    auto const& commands = contract["commands"];
    // The sizes must agree before the loop, which walks the contract and reads the table by
    // position. With a shorter table, all_commands()[i++] would run past its end.
    ASSERT_EQ(all_commands().size(), commands.size());
    // A fixed count catches a command that vanished from the table and the contract together. It
    // has to be changed whenever a command is added or removed.
    ASSERT_EQ(all_commands().size(), 124u);
    std::size_t i = 0;
    for (auto const& c : commands) {
        auto const& spec = all_commands()[i++];
        auto name = c["name"].get<std::string>();
        EXPECT_EQ(spec.name, name);
        // Compares addresses, not contents: the lookup has to return this very entry. If two
        // entries shared a name, the lookup could satisfy only one of them.
        EXPECT_EQ(find_command(name), &spec);
        std::string frame = spec.frame == Frame::Sync ? "S" : spec.frame == Frame::Async ? "A"
                                                                                         : "I";
        EXPECT_EQ(frame, c["frame"]) << name;
        // Stops the test when the counts differ, since the loop uses one index for both lists. The
        // order of arguments is therefore part of the contract.
        ASSERT_EQ(spec.args.size(), c["args"].size()) << name;
        for (std::size_t a = 0; a < spec.args.size(); ++a) {
            EXPECT_EQ(spec.args[a].key, c["args"][a][0].get<std::string>()) << name;
            EXPECT_EQ(kind_text(spec.args[a].kind, spec.args[a].record), c["args"][a][1].get<std::string>()) << name;
            // An argument in the contract is an array of key and kind, with the check as an
            // optional third element. A length of 2 means no check, which compares as "".
            EXPECT_EQ(check_word(spec.args[a].check), c["args"][a].size() == 3 ? c["args"][a][2].get<std::string>() : "") << name;
        }
        // From here on the contract's keys are optional. value() supplies the default that an
        // absent key stands for: no lock, no lead, page allowed, not secret, an answer of "value".
        // Indexing a const JSON object with an absent key would be undefined.
        EXPECT_EQ(spec.lock_key, c.value("lock", "")) << name;
        EXPECT_EQ(spec.lead, c.value("lead", "")) << name;
        EXPECT_EQ(spec.page_allowed, c.value("page", true)) << name;
        EXPECT_EQ(spec.secret_args, c.value("secret", false)) << name;
        std::string answer = spec.answer == Answer::Null ? "null" : spec.answer == Answer::Bytes ? "bytes"
                                                                                                 : "value";
        EXPECT_EQ(answer, c.value("answer", "value")) << name;
        // Compares only how many events there are. A renamed event passes here.
        EXPECT_EQ(spec.events.size(), c.value("events", nlohmann::json::array()).size()) << name;
    }
    auto const& records = contract["records"];
    ASSERT_EQ(all_records().size(), records.size());
    for (auto const& record : all_records()) {
        // Records are looked up by name, so their order is free, while their fields are compared
        // by position. at() throws for a name the contract lacks, which fails the test.
        auto const& fields = records.at(std::string(record.name));
        ASSERT_EQ(record.fields.size(), fields.size()) << record.name;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            EXPECT_EQ(record.fields[f].key, fields[f]["key"].get<std::string>());
            EXPECT_EQ(kind_text(record.fields[f].kind, record.fields[f].record), fields[f]["kind"].get<std::string>());
            // Record fields are objects with named members, unlike the arrays used for arguments,
            // so a missing check is read through a default and not from a length.
            EXPECT_EQ(check_word(record.fields[f].check), fields[f].value("check", "")) << record.name;
        }
    }
}

TEST(Contract, ThePageTypesAreGeneratedFromTheSameFile)
{
    // Lets the generator itself compare its output with the checked-in TypeScript. This needs
    // python3 on the search path; if the shell cannot find it, the status is nonzero and the test
    // fails too.
    auto command = std::string("python3 ") + KORVEL_SOURCE_DIR + "/tools/gen_commands.py --check-ts " + KORVEL_SOURCE_DIR
        + "/frontend/src/generated/commands.ts";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/frontend/src/generated/commands.ts");
    std::stringstream text;
    text << in.rdbuf();
    // A second look that does not rely on the script. The two leading spaces and the colon make
    // the match whole: "  import_mod: " is not found inside "  import_mod_batch: ".
    for (auto const& spec : all_commands())
        EXPECT_NE(text.str().find("  " + std::string(spec.name) + ": "), std::string::npos) << spec.name;
}

// The keys of one answer view, "?" marking one the back end leaves out while it holds none.
template <typename T>
std::vector<std::string> written_keys()
{
    std::vector<std::string> keys;
    // The tag value only selects the codec overload by type, so no T has to be built. Keys come
    // out in the codec's own field order.
    for (auto const& field : json_codec(json::Tag<T> {}).fields())
        keys.push_back(field.key + (field.omit_when_none ? "?" : ""));
    return keys;
}

// Takes the first element of each field entry as it stands. An optional key must already carry its
// "?" in the contract, because written_keys adds that mark on the other side.
std::vector<std::string> view_keys(nlohmann::json const& contract, std::string const& view)
{
    std::vector<std::string> keys;
    for (auto const& field : contract["views"].at(view)["fields"])
        keys.push_back(field[0].get<std::string>());
    return keys;
}

// Each line compares whole vectors, so order, spelling and the "?" mark must all agree: a key
// "note" left out when empty has to stand as "note?" in the contract. The views are listed by
// hand, so a new one is checked only once it has a line here.
TEST(Contract, TheAnswerViewsHoldTheKeysTheBackEndWrites)
{
    auto contract = read_contract();
    EXPECT_EQ(view_keys(contract, "MessageResult"), written_keys<model::MessageResult>());
    EXPECT_EQ(view_keys(contract, "LaunchGameResult"), written_keys<model::LaunchGameResult>());
    EXPECT_EQ(view_keys(contract, "DownloadToolStatus"), written_keys<downloads::DownloadToolStatus>());
    EXPECT_EQ(view_keys(contract, "TranslateResult"), written_keys<model::TranslateResult>());
    EXPECT_EQ(view_keys(contract, "ModCountSummary"), written_keys<model::ModCountSummary>());
    EXPECT_EQ(view_keys(contract, "ModProfileSummary"), written_keys<model::ModProfileSummary>());
    EXPECT_EQ(view_keys(contract, "SaveBackupEntry"), written_keys<model::SaveBackupEntry>());
    EXPECT_EQ(view_keys(contract, "RuntimeDiagnostics"), written_keys<model::RuntimeDiagnostics>());
    EXPECT_EQ(view_keys(contract, "ModAnalysisEntry"), written_keys<model::ModAnalysisEntry>());
    EXPECT_EQ(view_keys(contract, "ModConflict"), written_keys<model::ModConflict>());
    EXPECT_EQ(view_keys(contract, "GameModsAnalysis"), written_keys<model::GameModsAnalysis>());
    EXPECT_EQ(view_keys(contract, "OrphanSidecarEntry"), written_keys<model::OrphanSidecarEntry>());
    EXPECT_EQ(view_keys(contract, "OrphanScanResult"), written_keys<model::OrphanScanResult>());
    EXPECT_EQ(view_keys(contract, "OrphanCleanupResult"), written_keys<model::OrphanCleanupResult>());
    EXPECT_EQ(view_keys(contract, "DetectedGamePaths"), written_keys<model::DetectedGamePaths>());
    EXPECT_EQ(view_keys(contract, "GameSetupCheck"), written_keys<model::GameSetupCheck>());
    EXPECT_EQ(view_keys(contract, "StartupCheckReport"), written_keys<model::StartupCheckReport>());
    EXPECT_EQ(view_keys(contract, "ImportRuleMatch"), written_keys<model::ImportRuleMatch>());
    EXPECT_EQ(view_keys(contract, "ImportSourceInspection"), written_keys<model::ImportSourceInspection>());
    EXPECT_EQ(view_keys(contract, "ModOperationTask"), written_keys<model::ModOperationTask>());
    EXPECT_EQ(view_keys(contract, "ParadoxGameInfo"), written_keys<games::ParadoxGameInfo>());
    EXPECT_EQ(view_keys(contract, "ParadoxIndexEntry"), written_keys<games::ParadoxIndexEntry>());
    EXPECT_EQ(view_keys(contract, "ParadoxStatus"), written_keys<games::ParadoxStatus>());
    EXPECT_EQ(view_keys(contract, "ParadoxEnableResult"), written_keys<games::ParadoxEnableResult>());
    EXPECT_EQ(view_keys(contract, "ParadoxModFolder"), written_keys<games::ParadoxModFolder>());
}

// Holds the record codecs to the generated record table, which the first test ties to the
// contract. Fields are matched by position, as there.
TEST(Contract, EveryRecordCodecReadsTheFieldsTheContractDeclares)
{
    for (auto const& shape : record_shapes()) {
        auto const* spec = find_record(shape.name);
        // Stops before the null pointer would be read in the next line.
        ASSERT_NE(spec, nullptr) << shape.name;
        ASSERT_EQ(shape.fields.size(), spec->fields.size()) << shape.name;
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            auto const& field = spec->fields[i];
            EXPECT_EQ(shape.fields[i].key, field.key) << shape.name;
            EXPECT_EQ(shape.fields[i].presence, field.presence) << shape.name << "." << field.key;
            EXPECT_EQ(shape.fields[i].may_miss_in_array, field.may_miss_in_array) << shape.name << "." << field.key;
            EXPECT_NE(record_arg_type(ArgKind::Record, shape.name), nullptr);
        }
    }
}

TEST(Contract, ThePageGrantLeavesOutExactlyThreeCommands)
{
    std::vector<std::string_view> refused;
    for (auto const& spec : all_commands()) {
        if (!spec.page_allowed)
            refused.push_back(spec.name);
    }
    // The names are collected in table order, so the expected list must keep that order as well.
    EXPECT_EQ(refused, (std::vector<std::string_view> {"cleanup_orphan_sidecars", "inspect_orphan_sidecars", "translate_text"}));
}

}
}
