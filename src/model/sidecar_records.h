#pragma once

// What the system knows about one mod beyond its file or folder: the record
// kept as compact JSON in the `metadata_json` column of the sidecar database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::model {

enum class ModKind { File,
    Directory };

std::string_view mod_kind_text(ModKind kind);

// One file that a deployment of the mod placed into the game folder.
// What deployment placed at a target, to tell later whether the file there is
// still ours: the file's device and inode, and for a copy its size and
// modification time too (a copy's inode alone could be reused).
struct PlacedIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified_ns;

    bool operator==(PlacedIdentity const&) const = default;
};

struct SidecarInstalledFile {
    std::string original_path;
    std::optional<std::string> source_relative_path;
    std::optional<std::string> target_relative_path;
    std::string stored_name;
    std::optional<std::string> target_path;
    std::optional<std::string> backup_path;
    std::string deployment_mode;
    std::optional<std::string> previous_deployment_source_path;
    std::optional<std::string> previous_deployment_owner_key;
    // Absent in entries written before identities were kept.
    std::optional<PlacedIdentity> placed_identity;
    // When, and in which turn within the game, the enable that made this
    // claim ran: a claim keeps its place among the others however often its
    // mod is enabled later. Absent in entries written before claims were
    // ranked one by one.
    std::optional<std::uint64_t> claimed_unix;
    std::optional<std::uint64_t> claim_turn;

    bool operator==(SidecarInstalledFile const&) const = default;
};

// One game folder or file that a deployment replaced as a whole.
struct SidecarReplacedRoot {
    std::string root_path;
    bool absolute = false;
    std::string backup_path;
    bool is_directory = false;

    bool operator==(SidecarReplacedRoot const&) const = default;
};

// The text of a path type when none is given.
inline constexpr std::string_view kDefaultPathType = "relative";

struct SidecarModMetadata {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::string> localized_name;
    std::optional<std::string> localized_description;
    std::optional<std::string> source;
    std::optional<std::string> qv_uuid;
    std::optional<bool> enabled;
    std::vector<SidecarInstalledFile> installed_files;
    std::vector<SidecarReplacedRoot> replaced_roots;
    std::vector<std::string> created_dirs;
    std::optional<std::uint64_t> size_bytes;
    std::optional<ModKind> kind;
    std::optional<std::uint64_t> file_count;
    std::optional<std::uint64_t> modified_unix;
    std::optional<std::uint64_t> last_enabled_unix;
    std::optional<std::uint32_t> sequence;
    std::optional<std::string> image;
    std::vector<std::string> image_files;
    std::optional<std::string> install_target_dir;
    std::string install_path_type = std::string(kDefaultPathType);
    std::optional<std::string> quick_app_path;
    std::vector<std::string> selected_rule_paths;
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;
    std::optional<std::uint32_t> group_index;
    std::optional<std::string> parent_archive;
    std::optional<bool> hidden;

    bool operator==(SidecarModMetadata const&) const = default;
};

// Compact JSON, every field written.

// Any valid JSON form of the record (a migrated legacy file need not be compact).
Result<SidecarModMetadata> read_sidecar_metadata(std::string_view text);

// What a list of mods shows of a record beside its name in the folder: read
// from the record's object form alone, every other field passed over unread
// (the entries of a mod of many files among them).
struct SidecarListFacts {
    std::optional<std::string> name;
    std::optional<bool> enabled;
    std::optional<bool> hidden;
};
Result<SidecarListFacts> read_sidecar_list_facts(std::string_view text);

}
