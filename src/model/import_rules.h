#pragma once

// A game's import and install rules, as stored per game id in
// `import-rules.json`, sent by the page and answered back to it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "model/sidecar_records.h"

namespace korvel::model {

// The mode of a pure-baseline rule when none is given.
inline constexpr std::string_view kDefaultBaselineMode = "snapshot";

inline std::string default_path_type()
{
    return std::string(kDefaultPathType);
}
inline std::string default_baseline_mode()
{
    return std::string(kDefaultBaselineMode);
}

struct ImportExtensionRule {
    std::string id;
    std::string extension;
    std::string target_dir;
    std::string path_type = default_path_type();

    bool operator==(ImportExtensionRule const&) const = default;
};

struct ImportFolderRule {
    std::string id;
    std::string folder_name;
    std::string target_dir;
    std::string path_type = default_path_type();

    bool operator==(ImportFolderRule const&) const = default;
};

struct PureBaselineRule {
    std::string id;
    std::string relative_path;
    std::string mode = default_baseline_mode();

    bool operator==(PureBaselineRule const&) const = default;
};

struct ImportSingleModArchiveRule {
    std::string id;
    std::string pattern;

    bool operator==(ImportSingleModArchiveRule const&) const = default;
};

struct ParadoxRule {
    bool enabled = false;
    std::string game_key;
    bool user_set = false;

    bool operator==(ParadoxRule const&) const = default;
};

struct PakSequenceRule {
    std::string id;
    std::string pattern;
    std::string target_dir;
    std::string name_template;

    bool operator==(PakSequenceRule const&) const = default;
};

struct ImportInstallRules {
    std::vector<ImportExtensionRule> extension_rules;
    std::vector<ImportFolderRule> folder_rules;
    std::vector<ImportSingleModArchiveRule> single_mod_archive_rules;
    std::vector<PureBaselineRule> pure_baseline_rules;
    std::optional<ParadoxRule> paradox;
    std::vector<PakSequenceRule> pak_sequence_rules;
    bool extension_rules_user_set = false;
    bool folder_rules_user_set = false;
    bool single_mod_archive_rules_user_set = false;
    bool pure_baseline_rules_user_set = false;
    bool pak_sequence_user_set = false;

    bool operator==(ImportInstallRules const&) const = default;
};

// Keyed by game id. An ordered map so that the file lists its games sorted and
// stays byte-stable from one save to the next.
struct ImportRulesFile {
    std::map<std::string, ImportInstallRules> games;

    bool operator==(ImportRulesFile const&) const = default;
};

// Leading byte-order marks are passed over.
Result<ImportRulesFile> read_import_rules_file(std::string_view text);
std::string write_import_rules_file(ImportRulesFile const& file);

// Compact text that depends only on the values: the import inspection hashes it.

// The rules as a command argument gives them (already parsed; no positions in errors).
Result<ImportInstallRules> read_import_install_rules_value(nlohmann::json const& value);

inline ImportInstallRules clone_import_install_rules(ImportInstallRules const& rules)
{
    return rules;
}

}
