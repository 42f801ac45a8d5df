/*
 * An edit takes an enabled mod out of the game, replaces its content if a source is given, applies
 * the texts to its record and deploys it again. Replacing content has two phases: everything slow
 * or likely to fail happens at a hidden path beside the mod, and then renames bring the result
 * under the mod's name. A failure in the first phase thus leaves the old content untouched. The
 * record is read again after the uninstall, because the uninstall itself changes what it tracks.
 * Archives are unpacked below the storage root first and only then brought to the mods folder.
 */
#include "library/mod_update.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "archive/format.h"
#include "archive/worker.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "deploy/enable.h"
#include "deploy/uninstall.h"
#include "games/game_view.h"
#include "games/import_rules.h"
#include "library/library_log.h"
#include "library/library_texts.h"
#include "library/mod_localization.h"
#include "platform/process.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoMod = "目标模组不存在。";
constexpr std::string_view kNoSource = "更新包路径不存在。";
constexpr std::string_view kOneFileOnly = "当前文件模组只能使用包含单个文件的更新包。";

std::optional<std::string> trimmed_field(std::optional<std::string> const& text)
{
    return trimmed_or_none(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// A hidden name beside the mod: the mod list and the sync pass over names
// that begin with a dot, and a rename inside one folder never crosses devices.
fs::path side_path(fs::path const& mods_dir, std::string const& file_name, std::string_view role)
{
    // Time, process id and counter together keep names apart: a mod Foo gives
    // .Foo.update-1000-42-0 and then, within the same nanosecond, .Foo.update-1000-42-1. A clock
    // set before the epoch counts as 0, so no minus sign enters the name.
    static std::atomic<std::uint64_t> sequence {0};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return mods_dir
        / fmt::format(".{}.{}-{}-{}-{}", file_name, role, std::max<std::int64_t>(0, nanos),
            platform::current_process_id(), sequence.fetch_add(1));
}

bool exists_here(FileLayer& files, fs::path const& path)
{
    // lstat also finds a link whose target is missing. An entry that cannot be looked at counts as
    // absent.
    return files.lstat(path).has_value();
}

void remove_if_there(FileLayer& files, fs::path const& path)
{
    if (!exists_here(files, path))
        return;
    // Work paths are cleaned up as far as possible: a failure is logged and not returned, so it
    // cannot hide the result of the update itself.
    if (auto removed = remove_tree(files, path); !removed)
        logger()->warn("update_mod_info: work path left behind: path={}, error={}", log::outside(path),
            log::outside(removed.error()));
}

// Moves a prepared tree to `to`: by rename on one volume, by copy when the
// rename would cross devices (the storage root may lie elsewhere).
Result<void> move_or_copy(FileLayer& files, fs::path const& from, fs::path const& to)
{
    auto renamed = files.rename_no_replace(from, to);
    if (renamed)
        return {};
    // Only a crossing of devices is answered with a copy; any other error would say something
    // about the paths that a copy should not paper over.
    if (renamed.error() != std::errc::cross_device_link)
        return fail_text(os_error_text(renamed.error()));
    // A copy leaves `from` in place, and its removal is up to the caller. A copy that broke off is
    // removed, so that `to` holds the whole tree or nothing.
    if (auto copied = copy_import_source(files, from, to); !copied) {
        remove_if_there(files, to);
        return copied;
    }
    return {};
}

// Every regular file below the folder, at any depth.
Result<std::vector<fs::path>> regular_files_below(fs::path const& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error)
        return fail_text(os_error_text(error));
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        // symlink_status does not follow links, so a link to a file is not counted as a regular
        // file.
        auto status = it->symlink_status(error);
        if (error)
            return fail_text(os_error_text(error));
        if (fs::is_regular_file(status))
            found.push_back(it->path());
    }
    // A failing increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. Without this check a listing that was cut off would pass as
    // complete.
    if (error)
        return fail_text(os_error_text(error));
    return found;
}

// Used in two calls: prepare makes the new content and answers its path, and swap_in takes that
// path and uses it up, whether it succeeds or fails. The setup is held by reference and must
// outlive the object.
class ContentSwap {
public:
    ContentSwap(ImportSetup const& setup, fs::path mods_dir, std::string file_name)
        : m_setup(setup)
        , m_mods_dir(std::move(mods_dir))
        , m_file_name(std::move(file_name))
        , m_mod_path(m_mods_dir / m_file_name)
    {
    }

    // The new content from the source, ready at a hidden path beside the mod.
    Result<fs::path> prepare(fs::path const& source, bool mod_is_folder)
    {
        fs::path staged = side_path(m_mods_dir, m_file_name, "update");
        // The lambda gathers every way the preparation can fail, so a partly made tree is removed
        // in one place.
        auto made = [&]() -> Result<void> {
            std::error_code error;
            bool const source_is_file = fs::is_regular_file(source, error);
            // Only a regular file can count as an archive: a folder named pack.zip is copied like
            // any other. Lower case makes MOD.ZIP and mod.zip the same.
            auto extension = ascii_lower(file_extension_text(path_to_string(source.filename())));
            if (source_is_file && archive::is_archive_extension(extension))
                return from_archive(source, extension, mod_is_folder, staged);
            return copy_import_source(files(), source, staged);
        }();
        if (!made) {
            remove_if_there(files(), staged);
            return std::unexpected(made.error());
        }
        return staged;
    }

    // One exchange of the two names, so that the mod's name never stands
    // empty; the old content then goes with the work name. Where the file
    // system cannot exchange, the old content goes aside first and comes
    // back when the new one cannot take its name.
    Result<void> swap_in(fs::path const& staged)
    {
        auto exchanged = files().rename_exchange(staged, m_mod_path);
        if (exchanged) {
            // After the exchange the staged path names the old content, so this removes the old
            // version and not the new one.
            remove_if_there(files(), staged);
            return {};
        }
        // These two errors are how a system says that it cannot exchange names. Any other error is
        // final, and the mod still has its old content.
        if (exchanged.error() != std::errc::invalid_argument && exchanged.error() != std::errc::function_not_supported) {
            remove_if_there(files(), staged);
            return fail_text(os_error_text(exchanged.error()));
        }
        fs::path old = side_path(m_mods_dir, m_file_name, "old");
        // From here until the next rename succeeds, the mod's name is empty. Neither rename
        // replaces anything, so an entry that appears under the name meanwhile is not overwritten.
        if (auto aside = files().rename_no_replace(m_mod_path, old); !aside) {
            remove_if_there(files(), staged);
            return fail_text(os_error_text(aside.error()));
        }
        if (auto placed = files().rename_no_replace(staged, m_mod_path); !placed) {
            // If the way back fails too, the old content is deliberately not removed: it stays at
            // the hidden path, which the log names.
            if (auto back = files().rename_no_replace(old, m_mod_path); !back)
                logger()->error("update_mod_info: old content could not be put back: kept_at={}, error={}",
                    log::outside(old), log::outside(os_error_text(back.error())));
            remove_if_there(files(), staged);
            return fail_text(os_error_text(placed.error()));
        }
        // The old content goes only now that the new one holds the name.
        remove_if_there(files(), old);
        return {};
    }

private:
    FileLayer& files() const { return *m_setup.context.files; }

    // Both callers differ only in the folder below the storage root that they work in; file layer,
    // limits and worker program are the same.
    Result<archive::ExtractSetup> extract_setup(std::string_view work_folder) const
    {
        archive::ExtractSetup extract;
        extract.machine = m_setup.context.machine;
        extract.machine.files = m_setup.context.files;
        extract.limits = m_setup.limits;
        extract.work_root = TRY(storage::resolve_storage_root(m_setup.context)) / work_folder;
        extract.worker = TRY(archive::worker_program(m_setup.context.machine));
        return extract;
    }

    Result<void> from_archive(
        fs::path const& source, std::string const& format, bool mod_is_folder, fs::path const& staged)
    {
        auto updates = TRY(extract_setup("temp-mod-updates"));
        fs::path work = TRY(archive::make_work_folder(updates, mod_is_folder ? "rar-convert" : "rar-extract"));
        auto done = [&]() -> Result<void> {
            TRY(archive::extract_archive(source, work, format, TRY(extract_setup("temp-archive-imports"))));
            // For a folder mod the whole work folder becomes the new content. It lies below the
            // storage root, possibly on another volume, hence the move with a copy as fallback.
            if (mod_is_folder)
                return move_or_copy(files(), work, staged);
            auto found = TRY(regular_files_below(work));
            // A mod that is one file needs exactly one regular file in the archive, at any depth;
            // none or two are refused. The file takes over the mod's existing name, so sub/new.pak
            // updates old.pak as old.pak.
            if (found.size() != 1)
                return fail_text(std::string(kOneFileOnly));
            TRY(copy_file_new(files(), found.front(), staged));
            return {};
        }();
        // Runs after success and failure alike. When the work folder was renamed away there is
        // nothing left to remove; after a copy it is still there.
        remove_if_there(files(), work);
        return done;
    }

    ImportSetup const& m_setup;
    fs::path m_mods_dir;
    std::string m_file_name;
    // Declared after the two members it is built from, because members are initialised in order of
    // declaration and the constructor's parameters have been moved from by then.
    fs::path m_mod_path;
};

bool lies_in(fs::path const& path, std::optional<std::string> const& folder)
{
    // A folder that is not set contains nothing.
    if (!folder || is_blank(*folder))
        return false;
    fs::path const root = fs::path(trim_text(*folder)).lexically_normal();
    auto relative = path.lexically_normal().lexically_relative(root);
    // With the root /games/a, the path /games/a/mods gives "mods" and lies inside, the root itself
    // gives "." and also counts, and /games/ab gives "../ab" and does not. An empty result means
    // that the two cannot be related, such as a relative path against an absolute one.
    return !relative.empty() && *relative.begin() != "..";
}

// An absolute install target is a path of this system inside the game's
// install folder or its saves folder; anywhere else the files would land
// outside the game, so it is refused before anything changes.
Result<void> check_install_target(model::GameView const& game, model::UpdateModInfoInput const& input)
{
    // The check reads the text in the form that is stored later, so both work on the same path.
    auto stored = stored_install_target_dir(input.install_target_dir, input.install_path_type);
    if (!stored || games::normalize_path_type(input.install_path_type.value_or("")) != "absolute")
        return {};
    TRY(refuse_foreign_path(*stored, kNativeFlavour));
    if (!is_absolute_path_text(*stored, kNativeFlavour))
        return {};
    if (!lies_in(fs::path(*stored), game.install_dir) && !lies_in(fs::path(*stored), game.saves_dir))
        return fail("安装目标必须位于游戏目录或存档目录里：{}", *stored);
    return {};
}

// The input stands for the full set of texts: a field it leaves out is cleared in the record and
// does not keep its old value.
void apply_texts(model::SidecarModMetadata& record, model::UpdateModInfoInput const& input)
{
    record.name = trimmed_field(input.name);
    record.version = trimmed_field(input.version);
    record.type = trimmed_field(input.mod_type);
    record.source = trimmed_field(input.source);
    record.description = trimmed_field(input.description);
    record.image = trimmed_field(input.image);
    record.install_target_dir = stored_install_target_dir(input.install_target_dir, input.install_path_type);
    // The path type is the exception: when the input has none, the record's own is kept and
    // normalized.
    record.install_path_type
        = games::normalize_path_type(input.install_path_type ? *input.install_path_type : record.install_path_type);
    record.quick_app_path = trimmed_field(input.quick_app_path);
}

}

std::optional<std::string> stored_install_target_dir(
    std::optional<std::string> const& dir, std::optional<std::string> const& path_type)
{
    if (!dir)
        return std::nullopt;
    std::string stored;
    if (games::normalize_path_type(path_type.value_or("")) == "absolute") {
        stored = trim_text(*dir);
        // Only a Windows text (a drive letter, or a "\" in it) takes "\"; a
        // path of this system keeps its "/".
        if (is_windows_path_text(stored) || stored.find('\\') != std::string::npos) {
            // So " C:/Games/Mods " is stored as C:\Games\Mods, while /srv/game/mods stays as it
            // is.
            for (char& c : stored) {
                if (c == '/')
                    c = '\\';
            }
        }
    } else {
        stored = normalize_rel_path(*dir);
    }
    // A text of nothing but spaces is stored as no override, not as an empty path.
    if (stored.empty())
        return std::nullopt;
    return stored;
}

Result<model::GameView> update_mod_info(
    ImportSetup const& setup, model::UpdateModInfoInput const& input, ModEntryLister const& lister)
{
    auto const& context = setup.context;
    auto& files = *context.files;
    auto game = TRY(games::load_game_view_basic(context, input.game_id));
    if (!game.mods_dir || is_blank(*game.mods_dir))
        return fail_text(std::string(kNoModsDir));
    fs::path mods_dir(*game.mods_dir);
    // A name with more than one part, such as ../other, would lead out of the mods folder. It gets
    // the same answer as a mod that does not exist.
    if (!is_one_path_component(input.file_name))
        return fail_text(std::string(kNoMod));
    fs::path mod_path = mods_dir / input.file_name;
    auto own = files.lstat(mod_path);
    if (!own)
        return fail_text(std::string(kNoMod));
    auto sidecar = TRY(storage::sidecar_path_for(mods_dir, input.file_name));
    auto record = TRY(storage::read_sidecar_at_path(sidecar, input.game_id));
    // Kept apart from the record, which is read again and marked as disabled before the question
    // of deploying again comes up.
    bool const was_enabled = record.enabled.value_or(false);
    // Comes before the uninstall, so a refused target leaves the mod deployed and unchanged.
    TRY(check_install_target(game, input));

    if (was_enabled) {
        TRY(deploy::uninstall_mod_files(context, game, mods_dir, input.file_name));
        // What the uninstall left (deferred claims, their backups) is the
        // record from here on: the one read before would bring them back.
        record = TRY(storage::read_sidecar_at_path(sidecar, input.game_id));
    }

    // Without an update path only the texts and the install target are edited, and the content
    // stays.
    if (auto source_text = trimmed_field(input.update_archive_path)) {
        fs::path source = path_buf_from(*source_text);
        std::error_code error;
        (void)fs::status(source, error);
        if (error)
            return fail_text(std::string(kNoSource));
        // The mod as it is now decides how an archive is used: a folder takes the whole tree, a
        // file takes a single file.
        bool const mod_is_folder = own->type == FileType::Directory;
        ContentSwap swap(setup, mods_dir, input.file_name);
        auto staged = TRY(swap.prepare(source, mod_is_folder));
        TRY(swap.swap_in(staged));
        logger()->info("update_mod_info: content replaced: game_id={}, file_name={}, source={}",
            log::outside(input.game_id), log::outside(input.file_name), log::outside(*source_text));
    }

    apply_texts(record, input);
    // installedFiles keeps only what names placed or deferred game files; the
    // mod's own file list there would read as deployment state to every
    // later enable and delete.
    record.enabled = false;
    // Must follow the swap, so that the figures describe the new content.
    TRY(refresh_mod_file_stats(mod_path, record));
    TRY(storage::validate_sidecar_path(sidecar, record));

    // Comes last because it deploys the new content. A mod that was disabled before the edit stays
    // disabled.
    if (was_enabled)
        TRY(deploy::enable_mod_deployment(context, game, mods_dir, input.file_name));
    return load_game_view(context, input.game_id, lister);
}

}
