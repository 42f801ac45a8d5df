/*
 * Settles which folder holds the bulky data and remembers the answer. A lookup tries the root kept
 * in the context first, then the environment and the setting, and only when both are silent runs
 * the first-start branch, which may move a store and then records the result. That branch takes
 * the store lock before its own mutex and reads the setting again under both. The path helpers
 * compare components as text and never touch the disk, so links are not resolved.
 */
#include "storage/storage_root.h"
#include "storage/path_compare.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/file_access.h"
#include "base/text/ascii.h"
#include "platform/folders.h"
#include "storage/desktop_settings.h"
#include "storage/store_lock.h"
#include "storage/store_migration.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

// Folders of the system where a packaged program lives: never a store.
constexpr std::string_view kSystemPrefixes[] = {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64", "/snap", "/app",
    "/nix", "/etc", "/var", "/boot", "/proc", "/sys"};

bool is_system_folder(fs::path const& folder)
{
    for (auto prefix : kSystemPrefixes) {
        // Whole components are compared: "/opt/tool" counts as inside "/opt", "/optional" does
        // not.
        if (path_within(folder, prefix))
            return true;
    }
    return false;
}

std::atomic<std::uint64_t>& setting_generation()
{
    static std::atomic<std::uint64_t> generation {1};
    return generation;
}

std::mutex& first_start_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The setting's root, or none when the default branch must run.
Result<std::optional<fs::path>> root_from_settings(StorageContext const& context)
{
    // An error while reading the setting ends the resolution here. Taken for a missing setting, it
    // would start the first-start branch, which can move the store.
    auto setting = TRY(read_storage_root_setting(TRY(desktop_settings_path(context))));
    auto root = trimmed_or_none(setting);
    if (!root)
        return std::optional<fs::path>();
    return std::optional<fs::path>(fs::path(*root));
}

}

std::optional<fs::path> ResolvedRoot::find(std::optional<fs::path> const& env_root, std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    // The environment's root is compared as well because a change there does not move the
    // generation. A root kept at generation 3 is dropped once a write makes it 4.
    if (!m_root || m_generation != generation || m_env_root != env_root)
        return std::nullopt;
    return m_root;
}

void ResolvedRoot::keep(fs::path root, std::optional<fs::path> env_root, std::uint64_t generation)
{
    // All three fields change under one lock, so a lookup on another thread cannot pair the new
    // root with the old generation.
    std::lock_guard lock(m_mutex);
    m_root = std::move(root);
    m_env_root = std::move(env_root);
    m_generation = generation;
}

std::uint64_t storage_root_setting_generation()
{
    return setting_generation().load();
}

void storage_root_setting_changed()
{
    ++setting_generation();
}

StorageContext StorageContext::from(platform::Machine const& machine)
{
    StorageContext context;
    // The lambdas capture copies of the handles, not the `machine` reference, which may be gone by
    // the time they are called.
    context.roaming_app_data_dir = [folders = machine.folders] { return folders->roaming_app_data(); };
    context.executable_dir = [folders = machine.folders] { return folders->executable_dir(); };
    context.env = [environment = machine.environment](std::string_view name) { return environment->get(name); };
    context.machine = machine;
    context.files = machine.files;
    return context;
}

fs::path normalized_path(fs::path const& path)
{
    fs::path normal = path.lexically_normal();
    // A trailing separator leaves an empty last component: "/data/store/" becomes "/data/store".
    // The root "/" has no relative part and is kept as it is.
    if (!normal.empty() && normal.filename().empty() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

bool same_path(fs::path const& a, fs::path const& b)
{
    return normalized_path(a) == normalized_path(b);
}

bool path_within(fs::path const& path, fs::path const& root)
{
    return normal_path_within(normalized_path(path), normalized_path(root));
}

bool normal_path_within(fs::path const& normal_path, fs::path const& normal_root)
{
    // Both paths must be normalized already. The walk succeeds when the root's components run out
    // first, so a path lies within itself, and an empty root holds every path. With root
    // "/data/store", "/data/store/mods" passes and "/data/store2" fails at the third component.
    auto it = normal_path.begin();
    for (auto const& part : normal_root) {
        if (it == normal_path.end() || *it != part)
            return false;
        ++it;
    }
    return true;
}

std::optional<fs::path> storage_dir_from_env(StorageContext const& context)
{
    auto value = context.env(kStorageDirEnv);
    // A value that is not valid UTF-8 counts as unset, so the resolution goes on to the setting
    // instead of failing.
    if (!value || !is_valid_utf8(*value))
        return std::nullopt;
    auto trimmed = trimmed_or_none(*value);
    if (!trimmed)
        return std::nullopt;
    return fs::path(*trimmed);
}

Result<fs::path> app_data_dir(StorageContext const& context)
{
    auto roaming = TRY(context.roaming_app_data_dir());
    fs::path folder = roaming / kAppIdentifier / kAppDataFolderName;
    // The folder is made on each call, so merely asking for the path can create it.
    if (auto made = platform::ensure_dir(folder); !made)
        return fail("应用数据目录无法使用：{}：{}", folder.string(), made.error());
    return folder;
}

std::optional<fs::path> exe_side_storage_dir(StorageContext const& context)
{
    auto folder = context.executable_dir();
    if (!folder || folder->empty())
        return std::nullopt;
    // Only a portable unpack that the user may write is a store; a program
    // installed in a system folder never keeps its data beside itself.
    if (is_system_folder(*folder) || !platform::may_write(*folder))
        return std::nullopt;
    // Only the path is named here; creating the folder and proving it writable is left to the
    // callers.
    return *folder / "Storage";
}

Result<void> ensure_dir_writable(fs::path const& folder)
{
    TRY(platform::ensure_dir(folder));
    static std::atomic<unsigned> counter {0};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // The counter keeps names apart when two threads of this process read the same clock value. A
    // clock set before 1970 gives 0 instead of a negative number.
    fs::path probe = folder / fmt::format(".write-test-{}-{}", nanos < 0 ? 0 : nanos, counter++);
    auto& files = platform::posix_file_layer();
    auto file = open_file(files, probe, OpenFor::NewFile, 0600);
    if (!file)
        return fail_text(os_error_text(file.error()));
    auto written = files.write(file->get(), "ok");
    // The result of closing is kept because some file systems report a failed write only then.
    auto closed = file->close();
    // Removed also when the write failed half-way: the probe never stays behind.
    (void)files.unlink(probe);
    if (!written || !closed)
        return fail_text(os_error_text(!written ? written.error() : closed.error()));
    return {};
}

Result<fs::path> default_storage_root(StorageContext const& context)
{
    // The check creates "Storage" beside the program when it is missing. If that fails, the app
    // data folder is used and the error is dropped.
    if (auto exe_side = exe_side_storage_dir(context); exe_side && ensure_dir_writable(*exe_side))
        return *exe_side;
    return app_data_dir(context);
}

Result<fs::path> preferred_storage_root(StorageContext const& context)
{
    std::string system = context.machine.volumes->system_drive();
    auto const drives = context.machine.volumes->drives();
    if (auto exe_side = exe_side_storage_dir(context)) {
        // A folder beside the program wins at once only when it is off the system drive; on the
        // system drive it has to wait until the other drives have been tried.
        bool on_system_drive = context.machine.volumes->drive_of(*exe_side) == system;
        if (!on_system_drive && ensure_dir_writable(*exe_side))
            return *exe_side;
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string drive = std::string(1, letter) + ":";
        // Case is ignored, so a system drive given as "c:" still excludes "C:".
        if (ascii_iequals(drive, system))
            continue;
        auto root = drives.find(letter);
        if (root == drives.end())
            continue;
        std::error_code error;
        // The error code overload turns a drive that cannot be queried into one that is skipped,
        // where the other overload would throw.
        if (!fs::exists(root->second, error))
            continue;
        fs::path candidate = root->second / "Storage";
        // The first writable drive in letter order wins: with C: as system drive and both D: and
        // E: writable, D: is taken.
        if (ensure_dir_writable(candidate))
            return candidate;
    }
    return default_storage_root(context);
}

namespace {

Result<void> save_root_setting(StorageContext const& context, fs::path const& root, RootFailure::Kind& failure)
{
    return write_storage_root_setting(TRY(desktop_settings_path(context)), root, failure);
}

// The store's folder made when missing; a failure names the folder, so a
// root that is a file or cannot be made is said with its path.
Result<void> ensure_root_dir(fs::path const& root)
{
    if (auto made = platform::ensure_dir(root); !made)
        return fail("数据目录无法使用：{}：{}", root.string(), made.error());
    return {};
}

Result<fs::path> resolve_root(StorageContext const& context, RootFailure::Kind& failure)
{
    // A root from the environment is neither recorded nor a reason to move a store, so clearing
    // the variable brings the setting back into effect.
    if (auto root = storage_dir_from_env(context)) {
        TRY(ensure_root_dir(*root));
        return *root;
    }
    if (auto root = TRY(root_from_settings(context))) {
        TRY(ensure_root_dir(*root));
        return *root;
    }
    // The store is taken before the first-start lock, never after it: a
    // thread that uses the store may wait for the first-start lock, and the
    // move would wait for that thread. A thread that uses the store cannot
    // move it; it gets through only when nothing has to move.
    std::optional<StoreMove> store_move;
    // The move is held until this function returns, past the write of the setting, so no new use
    // starts between the two. The guard below is declared later and therefore released first.
    if (!this_thread_uses_store() && !this_thread_moves_store())
        store_move.emplace(TRY(acquire_store_move()));
    // Two first resolutions at once must not move the same store twice; the
    // second one finds the setting the first recorded.
    std::lock_guard guard(first_start_mutex());
    if (auto root = TRY(root_from_settings(context))) {
        TRY(ensure_root_dir(*root));
        return *root;
    }
    auto old_root = TRY(default_storage_root(context));
    auto new_root = TRY(preferred_storage_root(context));
    // The default root stands for the place of an older store. If it is the app data folder and D:
    // is writable, the two differ and the store moves to D:; if both choices give the same folder,
    // it is only recorded.
    if (!same_path(old_root, new_root)) {
        if (!store_move && !this_thread_moves_store())
            return fail_text("数据目录正被当前操作使用，无法在操作进行中迁移。");
        // This thread holds the move by now, so the migration does not take it a second time.
        TRY(migrate_storage_root(context, old_root, new_root));
    }
    // Recorded only after the move succeeded: a failed move leaves the setting empty, and the next
    // resolution comes through this branch again.
    TRY(save_root_setting(context, new_root, failure));
    TRY(ensure_root_dir(new_root));
    return new_root;
}

// The generation is read before the resolution: a setting written while it
// runs leaves the kept root already out of date, so the next use resolves again.
Result<fs::path> resolve_root_once(StorageContext const& context, RootFailure::Kind& failure)
{
    auto const generation = storage_root_setting_generation();
    auto env_root = storage_dir_from_env(context);
    if (context.resolved_root) {
        if (auto kept = context.resolved_root->find(env_root, generation))
            return *kept;
    }
    // Only a success is kept; after a failure the next call tries the whole resolution again.
    auto root = TRY(resolve_root(context, failure));
    if (context.resolved_root)
        context.resolved_root->keep(root, std::move(env_root), generation);
    return root;
}

}

Result<fs::path> resolve_storage_root(StorageContext const& context)
{
    auto ignored = RootFailure::Kind::Other;
    return resolve_root_once(context, ignored);
}

std::expected<fs::path, RootFailure> resolve_storage_root_telling_failure(StorageContext const& context)
{
    auto kind = RootFailure::Kind::Other;
    auto root = resolve_root_once(context, kind);
    if (!root)
        return std::unexpected(RootFailure {kind, std::move(root).error()});
    return *std::move(root);
}

Result<void> save_storage_root_setting(StorageContext const& context, fs::path const& root)
{
    auto ignored = RootFailure::Kind::Other;
    return save_root_setting(context, root, ignored);
}

Result<fs::path> storage_mods_dir(StorageContext const& context)
{
    // The root is asked for on each call, so a path obtained after a root change lies under the
    // new root. A caller that stores the result does not follow such a change.
    fs::path folder = TRY(resolve_storage_root(context)) / "mods";
    TRY(platform::ensure_dir(folder));
    return folder;
}

Result<fs::path> storage_logs_dir(StorageContext const& context)
{
    fs::path folder = TRY(resolve_storage_root(context)) / "logs";
    TRY(platform::ensure_dir(folder));
    return folder;
}

}
