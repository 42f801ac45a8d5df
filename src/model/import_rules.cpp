/*
 * Ties the import rule records to their JSON form and offers the calls that read and write them.
 * Each `json_codec` overload hands back one constant table pairing a JSON key with the member it
 * fills, and the calls at the end name only the record type they want. Reading a rules file goes
 * down through the tables: the file holds a map of `ImportInstallRules`, and those hold lists of
 * the smaller rules. The tables are the only shared state and do not change once built. Both read
 * calls return a `Result`, so input that does not fit comes back as an error.
 */
#include "model/import_rules.h"

#include "model/codecs.h"

namespace korvel::model {

// The tag parameter is unnamed because its type alone selects the overload. Since the record type
// is a template argument of the tag, argument-dependent lookup also searches this namespace, which
// lets generic JSON code find the function without naming `korvel::model`.
json::RecordCodec<ImportExtensionRule> const& json_codec(json::Tag<ImportExtensionRule>)
{
    using R = ImportExtensionRule;
    // `pathType` is the one key not marked required, because its member already starts as
    // `default_path_type()`. The other three have no meaningful default.
    static json::RecordCodec<R> const codec {"ImportExtensionRule", {
                                                                        json::field("id", &R::id).required(),
                                                                        json::field("extension", &R::extension).required(),
                                                                        json::field("targetDir", &R::target_dir).required(),
                                                                        json::field("pathType", &R::path_type),
                                                                    }};
    // The reference stays valid until the program ends, since the table is a function-local
    // static. Turning it into a plain local would leave callers with a dangling reference.
    return codec;
}

json::RecordCodec<ImportFolderRule> const& json_codec(json::Tag<ImportFolderRule>)
{
    using R = ImportFolderRule;
    static json::RecordCodec<R> const codec {"ImportFolderRule", {
                                                                     json::field("id", &R::id).required(),
                                                                     json::field("folderName", &R::folder_name).required(),
                                                                     json::field("targetDir", &R::target_dir).required(),
                                                                     json::field("pathType", &R::path_type),
                                                                 }};
    return codec;
}

json::RecordCodec<PureBaselineRule> const& json_codec(json::Tag<PureBaselineRule>)
{
    using R = PureBaselineRule;
    // `mode` may be left out: {"id": "a", "relativePath": "data"} reads with mode "snapshot", the
    // value the member starts with.
    static json::RecordCodec<R> const codec {"PureBaselineRule", {
                                                                     json::field("id", &R::id).required(),
                                                                     json::field("relativePath", &R::relative_path).required(),
                                                                     json::field("mode", &R::mode),
                                                                 }};
    return codec;
}

json::RecordCodec<ImportSingleModArchiveRule> const& json_codec(json::Tag<ImportSingleModArchiveRule>)
{
    using R = ImportSingleModArchiveRule;
    // Neither member has a default beyond the empty string, so both keys are required and a rule
    // without a pattern is an error.
    static json::RecordCodec<R> const codec {"ImportSingleModArchiveRule", {
                                                                               json::field("id", &R::id).required(),
                                                                               json::field("pattern", &R::pattern).required(),
                                                                           }};
    return codec;
}

json::RecordCodec<ParadoxRule> const& json_codec(json::Tag<ParadoxRule>)
{
    using R = ParadoxRule;
    // The whole record is optional in `ImportInstallRules`, so an absent record and a present one
    // with `enabled` false are different states.
    static json::RecordCodec<R> const codec {"ParadoxRule", {
                                                                json::field("enabled", &R::enabled),
                                                                json::field("gameKey", &R::game_key),
                                                                json::field("userSet", &R::user_set),
                                                            }};
    return codec;
}

json::RecordCodec<PakSequenceRule> const& json_codec(json::Tag<PakSequenceRule>)
{
    using R = PakSequenceRule;
    // Unlike the other list rules, not even `id` is marked required here. Code that uses these
    // rules has to cope with empty strings in any of the four members.
    static json::RecordCodec<R> const codec {"PakSequenceRule", {
                                                                    json::field("id", &R::id),
                                                                    json::field("pattern", &R::pattern),
                                                                    json::field("targetDir", &R::target_dir),
                                                                    json::field("nameTemplate", &R::name_template),
                                                                }};
    return codec;
}

json::RecordCodec<ImportInstallRules> const& json_codec(json::Tag<ImportInstallRules>)
{
    using R = ImportInstallRules;
    // The flags travel apart from the lists, so an empty list with its flag true differs from an
    // empty list with its flag false. `paradox` has no flag here because it carries its own
    // `userSet`. The key `pakSequenceUserSet` lacks the "Rules" of its siblings; respelling it
    // would stop the flag in saved files from being found.
    static json::RecordCodec<R> const codec {"ImportInstallRules", json::all_fields_default, {
                                                                                                 json::field("extensionRules", &R::extension_rules),
                                                                                                 json::field("folderRules", &R::folder_rules),
                                                                                                 json::field("singleModArchiveRules", &R::single_mod_archive_rules),
                                                                                                 json::field("pureBaselineRules", &R::pure_baseline_rules),
                                                                                                 json::field("paradox", &R::paradox),
                                                                                                 json::field("pakSequenceRules", &R::pak_sequence_rules),
                                                                                                 json::field("extensionRulesUserSet", &R::extension_rules_user_set),
                                                                                                 json::field("folderRulesUserSet", &R::folder_rules_user_set),
                                                                                                 json::field("singleModArchiveRulesUserSet", &R::single_mod_archive_rules_user_set),
                                                                                                 json::field("pureBaselineRulesUserSet", &R::pure_baseline_rules_user_set),
                                                                                                 json::field("pakSequenceUserSet", &R::pak_sequence_user_set),
                                                                                             }};
    return codec;
}

json::RecordCodec<ImportRulesFile> const& json_codec(json::Tag<ImportRulesFile>)
{
    // The map compares game ids as strings, so "10" comes before "9" in the saved file.
    static json::RecordCodec<ImportRulesFile> const codec {"ImportRulesFile", {
                                                                                  json::field("games", &ImportRulesFile::games),
                                                                              }};
    return codec;
}

Result<ImportRulesFile> read_import_rules_file(std::string_view text)
{
    // Skipping has to be asked for: the same call without this argument fails on a leading
    // byte-order mark.
    return json::read_text<ImportRulesFile>(text, json::ByteOrderMarks::Skip);
}

std::string write_import_rules_file(ImportRulesFile const& file)
{
    // Writing uses the same table as reading, so renaming a key there changes both sides at once
    // and files saved earlier no longer match.
    return json::write_pretty(file);
}

Result<ImportInstallRules> read_import_install_rules_value(nlohmann::json const& value)
{
    // The value is one game's rules object itself, without the `games` wrapper or a game id, so
    // the caller has to know which game it belongs to.
    return json::read_value<ImportInstallRules>(value);
}

}
