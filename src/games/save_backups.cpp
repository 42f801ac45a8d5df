/*
 * Packs a game's saves folder into a ZIP archive in the store's backups folder, prunes and deletes
 * such archives, and restores one over the live saves. The operations that touch the disk take the
 * store lock before they resolve a folder. New content is built under a temporary name and renamed
 * into place when complete: an archive as a ".tmp" file, a restore as a staging folder beside the
 * saves. A restore extracts the whole archive first, then backs up the current saves unless a
 * backup already matches them, and only then changes the saves. Leftovers of interrupted writes
 * and blocked deletes are known by their names, which the sweep looks for.
 */
#include "games/save_backups.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <atomic>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "archive/entry_paths.h"
#include "platform/process.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "games/game_files.h"
#include "games/game_view.h"
#include "games/saves_folder.h"
#include "storage/store_lock.h"
#include "archive/zip_entries.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// Written by pending_delete_name and searched for by the sweep, so files already set aside under
// one prefix are missed once it changes.
constexpr std::string_view kPendingDeletePrefix = ".pending-delete-";
// The end that write_backup_archive gives its unfinished file, ".tmp" after a name ending in
// ".zip"; the sweep finds it only while the two agree.
constexpr std::string_view kPartialSuffix = ".zip.tmp";
// The end-of-central-directory record of a ZIP archive with no entries.
constexpr std::string_view kEmptyZip {"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

auto logger()
{
    return log::get("korvel_lib::save_backups");
}

// Local time with zero-padded fields, so the stamp has a fixed width: five past seven and nine
// seconds ends it in "_070509".
std::string time_stamp(Clock const& clock)
{
    auto const local = local_civil_time(clock, clock.now());
    return fmt::format(
        "{:04}{:02}{:02}_{:02}{:02}{:02}", local.year, local.month, local.day, local.hour, local.minute, local.second);
}

// The folder to work on is `saves`, which a restore sets to the real folder behind a link;
// `saves_dir` stays the configured text, for the check of the stored folder.
struct SavesOfGame {
    std::string name;
    fs::path saves;
    std::optional<std::string> install_dir;
    std::optional<std::string> saves_dir;
};

Result<SavesOfGame> configured_saves(storage::StorageContext const& context, std::string_view game_id)
{
    auto view = TRY(games::load_game_view_basic(context, game_id));
    // Blank text counts as not configured. The trimming serves this test only; the path is used as
    // it was stored.
    if (!view.saves_dir || trim_text(*view.saves_dir).empty())
        return fail_text("当前游戏还没有配置存档目录。");
    return SavesOfGame {view.name, fs::path(*view.saves_dir), view.install_dir, view.saves_dir};
}

// Every item below the saves folder, each folder before its contents; links
// are not followed and count as files.
Result<void> add_saves_to_archive(zip_t* archive, fs::path const& saves)
{
    std::error_code ec;
    if (!fs::is_directory(saves, ec))
        return {};
    archive::ZipEntryOptions const options;
    fs::recursive_directory_iterator it(saves, fs::directory_options::none, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail_text(os_error_text(ec));
        auto const relative = it->path().lexically_relative(saves);
        std::error_code kind_ec;
        // is_directory follows links, so the second test is what sends a link to a folder down the
        // file branch.
        if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec))
            TRY(archive::zip_add_directory_entry(archive, relative, options));
        else
            TRY(archive::zip_add_file_entry(archive, it->path(), relative.generic_string(), options));
    }
    // A failed increment also turns the iterator into the end one and so leaves the loop before
    // the check inside it. Without this second look a half-read folder would pass as a complete
    // backup.
    if (ec)
        return fail_text(os_error_text(ec));
    return {};
}

// Owns an archive opened for reading. It is discarded and not closed, as there is nothing to write
// back, and it cannot be copied because two owners would free the same handle twice.
class ReadArchive {
public:
    explicit ReadArchive(zip_t* archive)
        : m_archive(archive)
    {
    }
    ~ReadArchive() { zip_discard(m_archive); }
    ReadArchive(ReadArchive const&) = delete;
    ReadArchive& operator=(ReadArchive const&) = delete;
    zip_t* get() const { return m_archive; }

private:
    zip_t* m_archive;
};

// Copies one entry into a new file. The caller has made the parent folder and removed an earlier
// file of that name; `shown` only names the entry in error texts.
Result<void> extract_entry(FileLayer& files, zip_t* archive, zip_uint64_t index, fs::path const& target,
    std::string const& shown)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return fail("读取存档备份条目失败：{}：{}", shown, archive::zip_error_to_string(archive));
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr)
        return fail("读取存档备份条目失败：{}：{}", shown, archive::zip_error_to_string(archive));
    // Opened after the entry itself, so an entry that cannot be opened leaves no empty file
    // behind.
    auto out = open_file(files, target, OpenFor::NewFile, 0666);
    if (!out) {
        zip_fclose(file);
        return fail_text(os_error_text(out.error()));
    }
    std::vector<char> buffer(1 << 16);
    zip_uint64_t total = 0;
    for (;;) {
        auto const n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            std::string text = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            return fail("读取存档备份条目失败：{}：{}", shown, text);
        }
        if (n == 0)
            break;
        if (auto written = files.write(out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
            zip_fclose(file);
            return fail_text(os_error_text(written.error()));
        }
        total += static_cast<zip_uint64_t>(n);
    }
    // The result is held back until the output is closed too, so both handles are released
    // whichever of them failed.
    int const closed = zip_fclose(file);
    // Closed explicitly because a write error may only show up at close, and a destructor could
    // not report it.
    if (auto done = out->close(); !done)
        return fail_text(os_error_text(done.error()));
    if (closed != 0)
        return fail("读取存档备份条目失败：{}：{}", shown, archive::zip_error_code_text(closed));
    // Where the archive states a size, the bytes read must add up to it: an entry stated as 100
    // bytes that yields 80 is refused as inconsistent.
    if ((stat.valid & ZIP_STAT_SIZE) && total != stat.size)
        return fail("读取存档备份条目失败：{}：{}", shown, archive::zip_error_code_text(ZIP_ER_INCONS));
    return {};
}

// Reads every entry, and so checks every CRC, into the staging folder.
Result<void> extract_archive(FileLayer& files, zip_t* archive, fs::path const& staging)
{
    auto const count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto const index = static_cast<zip_uint64_t>(i);
        // The raw bytes are asked for so that decode_archive_path, and not libzip, decides how the
        // name is decoded.
        char const* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (raw == nullptr)
            return fail("读取存档备份条目失败：{}", archive::zip_error_to_string(archive));
        auto const name = archive::decode_archive_path(raw);
        auto relative = archive::sanitize_archive_entry_path(name);
        // An entry whose name does not survive the cleaning is passed over and does not fail the
        // restore.
        if (!relative || relative->empty())
            continue;
        auto const target = staging / *relative;
        if (name.ends_with('/') || name.ends_with('\\')) {
            TRY(make_dirs(files, target));
            continue;
        }
        // An archive need not list a folder before its files, or list it at all, so the parents
        // are made for each file.
        TRY(make_dirs(files, target.parent_path()));
        // A later entry of the same name replaces an earlier one, as the old
        // writer's truncating open did.
        if (auto existing = files.lstat(target); existing && existing->type != FileType::Directory)
            if (auto removed = files.unlink(target); !removed)
                return fail_text(os_error_text(removed.error()));
        TRY(extract_entry(files, archive, index, target, name));
    }
    return {};
}

// The permission bits of a folder, set through a descriptor of it.
Result<void> set_folder_permissions(FileLayer& files, fs::path const& folder, std::uint32_t permissions)
{
    auto opened = open_file(files, folder, OpenFor::Folder);
    if (!opened)
        return fail_text(os_error_text(opened.error()));
    if (auto set = files.set_permissions(opened->get(), permissions); !set)
        return fail_text(os_error_text(set.error()));
    return {};
}

// A fresh folder beside `target`, on the same file system so that renames work.
Result<fs::path> make_sibling_dir(FileLayer& files, fs::path const& target, std::string_view tag)
{
    static std::atomic<unsigned> counter {0};
    // For the target "/s/save", the tag "old" and process 42, the first name tried is
    // "/s/.save.old-42-0". The process id keeps two running programs apart, the counter two calls
    // within one.
    std::string base(1, '.');
    base.append(path_to_string(target.filename())).append(1, '.').append(tag).append(1, '-');
    base.append(std::to_string(platform::current_process_id()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = target.parent_path() / (base + "-" + std::to_string(counter.fetch_add(1)));
        // mkdir tests and claims the name in one step. Only a name already taken leads to another
        // try; other errors are returned at once.
        auto made = files.mkdir(candidate, 0777);
        if (made)
            return candidate;
        if (made.error() != std::errc::file_exists)
            return fail_text(os_error_text(made.error()));
    }
    return fail_text(os_error_text(std::make_error_code(std::errc::file_exists)));
}

// Yields a free name and no folder: the folder is made to prove the name unused, then removed so
// that a rename to it finds nothing in the way.
Result<fs::path> sibling_name(FileLayer& files, fs::path const& target, std::string_view tag)
{
    auto dir = TRY(make_sibling_dir(files, target, tag));
    (void)files.rmdir(dir);
    return dir;
}

// The empty error code means success, so `if (rename_path(...))` at the callers is the branch for
// a failure.
std::error_code rename_path(storage::StorageContext const& context, fs::path const& from, fs::path const& to)
{
    auto renamed = context.files->rename(from, to);
    return renamed ? std::error_code() : renamed.error();
}

// Moves the staged files into the saves folder, replacing files of the same name.
Result<void> merge_into(storage::StorageContext const& context, fs::path const& staging, fs::path const& saves)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(staging, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    // Files are collected first and moved after the walk, since moving them out would change the
    // tree being walked. It also means that every target folder exists before the first file
    // moves.
    std::vector<fs::path> files;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail_text(os_error_text(ec));
        auto const target = saves / it->path().lexically_relative(staging);
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) {
            TRY(make_dirs(*context.files, target));
        } else {
            files.push_back(it->path());
        }
    }
    for (auto const& file : files) {
        // Files in the saves folder that the staging folder lacks are left as they are.
        if (auto moved = rename_path(context, file, saves / file.lexically_relative(staging)))
            return fail_text(os_error_text(moved));
    }
    return {};
}

// For a saves folder that cannot move (a mount point): the checked copy is
// first copied inside it, onto its own file system, so that nothing of the old
// saves is removed before the new files are there to take their place.
Result<void> replace_saves_in_place(storage::StorageContext const& context, fs::path const& staging, fs::path const& saves)
{
    auto& files = *context.files;
    // "restore" is never created: make_sibling_dir uses only the parent and the last name of its
    // target, so the copy lands inside the saves folder as ".restore.copy-" with the process id
    // and counter.
    auto const inner = TRY(make_sibling_dir(files, saves / "restore", "copy"));
    auto const drop_inner = [&] { (void)remove_tree(files, inner); };
    // The checked folder's files and folders; its links and special files are left out.
    TreeCopyPolicy const policy {
        .folders = TreeCopyPolicy::Folders::MayExist,
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
    };
    if (auto copied = copy_folder_tree(files, staging, inner, policy); !copied) {
        drop_inner();
        return copied;
    }
    std::error_code ec;
    std::vector<fs::path> old_entries;
    for (fs::directory_iterator it(saves, ec), end; !ec && it != end; it.increment(ec)) {
        // The copy lies among the old entries and has to be left out, or the loop below would
        // remove it along with them.
        if (it->path() != inner)
            old_entries.push_back(it->path());
    }
    // The list must be complete before the first removal; up to this point none of the old saves
    // has been touched.
    if (ec) {
        drop_inner();
        return fail_text(os_error_text(ec));
    }
    for (auto const& entry : old_entries) {
        if (auto removed = remove_tree(files, entry); !removed) {
            drop_inner();
            return removed;
        }
    }
    auto merged = merge_into(context, inner, saves);
    // The files have been moved out by now when the merge succeeded, so this clears away the
    // folders left over.
    drop_inner();
    return merged;
}

// Swaps the checked copy in for the old saves folder; the old one is removed
// only once the new one stands in its place.
Result<void> replace_saves(storage::StorageContext const& context, fs::path const& staging, fs::path const& saves)
{
    auto const old = TRY(sibling_name(*context.files, saves, "old"));
    std::error_code ec;
    // Read while the path still names the old folder; after the renames it would describe the
    // staging folder.
    auto const before = context.files->stat(saves);
    // If the folder cannot be renamed nothing has moved yet, so the in-place way starts from
    // intact saves.
    if (rename_path(context, saves, old))
        return replace_saves_in_place(context, staging, saves);
    // The error is stored before the old folder is moved back, so the message tells why the swap
    // failed and not how the move back went.
    if ((ec = rename_path(context, staging, saves))) {
        rename_path(context, old, saves);
        return fail_text(os_error_text(ec));
    }
    // The new folder keeps the old one's permissions; a failure there loses no save.
    if (before)
        if (auto kept = set_folder_permissions(*context.files, saves, before->permissions); !kept)
            logger()->warn("restore: permissions of {} not kept: {}", log::outside(saves), kept.error());
    // The restored saves are already in place, so a leftover old folder is only logged and does
    // not fail the restore.
    if (auto removed = remove_tree(*context.files, old); !removed)
        logger()->warn("restore: old saves left at {}: {}", log::outside(old), removed.error());
    return {};
}

// Cuts UTF-8 text without splitting a character: bytes of the form 10xxxxxx are taken along with
// the lead byte before them. The first three code points of "存档ab" are 3 + 3 + 1 = 7 bytes.
std::string first_code_points(std::string const& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

Result<fs::path> backups_root(storage::StorageContext const& context)
{
    return TRY(storage::resolve_storage_root(context)) / "backups";
}

// The target must be a file directly inside <storage root>/backups/<game id>.
bool inside_game_backups(fs::path const& target, fs::path const& root)
{
    std::error_code ec;
    // The entry itself is judged, not what a link points to, so a link to a folder is not taken
    // for a folder.
    auto const status = fs::symlink_status(target, ec);
    if (ec || fs::is_directory(status) || !target.has_filename())
        return false;
    // Links and ".." in the folder part are resolved before the comparison. The last name is left
    // out of that, because a link there is to be treated as the entry itself.
    auto const folder = fs::weakly_canonical(fs::absolute(target, ec).parent_path(), ec);
    if (ec)
        return false;
    auto const canonical_root = fs::weakly_canonical(root, ec);
    if (ec)
        return false;
    // Exactly one level lies between root and file: with the root "/s/backups",
    // "/s/backups/g1/a.zip" passes, while "/s/backups/a.zip" and "/s/backups/g1/x/a.zip" do not.
    return folder.parent_path() == canonical_root && folder.has_filename();
}

// Writes the saves folder's archive as "<final>.tmp" and renames it into place.
Result<void> write_backup_archive(FileLayer& files, fs::path const& saves, fs::path const& final_path)
{
    auto const partial = fs::path(final_path.string() + ".tmp");

    int code = 0;
    // Truncating starts a partial file left by an earlier attempt over, so its entries do not get
    // into the new archive.
    zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr)
        return fail_text(archive::zip_error_code_text(code));
    // For failures while the archive is still open: discarding frees it without writing. Error
    // texts taken from the archive are made before the call, as the handle is gone afterwards.
    auto const abandon = [&](std::string text) -> Result<void> {
        zip_discard(archive);
        (void)files.unlink(partial);
        return fail_text(std::move(text));
    };
    auto const added = add_saves_to_archive(archive, saves);
    if (!added)
        return abandon(added.error());
    // A failed zip_close leaves the archive open, so its error can still be read and abandon still
    // has to discard it.
    if (zip_close(archive) != 0)
        return abandon(archive::zip_error_to_string(archive));
    if (!files.lstat(partial)) {
        // libzip writes no file for an archive without entries; an empty
        // saves folder still gets its (empty) archive.
        auto empty = open_file(files, partial, OpenFor::NewFile);
        // Opening, writing and closing share one result, so a failure in whichever step ends in
        // the same cleanup below.
        FileResult<void> written = empty ? files.write(empty->get(), kEmptyZip) : std::unexpected(empty.error());
        if (written)
            written = empty->close();
        if (!written) {
            (void)files.unlink(partial);
            return fail_text(os_error_text(written.error()));
        }
    }
    // The final name appears only with a finished archive behind it; until then the file carries
    // the suffix that the sweep removes.
    if (auto renamed = files.rename(partial, final_path); !renamed) {
        (void)files.unlink(partial);
        return fail_text(os_error_text(renamed.error()));
    }
    return {};
}

// What a backup holds, entry by entry: each folder as "<path>/", each file
// by its size and CRC-32, as the archive's central directory lists them.
using SavesPrint = std::map<std::string, std::pair<std::uint64_t, std::uint32_t>>;

// Describes the live folder in the same terms as print_of_archive, so that two maps can be
// compared with ==. Names are relative with "/" between the parts, and timestamps play no role.
Result<SavesPrint> print_of_saves(fs::path const& saves)
{
    SavesPrint print;
    std::error_code ec;
    fs::recursive_directory_iterator it(saves, fs::directory_options::none, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    std::vector<char> buffer(1 << 16);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail_text(os_error_text(ec));
        auto const relative = it->path().lexically_relative(saves).generic_string();
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
            // The trailing slash matches the way an archive names its folders, so an empty folder
            // counts as content and a file of the same name differs from it.
            print[relative + "/"] = {0, 0};
            continue;
        }
        // Read as the archive reads it: a link stands for the file it names.
        std::ifstream in(it->path(), std::ios::binary);
        if (!in)
            return fail("读取存档文件失败：{}", it->path().string());
        uLong crc = crc32(0, nullptr, 0);
        std::uint64_t size = 0;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last read usually comes up short and fails the stream, yet its bytes count. A
            // file of 70000 bytes is taken as 65536 and then 4464; a read of zero bytes leaves the
            // checksum unchanged.
            auto const got = static_cast<std::size_t>(in.gcount());
            crc = crc32(crc, reinterpret_cast<Bytef const*>(buffer.data()), static_cast<uInt>(got));
            size += got;
        }
        // Reaching the end is the normal way out of the loop, so only a real read error is tested
        // for.
        if (in.bad())
            return fail("读取存档文件失败：{}", it->path().string());
        print[relative] = {size, static_cast<std::uint32_t>(crc)};
    }
    if (ec)
        return fail_text(os_error_text(ec));
    return print;
}

// None when the archive cannot be read: it then holds no copy of anything.
std::optional<SavesPrint> print_of_archive(fs::path const& path)
{
    int code = 0;
    zip_t* opened = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (opened == nullptr)
        return std::nullopt;
    // Wrapped right after opening, so the early return in the loop frees the archive too.
    ReadArchive archive(opened);
    SavesPrint print;
    auto const count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 || !stat.name)
            return std::nullopt;
        std::string name = archive::decode_archive_path(stat.name);
        if (name.ends_with('/'))
            print[name] = {0, 0};
        else
            print[name] = {stat.size, stat.crc};
    }
    return print;
}

constexpr std::string_view kBeforeRestoreTag = "恢复前自动备份";

// Keeps the saves a restore is about to replace: unless an existing backup
// holds exactly them, they are backed up first, the archive named with the tag.
Result<void> keep_saves_before_restore(storage::StorageContext const& context, std::string_view game_id,
    SavesOfGame const& game, Clock const& clock)
{
    auto const current = TRY(print_of_saves(game.saves));
    // An empty folder has nothing to lose, so no backup is made of it.
    if (current.empty())
        return {};
    for (auto const& backup : TRY(games::list_save_backups(context, game_id))) {
        // An equal map means the same names, sizes and checksums. An unreadable backup gives no
        // map and so never counts as a copy.
        if (print_of_archive(fs::path(backup.path)) == current)
            return {};
    }
    auto const folder = TRY(games::save_backups_dir(context, game_id));
    auto name = save_backup_file_name(game.name, clock);
    // The 4 is the length of ".zip", with which save_backup_file_name ends its names:
    // "G-存档-<stamp>.zip" becomes "G-存档-<stamp>-恢复前自动备份.zip".
    name.insert(name.size() - 4, fmt::format("-{}", kBeforeRestoreTag));
    auto const path = folder / name;
    // A failure here is returned to the restore, which then stops before it changes the saves.
    TRY(write_backup_archive(*context.files, game.saves, path));
    logger()->info("restore: current saves backed up first: game_id={}, backup={}", log::outside(game_id), log::outside(path));
    return {};
}
}

std::string save_backup_file_name(std::string_view game_name, Clock const& clock)
{
    // A game name that cannot serve as a file name is replaced by "存档", so the archive is still
    // written, as "存档-存档-<stamp>.zip".
    auto name = validate_file_name(game_name);
    return fmt::format("{}-存档-{}.zip", name ? *name : std::string("存档"), time_stamp(clock));
}

Result<model::MessageResult> create_save_backup_impl(
    storage::StorageContext const& context, std::string_view game_id, Clock const& clock)
{
    // Taken before the backups folder is resolved: a backup that waited for
    // a store move is written into the new root, never into the old one.
    auto store_use = TRY(storage::use_store(context));
    auto const game = TRY(configured_saves(context, game_id));
    auto const& saves = game.saves;
    std::error_code ec;
    if (!fs::exists(fs::status(saves, ec)))
        return fail_text("存档目录不存在。");
    auto const folder = TRY(games::save_backups_dir(context, game_id));
    auto const final_path = folder / save_backup_file_name(game.name, clock);
    TRY(write_backup_archive(*context.files, saves, final_path));
    return model::MessageResult {"存档备份已生成。", path_to_string(final_path)};
}

// Removes everything from index keep_latest on, and so depends on list_save_backups putting the
// newest first. With five backups and keep_latest 3, those at 3 and 4 go; with 0 all of them do.
Result<model::MessageResult> prune_save_backups_impl(
    storage::StorageContext const& context, std::string_view game_id, std::uint64_t keep_latest)
{
    auto store_use = TRY(storage::use_store(context));
    auto const backups = TRY(games::list_save_backups(context, game_id));
    // Past this test keep_latest is smaller than the number of backups, so the cast below cannot
    // lose bits.
    if (keep_latest >= backups.size())
        return model::MessageResult {"没有需要清理的旧备份。", std::nullopt};
    std::size_t removed = 0;
    for (auto i = static_cast<std::size_t>(keep_latest); i < backups.size(); ++i) {
        // The first failure ends the pruning; backups removed before it stay removed.
        TRY(remove_tree(*context.files, fs::path(backups[i].path)));
        ++removed;
    }
    return model::MessageResult {fmt::format("已清理 {} 个旧备份。", removed), std::nullopt};
}

Result<model::MessageResult> restore_save_backup_impl(storage::StorageContext const& context,
    std::string_view game_id, std::string_view backup_path, bool overwrite, Clock const& clock)
{
    auto store_use = TRY(storage::use_store(context));
    auto const game = TRY(configured_saves(context, game_id));
    auto const& saves = game.saves;
    // Comes before ensure_dir, so a configured folder that fails the check is not created.
    TRY(check_stored_saves_folder(context, game_id, game.install_dir, game.saves_dir));
    // The saves folder may be missing when a backup is restored. It is made now because
    // fs::canonical below needs a path that exists.
    TRY(platform::ensure_dir(saves));
    fs::path const backup {std::string(backup_path)};
    std::error_code ec;
    if (!fs::exists(fs::status(backup, ec)))
        return fail_text("目标备份文件不存在。");

    int code = 0;
    zip_t* opened = zip_open(backup.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (opened == nullptr)
        return fail("存档备份无法读取：{}", archive::zip_error_code_text(code));
    ReadArchive archive(opened);

    // Work on the real folder when the saves path is a link to it.
    auto const target = fs::canonical(saves, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    // Beside the real folder and not in the system's temporary folder, because the later steps
    // move files by renaming.
    auto const staging = TRY(make_sibling_dir(*context.files, target, "restore"));
    auto const drop_staging = [&] { (void)remove_tree(*context.files, staging); };
    // Each step runs only if the one before succeeded, so a damaged archive or a failed backup of
    // the current saves leaves them as they were.
    auto restored = extract_archive(*context.files, archive.get(), staging);
    if (restored)
        restored = keep_saves_before_restore(context, game_id, {game.name, target, game.install_dir, game.saves_dir}, clock);
    // Overwriting makes the folder match the backup, and files the backup lacks disappear; merging
    // keeps them and replaces only files of the same name.
    if (restored)
        restored = overwrite ? replace_saves(context, staging, target) : merge_into(context, staging, target);
    // Runs on success and failure alike. After a swap the staging name no longer exists, and the
    // result is ignored.
    drop_staging();
    if (!restored)
        return fail_text(restored.error());
    return model::MessageResult {"存档备份已恢复。", path_to_string(saves)};
}

BackupRemoval BackupRemoval::from(platform::Machine const& machine)
{
    // Pause and clock are handed in, so delete_save_backup can run without really sleeping or
    // reading the system time.
    return {[](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }, machine.clock};
}

std::string pending_delete_name(fs::path const& target, Clock::WallTime now)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto const name = target.filename();
    auto const stem = name.empty() ? std::string("backup") : name.stem().string();
    // "a.zip" set aside at second 1000 becomes ".pending-delete-1000-a.zip". The stem is cut to 20
    // code points to keep the longer name within bounds, and a time before the epoch counts as 0.
    return fmt::format("{}{}-{}{}", kPendingDeletePrefix, seconds < 0 ? 0 : seconds, first_code_points(stem, 20),
        name.extension().string());
}

Result<model::MessageResult> delete_save_backup(
    storage::StorageContext const& context, std::string_view backup_path, BackupRemoval const& removal)
{
    auto store_use = TRY(storage::use_store(context));
    std::string normalized(backup_path);
    // Backslashes are first taken as separators. The text as given is tried second, since on Linux
    // a backslash may be part of a file name.
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    std::error_code ec;
    fs::path target;
    if (fs::exists(fs::status(normalized, ec)))
        target = normalized;
    else if (fs::exists(fs::status(std::string(backup_path), ec)))
        target = std::string(backup_path);
    else
        return fail("目标备份文件不存在：normalized={}  raw={}", normalized, backup_path);
    auto const root = TRY(backups_root(context));
    // The path comes from the caller, so its place is checked before the first removal.
    if (!inside_game_backups(target, root))
        return fail("只能删除游戏存档备份目录中的备份文件：{}", normalized);

    auto& files = *context.files;
    auto first = remove_tree(files, target);
    if (first)
        return model::MessageResult {"存档备份已删除。", std::nullopt};
    // A short wait before the second try, for a file that is only briefly in use.
    removal.pause(std::chrono::milliseconds(120));
    auto second = remove_tree(files, target);
    if (second)
        return model::MessageResult {"存档备份已删除。", std::nullopt};
    if (!target.has_parent_path())
        return fail("无法解析父目录：{}", normalized);
    // The new name stays in the same folder, which keeps the rename on one file system and the
    // file where the sweep looks for it.
    auto const aside = target.parent_path() / pending_delete_name(target, removal.clock->now());
    if (auto renamed = files.rename(target, aside); !renamed)
        return fail("删除失败：两次 remove 都失败（1={}, 2={}），尝试重命名到待删除目录也失败：{}。路径：{}", first.error(),
            second.error(), os_error_text(renamed.error()), normalized);
    (void)files.unlink(aside);
    return model::MessageResult {"存档备份已移至临时目录（原文件被占用，下次启动会清理）。", std::nullopt};
}

// Clears leftovers as far as it can: a store that cannot be used or a folder that cannot be read
// ends or shortens the sweep without an error to the caller.
void sweep_pending_backup_deletes(storage::StorageContext const& context)
{
    auto store_use = storage::use_store(context);
    if (!store_use)
        return;
    auto root = backups_root(context);
    if (!root)
        return;
    std::error_code ec;
    fs::directory_iterator games(*root, ec);
    if (ec)
        return;
    std::size_t swept = 0;
    for (; games != fs::directory_iterator(); games.increment(ec)) {
        if (ec)
            break;
        std::error_code kind_ec;
        // Links are passed over, so the sweep does not wander out of the backups folder through
        // one.
        if (!games->is_directory(kind_ec) || games->is_symlink(kind_ec))
            continue;
        fs::directory_iterator it(games->path(), kind_ec);
        // Collected first and removed after the walk, so the folder does not change while it is
        // being listed.
        std::vector<fs::path> leftovers;
        for (; !kind_ec && it != fs::directory_iterator(); it.increment(kind_ec)) {
            auto const name = it->path().filename().string();
            std::error_code file_ec;
            if ((name.starts_with(kPendingDeletePrefix) || name.ends_with(kPartialSuffix)) && !it->is_directory(file_ec))
                leftovers.push_back(it->path());
        }
        for (auto const& path : leftovers) {
            if (context.files->unlink(path))
                ++swept;
        }
    }
    if (swept > 0)
        logger()->info("save_backups: swept {} leftover files", swept);
}

}
