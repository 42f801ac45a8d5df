#pragma once

// Where the data lives. The small settings and registry files stay in the
// app data folder; everything bulky lives under the storage root, chosen by
// KORVEL_STORAGE_DIR, else the `storageRootDir` setting of desktop-shell.json,
// else a first-start default that moves an older store into place and is then
// recorded. A context resolves the root once and keeps it, shared by its
// copies, until the setting is written again or the environment names
// another root.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::storage {

inline constexpr std::string_view kStorageDirEnv = "KORVEL_STORAGE_DIR";
inline constexpr std::string_view kAppIdentifier = "com.velmar.mod";
inline constexpr std::string_view kAppDataFolderName = "rezizer-edo-vezovav";

// The root a context last resolved, with the setting's generation it was
// resolved at: resolving reads the settings file and makes folders, which a
// read of the registry or of a mod's record should not pay each time.
class ResolvedRoot {
public:
    std::optional<std::filesystem::path> find(
        std::optional<std::filesystem::path> const& env_root, std::uint64_t generation) const;
    void keep(std::filesystem::path root, std::optional<std::filesystem::path> env_root, std::uint64_t generation);

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_root;
    std::optional<std::filesystem::path> m_env_root;
    std::uint64_t m_generation = 0;
};

// Every write of the storage root setting (and of the settings file that
// holds it) moves this on, so each context resolves its root again.
std::uint64_t storage_root_setting_generation();
void storage_root_setting_changed();

// What the storage layer and the areas above it ask of the machine: the
// folders and the environment as replaceable calls, and the machine itself
// for its volumes, processes and opener. Tests replace the folders and hand
// in a machine with drives.
struct StorageContext {
    std::function<Result<std::filesystem::path>()> roaming_app_data_dir;
    std::function<std::optional<std::filesystem::path>()> executable_dir;
    std::function<std::optional<std::string>(std::string_view)> env;
    platform::Machine machine;
    // Every file call of a store move, of save backups and of covers; tests
    // hand in one that fails or stops at a chosen call.
    FileLayer* files = &platform::posix_file_layer();
    // Shared by the copies of this context: one resolution serves them all.
    std::shared_ptr<ResolvedRoot> resolved_root = std::make_shared<ResolvedRoot>();

    static StorageContext from(platform::Machine const& machine);
};

Result<std::filesystem::path> app_data_dir(StorageContext const& context);
std::optional<std::filesystem::path> exe_side_storage_dir(StorageContext const& context);

// Creates the folder and proves it writable with a probe file.
Result<void> ensure_dir_writable(std::filesystem::path const& folder);

Result<std::filesystem::path> default_storage_root(StorageContext const& context);
Result<std::filesystem::path> preferred_storage_root(StorageContext const& context);
Result<std::filesystem::path> resolve_storage_root(StorageContext const& context);

// A failed resolution, told apart for a caller that words the text further:
// a settings file that does not parse is named in the text already.
struct RootFailure {
    enum class Kind { SettingsFileUnreadable,
        Other };
    Kind kind = Kind::Other;
    std::string text;
};
std::expected<std::filesystem::path, RootFailure> resolve_storage_root_telling_failure(StorageContext const& context);
Result<void> save_storage_root_setting(StorageContext const& context, std::filesystem::path const& root);
Result<std::filesystem::path> storage_mods_dir(StorageContext const& context);
Result<std::filesystem::path> storage_logs_dir(StorageContext const& context);

// The environment variable's root when it is set, valid UTF-8 and not blank.
std::optional<std::filesystem::path> storage_dir_from_env(StorageContext const& context);

// Paths compared component by component, "." and ".." resolved by position
// and a trailing separator ignored.
bool same_path(std::filesystem::path const& a, std::filesystem::path const& b);
bool path_within(std::filesystem::path const& path, std::filesystem::path const& root);

}
