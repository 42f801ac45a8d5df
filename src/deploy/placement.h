#pragma once

// Putting one mod file at its game target: by copy, by hard link, or by hard
// link where the two lie on one file system and by copy elsewhere. Nothing is
// ever overwritten and no symbolic link is ever made: a copy is written to a
// new temp file beside the target and renamed to the target without replace,
// a link is made by link(2), which refuses an existing name. The target's
// folder must exist. Every file call goes through the FileLayer given, so a
// test can fail or stop each one.
//
// A placement answers what it made (mode and identity), which the caller
// records: a target is later cleared only while it is still that file.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "deploy/deployment_mode.h"
#include "model/sidecar_records.h"

namespace korvel::deploy {

// The per-mod choice; None links where possible and copies elsewhere.
enum class InstallMode { None,
    Copy,
    HardLink };

// The file a placement made (a link is named by device and inode alone, a
// copy also by the size and modification time it had when written).
using PlacedIdentity = model::PlacedIdentity;

struct PlacedFile {
    DeploymentMode mode = DeploymentMode::Copy;
    PlacedIdentity identity;

    bool operator==(PlacedFile const&) const = default;
};

// How a record's `deploymentMode` text reads. Older records may say
// "symbolic_link"; such entries are still understood when cleared, but no
// placement makes one.
enum class RecordedDeployment { Copy,
    HardLink,
    SymbolicLink };
std::optional<RecordedDeployment> parse_recorded_deployment(std::string_view text);

// The file systems a phase of placements wrote to, made durable together
// once the phase is done (one syncfs per file system, not an fsync per file).
class SyncBatch {
public:
    // Notes the folder a placement wrote into.
    void note(FileLayer& files, std::filesystem::path const& folder) { note_folder(files, folder.native()); }
    void note_folder(FileLayer& files, std::string_view folder);
    // Syncs each noted file system once and forgets them; errors are the
    // system's text.
    Result<void> flush(FileLayer& files);
    bool empty() const { return m_folders.empty() && m_unknown.empty(); }
    // Takes in what another batch noted (a thread's own, once it is done),
    // so that one flush syncs every file system once.
    void take(SyncBatch&& other);

    // Whether the phase's copies still try a reflink: cleared once a file
    // system refused one (see kernel_copy).
    bool& reflinks() { return m_reflinks; }

    // The device of a folder (or of its nearest existing ancestor), asked
    // once per phase: placements into one folder share the answer.
    FileResult<std::uint64_t> folder_device(FileLayer& files, std::string_view folder);

    // An open descriptor of the folder, kept for the next placements there
    // (a few at a time; the oldest is closed first) until the flush.
    FileResult<int> open_folder(FileLayer& files, std::string_view folder);

private:
    // Folders are known by their text: thousands of placements ask about a
    // few folders, and comparing paths component by component would cost
    // more than the calls they save.
    struct OpenFolder {
        std::string folder;
        FileHandle handle;
    };
    std::map<std::uint64_t, std::filesystem::path> m_folders;
    // Folders whose device could not be read, each synced on its own.
    std::vector<std::filesystem::path> m_unknown;
    std::map<std::string, std::uint64_t, std::less<>> m_devices;
    std::deque<OpenFolder> m_open;
    bool m_reflinks = true;
};

// The name a copy is written under before it is renamed to the target: a
// hidden sibling, so a run cut off midway leaves it where a recovery that
// knows the target finds it.
std::filesystem::path placement_temp_path(std::filesystem::path const& target);

// The source must be a regular file (links followed) and nothing may be at
// the target (links not followed): "MOD 源文件不存在：{}", then
// "部署目标仍存在，已阻止覆盖：{}".
Result<void> check_deploy_paths(FileLayer& files, std::filesystem::path const& source,
    std::filesystem::path const& target);

// "复制失败（{} → {}）：{}" when the copy fails; nothing is left at the target
// or the temp name then.
Result<PlacedFile> copy_deploy_file(FileLayer& files, std::filesystem::path const& source,
    std::filesystem::path const& target, SyncBatch& sync);

// The user asked for links: never a copy. Across file systems (different
// st_dev, or a link refused with EXDEV) the cross-volume text; another refusal
// "创建硬链接失败：{} → {}：{}".
Result<PlacedFile> hard_link_deploy_file(FileLayer& files, std::filesystem::path const& source,
    std::filesystem::path const& target, SyncBatch& sync);

// No setting: a link on one file system, else a copy with an information
// line; a refused link on one file system falls back to a copy with a warning.
Result<PlacedFile> install_file_linked(FileLayer& files, std::filesystem::path const& source,
    std::filesystem::path const& target, SyncBatch& sync);

Result<PlacedFile> place_deploy_file(FileLayer& files, InstallMode mode, std::filesystem::path const& source,
    std::filesystem::path const& target, SyncBatch& sync);

// The threads that place `count` files by copy or by link: one for every few
// files, up to the usable cores (at most 8, past which the file system's own
// locks decide).
std::size_t placement_threads(std::size_t count);

// One placement of a batch: the file at `index`, placed through `files` and
// noted in `sync`, both the running thread's own.
using PlacementStep = std::function<Result<void>(std::size_t index, FileLayer& files, SyncBatch& sync)>;

// Runs `step` for every index below `count` on up to `threads` threads, the
// calling one among them with `files` and `sync`. The others each work
// through a layer from `layer_for_thread` (none: `files` itself, which must
// then be safe to share) and a batch of their own, taken into `sync` once
// they are done. Neighbouring indexes are taken to share a folder: each
// thread starts on a segment of its own, so the threads work in different
// folders (where the file system takes one link or unlink at a time), and
// keeps a folder's files and its open folders to itself while it can. Once
// a step fails no new one starts; all are done when this returns, and the
// failure answered is that of the lowest index that failed.
Result<void> place_on_threads(FileLayer& files, SyncBatch& sync, std::size_t count, std::size_t threads,
    std::function<std::unique_ptr<FileLayer>()> const& layer_for_thread, PlacementStep const& step);

// Removes a file or link at the target (never what a link points to);
// nothing there is fine; a real folder fails with
// "部署目标不是文件，已阻止覆盖：{}"; other failures are the system's text.
Result<void> clear_deploy_target(FileLayer& files, std::filesystem::path const& target);

// Anything at the path, a dangling link included; a path that cannot be
// looked at counts as taken.
bool path_exists_no_follow(FileLayer& files, std::filesystem::path const& path);

// Whether the file now at the target is the one a placement made: the same
// device and inode, and for a copy the same size and modification time.
// Links are not followed; nothing there answers false.
Result<bool> is_placed_file(FileLayer& files, std::filesystem::path const& target, PlacedIdentity const& identity);
// The same for what a look at the target just found there.
bool is_placed_file(FileInfo const& here, PlacedIdentity const& identity);

// A volume named from the path text alone, for messages: a drive ("d:") or
// a share ("\\server\share") lower-cased; none for texts without one (every
// path of this system), which messages then show whole.
std::optional<std::string> volume_key(std::string_view path_text);

// One file system: the st_dev of the source and of the target's nearest
// existing folder agree. A device that cannot be read counts as the same, so
// the link is tried and its own failure decides.
bool same_volume(FileLayer& files, std::filesystem::path const& source, std::filesystem::path const& target);

}
