/*
 * Plain value types that carry the finished results of commands: they hold data, compare by value
 * and have no other behaviour. Larger answers nest smaller ones, so an import inspection holds its
 * rule matches and install targets, and an orphan scan holds its orphan entries; the inner types
 * come first because the defaulted comparison of the outer ones needs them complete. An optional
 * member keeps a missing fact apart from a zero or an empty text, while plain counts and flags
 * start at zero or false.
 */
#pragma once

// The answers of the mod-library and import commands and the payload of
// `mod-operation-finished`. Only ever written, compact, every key present.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/sidecar_records.h"

namespace korvel::model {

// The enabled flag and the kind are plain here but optional in SidecarModMetadata, so code that
// fills an entry from a record has to settle on a value when the record has none; left alone they
// stay false and File. The struct is an aggregate, so a field inserted in the middle shifts the
// positional initialisers after it.
struct ModListEntry {
    std::string id;
    std::string name;
    std::string file_name;
    std::string path;
    bool enabled = false;
    ModKind kind = ModKind::File;
    std::optional<std::string> mod_type;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::string> localized_name;
    std::optional<std::string> localized_description;
    std::optional<std::string> source;
    std::optional<std::string> image;
    std::vector<std::string> image_files;
    std::optional<std::string> qv_uuid;
    std::optional<std::uint32_t> sequence;
    std::optional<std::string> install_target_dir;
    std::optional<std::string> install_path_type;
    std::optional<std::string> quick_app_path;
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;
    std::optional<std::uint32_t> group_index;
    // Optional, so having no count stays distinct from a count of 0, a difference that size_bytes
    // and file_count below cannot express.
    std::optional<std::uint64_t> installed_files_count;
    std::uint64_t size_bytes = 0;
    std::uint64_t file_count = 0;
    std::optional<std::uint64_t> load_order_index;
    std::optional<std::uint64_t> modified_unix;

    bool operator==(ModListEntry const&) const = default;
};

struct SaveBackupEntry {
    std::string file_name;
    std::string path;
    std::uint64_t size_bytes = 0;
    // Left empty when there is no time to give, since 0 would read as the start of 1970.
    std::optional<std::uint64_t> modified_unix;

    bool operator==(SaveBackupEntry const&) const = default;
};

struct ModOperationTask {
    std::string task_id;
    std::string game_id;
    std::string file_name;
    bool enabled = false;

    bool operator==(ModOperationTask const&) const = default;
};

// Repeats the fields of ModOperationTask, so a report can be understood without the task at hand,
// and adds the outcome. Because success starts false, a report whose outcome was not set reads as
// failed.
struct ModOperationProgress {
    std::string task_id;
    std::string game_id;
    std::string file_name;
    bool enabled = false;
    bool success = false;
    std::string message;

    bool operator==(ModOperationProgress const&) const = default;
};

struct OrphanSidecarEntry {
    std::string file_name;
    std::optional<std::string> display_name;
    std::vector<std::string> residual_files;
    bool has_backup_dir = false;

    bool operator==(OrphanSidecarEntry const&) const = default;
};

// The two totals are stored, not computed from the orphans: adding an entry leaves them as they
// were, so whoever fills the result updates both.
struct OrphanScanResult {
    std::vector<OrphanSidecarEntry> orphans;
    std::uint64_t residual_file_count = 0;
    std::uint64_t backup_dir_count = 0;

    bool operator==(OrphanScanResult const&) const = default;
};

// Four separate tallies, one for each kind of leftover; a cleanup that removed nothing is the
// default value, with all four at 0.
struct OrphanCleanupResult {
    std::uint64_t sidecar_removed = 0;
    std::uint64_t mod_order_removed = 0;
    std::uint64_t backup_dirs_removed = 0;
    std::uint64_t residual_files_removed = 0;

    bool operator==(OrphanCleanupResult const&) const = default;
};

struct ImportRuleMatch {
    std::string rule_kind;
    std::string rule_label;
    std::string source_path;
    std::string target_dir;
    std::string path_type;
    std::uint64_t file_count = 0;

    bool operator==(ImportRuleMatch const&) const = default;
};

// Where one file of an import source would go once imported and enabled:
// its path in the source and its target as the install plan gives it.
struct ImportInstallTarget {
    std::string source_path;
    std::string target_path;

    bool operator==(ImportInstallTarget const&) const = default;
};

struct ImportSourceInspection {
    std::string source_path;
    std::uint64_t size_bytes = 0;
    std::string file_kind;
    std::vector<std::string> image_files;
    std::vector<std::string> text_files;
    std::uint32_t detected_group_mod_count = 0;
    std::optional<std::string> detected_group_name;
    std::string split_decision;
    std::string split_reason;
    std::optional<std::string> preview_text;
    // Tells something only while preview_text is set, because false is also its value when there
    // is no preview.
    bool preview_text_is_english = false;
    std::vector<ImportRuleMatch> rule_matches;
    std::optional<std::string> inferred_name;
    std::optional<std::string> inferred_version;
    std::optional<std::string> inferred_mod_type;
    std::optional<std::string> inferred_source;
    std::optional<std::string> inferred_description;
    std::optional<std::string> inferred_image;
    // The files' places in the game (for a game with an install folder), in
    // the plan's order.
    std::vector<ImportInstallTarget> install_targets;

    bool operator==(ImportSourceInspection const&) const = default;
};

struct MessageResult {
    std::string message;
    std::optional<std::string> path;

    bool operator==(MessageResult const&) const = default;
};

struct TranslateResult {
    std::string translated_text;
    std::string source_lang;
    std::string target_lang;

    bool operator==(TranslateResult const&) const = default;
};

}
