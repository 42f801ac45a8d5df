#pragma once

// Importing sources into a game's mods folder: a folder is copied, a plain
// file copied, an archive extracted, each as one mod with its record; a source
// that the game's single-mod-archive rules cut into several mods becomes one
// layered group. Several sources import in one batch. Every body here runs
// under the game's write lock, which its caller holds (the command frame, or
// import_mod_blocking for roads outside the frame).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "archive/extract.h"
#include "base/blocking_pool.h"
#include "base/result.h"
#include "library/locked_commands.h"
#include "model/command_inputs.h"
#include "model/mod_answers.h"
#include "net/tencent_translate.h"
#include "platform/secrets.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::library {

// How far the sync of a mods folder is with recording the entries it found
// without a record: `indexed` of `total`, from 0 up to the total.
struct IndexProgress {
    std::string game_id;
    std::size_t indexed = 0;
    std::size_t total = 0;
};

struct ImportSetup {
    storage::StorageContext context;
    // The command's name: the first word of the log lines.
    std::string operation;
    archive::ExtractLimits limits;
    // None: the service the endpoints configuration names.
    std::optional<net::TextTranslateService> translation_service;
    // Told as the sync records new entries, once their records are committed.
    std::function<void(IndexProgress const&)> index_progress;
};

// Copies a folder (or a file) to a target that must not exist yet. Links
// inside a folder are neither followed nor copied, and a target that lies
// inside the source is never copied into itself. With `key`, a file that is
// the per-user key (a hard link of it, or a copy) stops the copy.
Result<void> copy_import_source(FileLayer& files, std::filesystem::path const& source,
    std::filesystem::path const& target, platform::UserKeyFile const* key = nullptr);

// The source label of a unit of a layered import: for a folder source the
// unit's path, for an archive "<archive>!/<path inside the extraction>".
std::optional<std::string> group_unit_source_label(std::filesystem::path const& source_path,
    std::string const& source_text, std::filesystem::path const& base_folder, std::filesystem::path const& unit_path);

// Group ids "<prefix>-<unix seconds>" unique among the given records' groups
// and every id handed out before: two groups of one name made within the same
// second would otherwise merge.
class GroupIds {
public:
    explicit GroupIds(storage::SidecarMap const& records);
    std::string take(std::string_view prefix);

private:
    std::set<std::string> m_taken;
};

// How an archive that already lay in a mods folder went in.
enum class FoundArchiveRoad { Group,
    Extracted,
    Incomplete };
struct FoundArchiveImport {
    FoundArchiveRoad road = FoundArchiveRoad::Incomplete;
    // What the import reports: the mods folder for a group, the new folder else.
    std::string target;
    // Why an incomplete extraction did not hold.
    std::string problem;
    std::uint32_t sequences_used = 0;
};

// The archive offered to the game's rules as a group, else extracted as one
// mod numbered `sequence`. Every extraction must write each entry the archive
// lists with its listed size; one that does not removes what it made and is
// answered Incomplete, so the caller keeps the archive. The caller holds the
// game's write lock.
Result<FoundArchiveImport> import_found_archive(ImportSetup const& setup, std::string const& game_id,
    std::filesystem::path const& archive, std::string const& format, std::uint32_t sequence);

Result<model::MessageResult> import_mod(ImportSetup const& setup, std::string const& game_id,
    std::string const& source_path, std::optional<model::ImportModOptions> const& options);

Result<model::MessageResult> import_mod_batch(ImportSetup const& setup, std::string const& game_id,
    std::vector<model::ImportModBatchItemInput> const& requests);

// import_mod, then the game's conflicts recomputed while the lock is still
// held; a failed recompute is logged and the import's answer stands.
Result<model::MessageResult> import_mod_then_recompute(ImportSetup const& setup, std::string const& game_id,
    std::string const& source_path, std::optional<model::ImportModOptions> const& options,
    ConflictRecompute const& recompute);

// The single import as one job of the blocking pool under the game's write
// lock, taken under `setup.operation` (the single import command's name, as
// the frame takes it), awaited without blocking the caller's thread: how a
// finished download imports, so it queues behind the user's own imports.
asio::awaitable<Result<model::MessageResult>> import_mod_blocking(BlockingPool& pool, ImportSetup setup,
    std::string game_id, std::string source_path, std::optional<model::ImportModOptions> options,
    ConflictRecompute recompute);

}
