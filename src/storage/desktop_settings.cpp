/*
 * Reads, changes and writes the desktop settings, which live in two JSON files: the full record in
 * the application data folder and the appearance part under the storage root, which wins on load.
 * Keys are in clear text in memory and protected on disk; a background under the root is absolute
 * in memory and root-relative on disk. Loading can itself write, when a background was imported,
 * the appearance file is missing or a key was found in clear text. Load, save and change take the
 * store first and the file lock second, and they nest, so one thread must be able to take both
 * again.
 */
#include "storage/desktop_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/file_lock.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/secrets.h"
#include "storage/background_media.h"
#include "storage/storage_log.h"
#include "storage/store_lock.h"

namespace korvel::storage {

namespace fs = std::filesystem;

json::RecordCodec<DesktopShellSettings> const& json_codec(json::Tag<DesktopShellSettings>)
{
    using S = DesktopShellSettings;
    // Built once, on first use, and shared by later calls. The quoted names are the keys in the
    // file, so renaming one cuts off values in files already written.
    static json::RecordCodec<S> const codec {"DesktopShellSettings", {
                                                                         json::field("closeToTray", &S::closeToTray),
                                                                         json::field("startMinimized", &S::startMinimized),
                                                                         json::field("launchOnStartup", &S::launchOnStartup),
                                                                         json::field("runStartupChecksOnLaunch", &S::runStartupChecksOnLaunch),
                                                                         json::field("backgroundImagePath", &S::backgroundImagePath),
                                                                         json::field("backgroundOpacity", &S::backgroundOpacity),
                                                                         json::field("backgroundTextMode", &S::backgroundTextMode),
                                                                         json::field("backgroundMediaMuted", &S::backgroundMediaMuted),
                                                                         json::field("storageRootDir", &S::storageRootDir),
                                                                         json::field("downloadToolPath", &S::downloadToolPath),
                                                                         json::field("translationSecretId", &S::translationSecretId),
                                                                         json::field("translationSecretKey", &S::translationSecretKey),
                                                                         json::field("nexusApiKey", &S::nexusApiKey),
                                                                         json::field("autoLocalizeMods", &S::autoLocalizeMods),
                                                                         json::field("aiApiKey", &S::aiApiKey),
                                                                         json::field("aiModel", &S::aiModel),
                                                                         json::field("aiEnabled", &S::aiEnabled),
                                                                     }};
    return codec;
}

json::RecordCodec<PortableAppearanceSettings> const& json_codec(json::Tag<PortableAppearanceSettings>)
{
    using S = PortableAppearanceSettings;
    static json::RecordCodec<S> const codec {"PortableAppearanceSettings", {
                                                                               json::field("backgroundImagePath", &S::backgroundImagePath),
                                                                               json::field("backgroundOpacity", &S::backgroundOpacity),
                                                                               json::field("backgroundTextMode", &S::backgroundTextMode),
                                                                               json::field("backgroundMediaMuted", &S::backgroundMediaMuted),
                                                                           }};
    return codec;
}

namespace {

using KeyMember = std::optional<std::string> DesktopShellSettings::*;
// Pairs a key's field with the name used in the log, so that both the protecting and the
// unprotecting loop cover a key once it is added to the table.
struct ProtectedKey {
    KeyMember member;
    char const* name;
};
constexpr std::array<ProtectedKey, 3> kProtectedKeys {{
    {&DesktopShellSettings::translationSecretKey, "translationSecretKey"},
    {&DesktopShellSettings::nexusApiKey, "nexusApiKey"},
    {&DesktopShellSettings::aiApiKey, "aiApiKey"},
}};

enum class KeysOnDisk { AllProtected,
    SomeInClear };

Result<platform::KnownFolders const*> key_folders(SettingsPlaces const& places)
{
    if (!places.folders)
        return fail_text("settings places were built without the user's folders");
    // A borrowed pointer, valid while `places` keeps its folders.
    return places.folders.get();
}

// The settings and the key never become a background, whatever their bytes.
Result<MediaImport> media_import(SettingsPlaces const& places, UnfitMedia unfit)
{
    MediaImport how;
    // A failure to find either folder stops the caller, so no import runs with an incomplete list.
    how.closed_folders.push_back(TRY(places.app_data_dir()));
    how.closed_folders.push_back(TRY(platform::user_key_folder(*TRY(key_folders(places)))));
    how.unfit = unfit;
    return how;
}

// A value that cannot be unprotected (damaged, or from another user) reads as
// not set: it is never handed on as a key.
KeysOnDisk unprotect_keys(platform::KnownFolders const& folders, DesktopShellSettings& settings)
{
    auto state = KeysOnDisk::AllProtected;
    for (auto const& key : kProtectedKeys) {
        auto& value = settings.*key.member;
        if (!value)
            continue;
        if (!platform::is_protected_text(*value)) {
            // Clear text is usable as it is and stays in place; the returned state tells the
            // caller to write it back protected.
            state = KeysOnDisk::SomeInClear;
            continue;
        }
        auto clear = platform::unprotect_for_user(folders, *value);
        if (clear) {
            value = std::move(*clear);
        } else {
            logger()->warn("desktop settings: {} cannot be unprotected and reads as not set: {}", key.name, clear.error());
            // The state is not changed for this, so the failure by itself causes no rewrite: the
            // protected text stays in the file until another write stores the unset value.
            value.reset();
        }
    }
    return state;
}

// Takes the record by value, so the caller keeps its clear keys. Unset keys stay unset, and one
// key that cannot be protected fails the whole call before the settings file is written.
Result<DesktopShellSettings> protect_keys(platform::KnownFolders const& folders, DesktopShellSettings settings)
{
    for (auto const& key : kProtectedKeys) {
        auto& value = settings.*key.member;
        if (value)
            value = TRY(platform::protect_for_user(folders, *value));
    }
    return settings;
}

// A missing file gives an empty optional and lets the load go on; a file that is not UTF-8 or does
// not parse is a failure, so damaged settings are not mistaken for absent ones and overwritten.
template <typename T>
Result<std::optional<T>> read_settings_file(fs::path const& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return std::optional<T> {};
    auto text = TRY(read_file(path));
    TRY(require_utf8(text));
    return std::optional<T> {TRY(json::read_text<T>(text, json::ByteOrderMarks::Skip))};
}

Result<void> write_settings_file(fs::path const& path, std::string const& content)
{
    TRY(make_dirs(platform::posix_file_layer(), path.parent_path()));
    return write_file_atomic(path, content);
}

PortableAppearanceSettings appearance_of(DesktopShellSettings const& s)
{
    // Values are matched by position, so this order has to follow the fields of the struct.
    return {s.backgroundImagePath, s.backgroundOpacity, s.backgroundTextMode, s.backgroundMediaMuted};
}

fs::path appearance_path(std::string const& storage_root)
{
    return fs::path(storage_root) / "configs" / kAppearanceFileName;
}

// The part of `path` below `root`, compared component by component.
std::optional<fs::path> relative_below(fs::path const& root, fs::path const& path)
{
    auto r = root.lexically_normal();
    auto p = path.lexically_normal();
    auto pi = p.begin();
    for (auto const& part : r) {
        // A root written "/data/" ends in an empty component. It is skipped without moving on in
        // the path, so "/data/" and "/data/media/a.png" give "media/a.png".
        if (part.empty())
            continue;
        if (pi == p.end() || *pi != part)
            return std::nullopt;
        ++pi;
    }
    fs::path rest;
    for (; pi != p.end(); ++pi)
        if (!pi->empty())
            rest /= *pi;
    return rest;
}

// Start-up trims the recorded root by the C locale's blanks alone, as it
// always has; the storage root trims Unicode white space.
std::string trim_ascii_blanks(std::string_view text)
{
    auto const blanks = " \t\r\n\v\f";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

// The strict reader that reads every other file: the same damaged file gives
// the same text ("... at line L column C") whichever part of the program reads it.
Result<nlohmann::json> parse_settings_text(std::string_view text)
{
    return json::parse(text, json::ByteOrderMarks::Skip);
}

// The settings write media into the storage root and name the root itself, so
// they use the store, and take it before the settings file's lock: a store
// move records its new root in that file while it holds the store.
Result<StoreUse> use_store_for_settings(SettingsPlaces const& places)
{
    // A thread that already holds the store skips this, as in the nested calls below. Otherwise
    // the root is resolved first; its value is not used here, but a root that cannot be resolved
    // ends the call before the store is taken.
    if (!this_thread_uses_store() && !this_thread_moves_store())
        TRY(places.storage_root());
    return use_store();
}

}

Result<fs::path> desktop_settings_path(StorageContext const& context)
{
    return TRY(app_data_dir(context)) / kDesktopShellFileName;
}

Result<std::optional<std::string>> read_storage_root_setting(fs::path const& settings_file)
{
    std::error_code error;
    auto status = fs::status(settings_file, error);
    if (error || !fs::exists(status))
        return std::optional<std::string>();
    auto text = TRY(read_file(settings_file));
    auto settings = TRY(parse_settings_text(text));
    // A file that parses but is no object, lacks the member or holds a non-string there counts as
    // having no root recorded; a file that cannot be read or parsed is a failure instead.
    if (!settings.is_object())
        return std::optional<std::string>();
    auto member = settings.find(kStorageRootSetting);
    if (member == settings.end() || !member->is_string())
        return std::optional<std::string>();
    return std::optional<std::string>(member->get<std::string>());
}

Result<void> write_storage_root_setting(fs::path const& settings_file, fs::path const& root, RootFailure::Kind& failure)
{
    // The desktop settings' writers in other processes hold this lock too.
    auto written = update_file(
        settings_file, ByteOrderMark::Skip, [&](std::optional<std::string> const& current) -> Result<std::string> {
            // Starting from the file's own object keeps the other settings; without a file the
            // result holds the root alone.
            nlohmann::json settings = nlohmann::json::object();
            if (current) {
                auto parsed = parse_settings_text(*current);
                if (!parsed) {
                    // The one failure that sets `failure` here; others leave the caller's value as
                    // it was. Failing at this point also keeps a damaged file from being
                    // overwritten with a nearly empty one.
                    failure = RootFailure::Kind::SettingsFileUnreadable;
                    return fail("{} 无法解析，未保存数据目录设置：{}", path_to_string(settings_file), parsed.error());
                }
                // JSON that parses but is no object, such as [], is replaced by the new object.
                if (parsed->is_object())
                    settings = std::move(*parsed);
            }
            settings[std::string(kStorageRootSetting)] = path_to_string(root);
            return settings.dump(2);
        },
        LockScope::AllProcesses);
    // Every context resolves its root again, also after a write that failed.
    storage_root_setting_changed();
    return written;
}

SettingsPlaces settings_places(platform::Machine const& machine)
{
    return settings_places(StorageContext::from(machine));
}

SettingsPlaces settings_places(StorageContext const& context)
{
    // Both functions share this copy, so the places stay usable after the caller's context is
    // gone.
    auto own = std::make_shared<StorageContext>(context);
    return {[own] { return app_data_dir(*own); }, [own] { return resolve_storage_root(*own); }, context.machine.folders};
}

Result<fs::path> desktop_shell_settings_path(SettingsPlaces const& places)
{
    auto folder = TRY(places.app_data_dir());
    // Callers lock this path next and may write to it later, so its folder has to exist.
    TRY(make_dirs(platform::posix_file_layer(), folder));
    return folder / kDesktopShellFileName;
}

Result<DesktopShellSettings> load_desktop_shell_settings(SettingsPlaces const& places)
{
    auto store_use = TRY(use_store_for_settings(places));
    auto path = TRY(desktop_shell_settings_path(places));
    // The lock spans the read and a possible rewrite below, so no other process that takes it can
    // write in between.
    FileLock lock(path, LockScope::AllProcesses, platform::posix_file_layer());
    auto stored = TRY(read_settings_file<DesktopShellSettings>(path));
    auto settings = stored.value_or(DesktopShellSettings {});
    auto keys = unprotect_keys(*TRY(key_folders(places)), settings);

    auto root = path_to_string(TRY(places.storage_root()));
    auto appearance = TRY(read_settings_file<PortableAppearanceSettings>(appearance_path(root)));
    // All four values are taken over, unset ones included, so an image cleared there does not come
    // back from the settings file.
    if (appearance) {
        settings.backgroundImagePath = appearance->backgroundImagePath;
        settings.backgroundOpacity = appearance->backgroundOpacity;
        settings.backgroundTextMode = appearance->backgroundTextMode;
        settings.backgroundMediaMuted = appearance->backgroundMediaMuted;
    }

    // A stored value is kept even when it is no fit background: it is never
    // copied or served, and the settings still load so it can be changed.
    auto imported = TRY(import_background_media(root, settings.backgroundImagePath,
        TRY(media_import(places, UnfitMedia::KeepValue))));
    // One of three reasons to write the files below, beside an absent appearance file and a key in
    // clear text. An absolute path that became "background-media/..." counts as changed.
    bool media_changed = imported != settings.backgroundImagePath;
    settings.backgroundImagePath.reset();
    // Memory gets the absolute form for the page; writing turns a path under the root back into
    // the relative one.
    if (imported)
        settings.backgroundImagePath = normalize_media_path(root, *imported);

    // A key still held in clear text is rewritten protected at once rather than at the next change.
    if (media_changed || !appearance || keys == KeysOnDisk::SomeInClear)
        TRY(write_desktop_shell_files(places, root, settings, UnfitMedia::KeepValue));
    return settings;
}

Result<DesktopShellSettings> load_desktop_shell_settings_naming_file(platform::Machine const& machine)
{
    auto context = StorageContext::from(machine);
    // Only a settings file that does not parse while the storage root is
    // recorded in it comes back with the file named already.
    auto root_failure = RootFailure::Kind::Other;
    // Captured by reference, which holds because `places` does not outlive this function. The
    // second function also notes why the root failed, which the plain error text would no longer
    // tell.
    SettingsPlaces places {[&] { return app_data_dir(context); },
        [&]() -> Result<fs::path> {
            auto root = resolve_storage_root_telling_failure(context);
            if (!root) {
                root_failure = root.error().kind;
                return fail_text(std::move(root.error().text));
            }
            return *std::move(root);
        },
        machine.folders};
    auto settings = load_desktop_shell_settings(places);
    // The file's path is put in front unless the text names it already. If that path cannot be
    // found either, the first error goes back as it is.
    if (!settings && root_failure != RootFailure::Kind::SettingsFileUnreadable) {
        if (auto path = desktop_settings_path(context))
            return fail("{}：{}", path_to_string(*path), settings.error());
    }
    return settings;
}

// Replaces both files with the given record and merges nothing, so a caller holding an older copy
// would undo changes made since; change_desktop_shell_settings reads afresh under the lock.
Result<void> save_desktop_shell_settings(SettingsPlaces const& places, DesktopShellSettings const& settings)
{
    auto store_use = TRY(use_store_for_settings(places));
    auto path = TRY(desktop_shell_settings_path(places));
    FileLock lock(path, LockScope::AllProcesses, platform::posix_file_layer());
    auto root = path_to_string(TRY(places.storage_root()));
    return write_desktop_shell_files(places, root, settings);
}

Result<void> write_desktop_shell_files(SettingsPlaces const& places, std::string const& storage_root,
    DesktopShellSettings const& settings, UnfitMedia unfit)
{
    auto store_use = TRY(use_store_for_settings(places));
    // Work goes on in a copy: the files get the stored background form while the caller's record
    // stays as it was.
    auto copy = settings;
    copy.backgroundImagePath
        = TRY(import_background_media(storage_root, copy.backgroundImagePath, TRY(media_import(places, unfit))));
    auto path = TRY(desktop_shell_settings_path(places));
    FileLock lock(path, LockScope::AllProcesses, platform::posix_file_layer());
    auto on_disk = TRY(protect_keys(*TRY(key_folders(places)), copy));
    auto written = write_settings_file(path, json::write_pretty(on_disk));
    // The file holds the storage root setting too.
    storage_root_setting_changed();
    if (!written)
        return written;
    // Written from `copy`, not `on_disk`, and after the settings file; a failure here is reported
    // although that file is already replaced.
    return write_settings_file(appearance_path(storage_root), json::write_pretty(appearance_of(copy)));
}

void apply_settings_patch(DesktopShellSettings& settings, DesktopShellSettingsPatch const& patch)
{
    // An absent patch value leaves the setting alone, here and in `text`.
    auto flag = [](bool& target, std::optional<bool> const& value) {
        if (value)
            target = *value;
    };
    auto text = [](std::optional<std::string>& target, std::optional<std::string> const& value) {
        if (!value)
            return;
        auto trimmed = trim_text(*value);
        // Present but blank clears the setting, which is how a patch tells "remove" from "keep".
        if (trimmed.empty())
            target.reset();
        else
            target = std::move(trimmed);
    };
    flag(settings.closeToTray, patch.closeToTray);
    flag(settings.startMinimized, patch.startMinimized);
    flag(settings.launchOnStartup, patch.launchOnStartup);
    flag(settings.runStartupChecksOnLaunch, patch.runStartupChecksOnLaunch);
    text(settings.backgroundImagePath, patch.backgroundImagePath);
    if (patch.backgroundOpacity) {
        auto value = *patch.backgroundOpacity;
        // NaN is handled apart because clamp's comparisons are false for it and would let it
        // through; 1.7 becomes 1 and -0.2 becomes 0.
        settings.backgroundOpacity = std::isnan(value) ? 0.0F : std::clamp(value, 0.0F, 1.0F);
    }
    if (patch.backgroundTextMode) {
        auto const& mode = *patch.backgroundTextMode;
        // Unknown modes fall back to "auto" instead of failing the patch.
        settings.backgroundTextMode = mode == "dark-text" || mode == "light-text" ? mode : "auto";
    }
    flag(settings.backgroundMediaMuted, patch.backgroundMediaMuted);
    text(settings.downloadToolPath, patch.downloadToolPath);
    text(settings.translationSecretId, patch.translationSecretId);
    text(settings.translationSecretKey, patch.translationSecretKey);
    text(settings.nexusApiKey, patch.nexusApiKey);
    flag(settings.autoLocalizeMods, patch.autoLocalizeMods);
}

// Stands apart from apply_settings_patch, which does not look at lengths itself, so a caller has
// to run this first.
Result<void> check_settings_patch(DesktopShellSettingsPatch const& patch)
{
    std::pair<char const*, std::optional<std::string> const*> const texts[] = {
        {"backgroundImagePath", &patch.backgroundImagePath},
        {"backgroundTextMode", &patch.backgroundTextMode},
        {"downloadToolPath", &patch.downloadToolPath},
        {"translationSecretId", &patch.translationSecretId},
        {"translationSecretKey", &patch.translationSecretKey},
        {"nexusApiKey", &patch.nexusApiKey},
    };
    for (auto const& [name, value] : texts) {
        // The limit counts bytes before trimming, and a text of exactly the limit passes; a common
        // Chinese character takes three bytes in UTF-8, so such texts reach it sooner.
        if (*value && (*value)->size() > kMaxSettingTextBytes)
            return fail("设置项 {} 的内容过长：最多 {} 字节，收到 {} 字节。", name, kMaxSettingTextBytes, (*value)->size());
    }
    return {};
}

Result<DesktopShellSettings> change_desktop_shell_settings(SettingsPlaces const& places,
    std::function<void(DesktopShellSettings&)> const& change)
{
    auto store_use = TRY(use_store_for_settings(places));
    auto path = TRY(desktop_shell_settings_path(places));
    // Held from the fresh load to the write, so a change made by another process under this lock
    // is not lost. The load and the write take it again inside.
    FileLock lock(path, LockScope::AllProcesses, platform::posix_file_layer());
    auto settings = TRY(load_desktop_shell_settings(places));
    auto before = settings.backgroundImagePath;
    change(settings);
    // Only a background the change chose is judged; one kept from the file
    // does not stop a change of the other settings.
    auto unfit = settings.backgroundImagePath == before ? UnfitMedia::KeepValue : UnfitMedia::Refuse;
    auto root = path_to_string(TRY(places.storage_root()));
    TRY(write_desktop_shell_files(places, root, settings, unfit));
    return settings;
}

Result<DesktopShellSettings> record_storage_root_change(SettingsPlaces const& places,
    DesktopShellSettings const& before_move, std::string const& old_root, std::string const& new_root,
    std::optional<std::string> const& requested)
{
    return change_desktop_shell_settings(places, [&](DesktopShellSettings& settings) {
        // A background kept root-relative already resolves under the new root
        // in this fresh load; only a value still as it was before the move is
        // carried over (rebasing a fresh one again would be wrong when the new
        // root lies inside the old one).
        auto const& media = settings.backgroundImagePath;
        // With old root "/a" and new root "/a/b", "/a/background-media/x.png" becomes
        // "/a/b/background-media/x.png"; doing it twice would give
        // "/a/b/b/background-media/x.png". A path outside the old root is kept.
        if (media && media == before_move.backgroundImagePath && fs::path(*media).is_absolute())
            if (auto rest = relative_below(fs::path(old_root), fs::path(*media)))
                settings.backgroundImagePath = path_to_string(fs::path(new_root) / *rest);
        settings.storageRootDir = requested;
    });
}

// Each failure on the way gives no folder instead of an error, so damaged or absent settings do
// not stop the start.
std::optional<fs::path> web_data_folder_for_start(StorageContext const& context)
{
    if (context.env(kWebDataFolderEnv))
        return std::nullopt;
    auto path = desktop_settings_path(context);
    if (!path)
        return std::nullopt;
    auto text = read_file(*path);
    if (!text)
        return std::nullopt;
    auto parsed = json::parse(*text, json::ByteOrderMarks::Skip);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto const& value = *parsed;
    auto it = value.find(kStorageRootSetting);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    auto root = trim_ascii_blanks(it->get<std::string>());
    // System calls end a path at the first NUL, so such a root would name another folder than the
    // one recorded.
    if (root.empty() || root.find('\0') != std::string::npos)
        return std::nullopt;
    // The folder is made now, but the result is dropped: the path is returned whether or not that
    // worked.
    auto folder = fs::path(root) / "webview2-data";
    (void)make_dirs(*context.files, folder);
    return folder;
}

}
