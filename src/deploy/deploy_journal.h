#pragma once

// The journal of one deployment into a game: written (temp + sync + rename)
// before the first change to the game or the backup tree, it lists every
// target the run will touch, where each replaced file's backup goes, and the
// folders it will make. The run's records commit together with the run's id;
// the journal goes after that commit. A journal still there means the run was
// cut off: the next start, and the next locked operation on the game, finish
// it when its id committed and otherwise undo it from the journal alone.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "model/sidecar_records.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

inline constexpr std::string_view kDeployJournalFolder = "deploy-journal";
inline constexpr std::string_view kDisplacedFolder = "displaced";

enum class TargetKind {
    // Nothing stood at the target.
    New,
    // A file stood there; it is backed up, then cleared.
    Replaced,
    // Another enabled mod's link stood there; it is cleared and rebuilt from
    // that mod's library file on undo.
    OwnerLink,
    // Something that is no longer what its owner placed: moved aside.
    Displaced,
    // A link whose destination is gone: removed, made again on undo.
    DanglingLink,
    // Of an uninstall: a replaced file or folder put back from its backup.
    Root,
};

struct JournalTarget {
    TargetKind kind = TargetKind::New;
    std::string target;
    std::string source;
    std::optional<std::string> backup;
    std::optional<std::string> displaced;
    std::optional<std::string> owner_source;
    std::optional<std::string> link_text;
    // Of an uninstall that removes the target: the folder up to which the
    // folders it empties go.
    std::optional<std::string> stop_dir;
    // Of an uninstall: what the mod placed there, so only that is cleared.
    std::optional<model::PlacedIdentity> placed_identity;
    // Of an uninstall cut short: the target reached its end state (its
    // original is back) and is left as it is now, whatever was put there since.
    std::optional<bool> settled;

    bool operator==(JournalTarget const&) const = default;
};

inline constexpr std::string_view kUninstallJournalKind = "uninstall";

struct DeployJournal {
    std::string operation;
    // None for an enable; kUninstallJournalKind for an uninstall, which is
    // only ever finished, never undone: its targets say what each one ends
    // as, `records` what the records become, `released` whose backups go
    // once they committed, and `created_dirs` the folders removed when empty.
    std::optional<std::string> kind;
    std::map<std::string, model::SidecarModMetadata> records;
    std::vector<std::string> released;
    std::string game_id;
    std::string mods_dir;
    std::string mod_key;
    std::string file_name;
    // A pak run commits by writing these values for the mod in the pak map.
    std::optional<std::vector<std::string>> pak_values;
    // The backup set this run makes, and where it moves foreign files.
    std::string backup_set;
    std::optional<std::string> displaced_set;
    // Folders this run makes (game and storage root), outermost first.
    std::vector<std::string> created_dirs;
    // The game's roots: every target is reached below them without a link.
    std::vector<std::string> roots;
    std::vector<JournalTarget> targets;

    bool operator==(DeployJournal const&) const = default;
};

Result<std::filesystem::path> deploy_journal_path(storage::StorageContext const& context, std::string_view game_id);

// <storage root>/displaced/<game id>: where foreign files at targets go.
Result<std::filesystem::path> displaced_dir(storage::StorageContext const& context, std::string_view game_id);

Result<void> write_deploy_journal(FileLayer& files, std::filesystem::path const& path, DeployJournal const& journal);
// None when there is no journal; a journal that does not read is an error
// (it blocks the game's deployments until someone looks at it).
Result<std::optional<DeployJournal>> read_deploy_journal(std::filesystem::path const& path);
Result<void> remove_deploy_journal(FileLayer& files, std::filesystem::path const& path);

// Moves a foreign file at a target to `aside` (its folders made): renamed,
// or across devices copied and then unlinked.
Result<void> move_aside(FileLayer& files, std::filesystem::path const& target, std::filesystem::path const& aside);

// Whether the file at `target` is the one placed from `source`: a hard link to
// it, or a regular file with its bytes.
bool holds_placed_file(FileLayer& files, std::filesystem::path const& target, std::filesystem::path const& source);
// The same for what a look at `target` just found there.
bool holds_placed_file(
    FileLayer& files, FileInfo const& here, std::filesystem::path const& target, std::filesystem::path const& source);

// Puts the game and the backup tree back as the journal found them: removes
// the files still ours, puts back what was backed up, moved aside or
// unlinked, removes the run's backups and the folders it made. Every step
// tolerates having run before, so an undo cut off is simply run again.
Result<void> undo_deployment(FileLayer& files, DeployJournal const& journal);

// Finishes or undoes the game's open journal; the caller holds the game's
// write lock. Nothing to do without a journal.
Result<void> settle_deploy_journal(storage::StorageContext const& context, std::string_view game_id);

// What a settle changed that the user was never told: a disable whose records
// it wrote, or an enable it undid.
struct SettledRun {
    enum class Kind {
        DisableFinished,
        EnableUndone,
    };
    Kind kind = Kind::DisableFinished;
    std::string mod_key;

    bool operator==(SettledRun const&) const = default;
};

// "上次未完成的停用已补完：{mod}，文件已还原，记录已更新。" or
// "上次中断的启用已撤销：{mod}，游戏文件已恢复原样。"
std::string settled_run_text(SettledRun const& run);

// The settles of the game's journal not yet said, oldest first, and forgotten
// once taken. Every settle keeps what it did here, since the one that runs in
// a game lock's entry step has no answer of its own: the operation that holds
// the lock says it.
std::vector<SettledRun> take_settled_runs(storage::StorageContext const& context, std::string_view game_id);

// At start-up, before any command is taken: every open journal, each under its
// game's write lock. Answers the failures, one text per game; `settled_texts` gets
// what the settles did, "<game id>: <settled_run_text>" each.
std::vector<std::string> settle_deploy_journals(
    storage::StorageContext const& context, std::vector<std::string>* settled_texts = nullptr);

}
