/*
 * Turns a background setting into a value to store, a path to show or a file to serve.
 * import_background_media passes remote and relative values on, shortens paths under the storage
 * root, and sends an existing outside file through fit_media_source and import_local_file, which
 * copies it into the managed folder under a name made from its SHA-256 hash.
 * normalize_media_source gives the root-relative form and normalize_media_path leads back to an
 * absolute one. resolve_background_media_path judges place and content anew, since a stored value
 * proves neither. No state is held in memory; the managed folder is what lasts between calls.
 */
#include "storage/background_media.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/crypto/digest.h"
#include "base/crypto/random.h"
#include "base/file_tree.h"
#include "base/media_kind.h"
#include "base/text/ascii.h"
#include "base/text/address.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "storage/storage_log.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kVerbatimUncPrefix = "\\\\?\\UNC\\";

// The trimmed value without a leading verbatim prefix (a UNC one stays whole).
std::string strip_verbatim(std::string_view value)
{
    auto trimmed = trim_text(value);
    // The longer prefix is tested first because it also starts with the shorter one; cutting four
    // characters from "\\?\UNC\srv\pics" would leave "UNC\srv\pics", which no longer names the
    // share.
    if (trimmed.starts_with(kVerbatimUncPrefix))
        return trimmed;
    if (trimmed.starts_with(kVerbatimPrefix))
        return trimmed.substr(kVerbatimPrefix.size());
    return trimmed;
}

// The part of `path` below `root`, compared component by component.
std::optional<fs::path> relative_under(fs::path const& root, fs::path const& path)
{
    auto r = root.lexically_normal();
    auto p = path.lexically_normal();
    auto ri = r.begin();
    auto pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi) {
        if (ri->empty())
            continue;
        if (pi == p.end() || *ri != *pi)
            return std::nullopt;
    }
    fs::path rest;
    for (; pi != p.end(); ++pi)
        if (!pi->empty())
            rest /= *pi;
    return rest;
}

bool is_background_kind(MediaKind kind)
{
    // Icons belong to the picture class yet are refused, so the class alone is not enough.
    return (media_class(kind) == MediaClass::Picture && kind != MediaKind::Ico) || media_class(kind) == MediaClass::Video;
}

// The source's own extension when it names the file's real kind (Sky.JPG
// stays "JPG"), else the kind's usual one: the page tells a video from a
// picture by the copy's name.
std::string extension_for(fs::path const& source, MediaKind kind)
{
    auto ext = source.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    if (is_valid_utf8(ext) && extension_names_kind(ext, kind))
        return ext;
    return std::string(media_extension(kind));
}

bool is_stale_name(std::string_view name)
{
    auto lower = ascii_lower(name);
    // The first prefix also matches "background-incoming-" files, so a part left by an interrupted
    // import goes with the next clean-up.
    return lower.starts_with("background-") || lower.starts_with("background.");
}

bool inside(fs::path const& path, fs::path const& folder)
{
    // Whole components are compared, so "/a/keys2/x" is not inside "/a/keys"; the folder itself
    // counts as inside, and a path shorter than the folder does not.
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The real file behind the user's choice and its kind, or the refusal.
Result<std::pair<fs::path, MediaKind>> fit_media_source(MediaImport const& how, fs::path const& source)
{
    std::error_code ec;
    // Links are resolved first, so the folder test below looks at where the choice leads and not
    // at how it is spelled. A missing file ends here with the system's error text.
    auto real = fs::canonical(source, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    for (auto const& folder : how.closed_folders) {
        // weakly_canonical also takes a folder that does not exist yet; when it fails, the file is
        // refused because its place cannot be judged.
        auto closed = fs::weakly_canonical(folder, ec);
        if (ec || inside(real, closed))
            return fail_text(unfit_background_media_text(path_to_string(source)));
    }
    auto head = read_media_head(*how.files, real);
    auto kind = head ? media_kind(*head) : std::nullopt;
    if (!kind || !is_background_kind(*kind))
        return fail_text(unfit_background_media_text(path_to_string(source)));
    return std::pair {real, *kind};
}

// Removes the part made so far when the copy does not finish.
class IncomingFile {
public:
    IncomingFile(FileLayer& files, fs::path path)
        : m_files(files)
        , m_path(std::move(path))
    {
    }
    ~IncomingFile()
    {
        // Set by keep() once the rename has moved the file away; an earlier return leaves it
        // false, so the part is deleted.
        if (m_kept)
            return;
        m_handle = FileHandle();
        (void)m_files.unlink(m_path);
    }
    IncomingFile(IncomingFile const&) = delete;
    IncomingFile& operator=(IncomingFile const&) = delete;

    FileResult<void> open()
    {
        auto opened = open_file(m_files, m_path, OpenFor::NewFile, 0644);
        if (!opened)
            return std::unexpected(opened.error());
        m_handle = std::move(*opened);
        return {};
    }
    int fd() const { return m_handle.get(); }
    FileResult<void> close() { return m_handle.close(); }
    fs::path const& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    FileLayer& m_files;
    fs::path m_path;
    FileHandle m_handle;
    bool m_kept = false;
};

// One pass over the source: its bytes are judged, hashed and written to a new
// file beside the target, so the copy holds exactly the bytes that were judged
// and named, and the picture in use is replaced only by a complete copy.
Result<std::string> import_local_file(MediaImport const& how, fs::path const& root, fs::path const& source, MediaKind kind)
{
    auto& files = *how.files;
    auto folder = root / kBackgroundMediaDir;
    TRY(make_dirs(files, folder));
    auto token = crypto::random_hex_token(8);
    if (!token)
        return fail_text("the system's random source failed");
    // The part lies in the target's own folder, as a rename replaces atomically only within one
    // file system, and the random token keeps two imports from writing to one file.
    IncomingFile incoming(files, folder / ("background-incoming-" + *token + ".tmp"));
    auto copy_failed = [&](std::error_code const& error) {
        return fail("复制背景媒体失败：{} -> {}（{}）", path_to_string(source), path_to_string(incoming.path()),
            os_error_text(error));
    };
    auto from = open_file(files, source, OpenFor::Reading);
    if (!from)
        return fail_text(os_error_text(from.error()));
    // Asked of the open descriptor, not the path, so the type and the identity used below belong
    // to the file that is read.
    auto from_info = files.fstat(from->get());
    if (!from_info)
        return fail_text(os_error_text(from_info.error()));
    if (from_info->type != FileType::Regular)
        return fail_text(unfit_background_media_text(path_to_string(source)));
    if (auto opened = incoming.open(); !opened)
        return copy_failed(opened.error());
    crypto::Sha256Stream digest;
    std::string block(65536, '\0');
    // Stays true for a source without bytes, which is refused after the loop; otherwise it limits
    // the kind check to the first block, where the head lies.
    bool first = true;
    for (;;) {
        auto got = files.read(from->get(), block);
        if (!got)
            return fail_text(os_error_text(got.error()));
        if (*got == 0)
            break;
        std::string_view bytes(block.data(), *got);
        // The file may have changed since it was looked at.
        if (first && media_kind(bytes.substr(0, kMediaHeadBytes)) != kind)
            return fail_text(unfit_background_media_text(path_to_string(source)));
        first = false;
        digest.update(bytes);
        if (auto written = files.write(incoming.fd(), bytes); !written)
            return copy_failed(written.error());
    }
    if (first)
        return fail_text(unfit_background_media_text(path_to_string(source)));
    // Synced before the rename so that a crash does not leave the final name on data that never
    // reached the disk.
    if (auto synced = files.fsync(incoming.fd()); !synced)
        return copy_failed(synced.error());
    if (auto closed = incoming.close(); !closed)
        return copy_failed(closed.error());

    // Sixteen hex digits are the first 64 bits of the hash. The same bytes with the same extension
    // give the same target, so importing a picture again replaces the file with an equal one
    // instead of adding another.
    auto hash = digest.finish_hex().substr(0, 16);
    auto ext = extension_for(source, kind);
    auto target = folder / ("background-" + hash + "." + ext);
    auto existing = files.stat(target);
    // True when the source already is the managed copy, for instance reached through a link. The
    // rename is then skipped, and the destructor removes the part because keep() was not called.
    bool same_file = existing && existing->device == from_info->device && existing->inode == from_info->inode;
    if (!same_file) {
        logger()->info("[background-media] copy source={} target={} ext={} hash={}", log::outside(source),
            log::outside(target), log::outside(ext), hash);
        if (auto renamed = files.rename(incoming.path(), target); !renamed)
            return fail("复制背景媒体失败：{} -> {}（{}）", path_to_string(source), path_to_string(target),
                os_error_text(renamed.error()));
        incoming.keep();
    }
    // Clean-up waits until the target is in place, so a failure above leaves the previous
    // background untouched.
    auto names = files.read_dir(folder);
    if (!names)
        return fail_text(os_error_text(names.error()));
    for (auto const& name : *names) {
        auto entry = folder / name;
        // With same_file the part still exists here and has a stale name; it is left to the
        // destructor.
        if (entry == target || entry == incoming.path() || !is_stale_name(name))
            continue;
        // lstat does not follow links, so links and folders with a matching name stay.
        auto info = files.lstat(entry);
        if (!info || info->type != FileType::Regular)
            continue;
        logger()->info("[background-media] remove stale {}", log::outside(entry));
        (void)files.unlink(entry);
    }
    return normalize_media_source(path_to_string(root), path_to_string(target));
}

}

std::string unfit_background_media_text(std::string_view path)
{
    return fmt::format("不能用作背景：{}。背景只能是图片或视频文件（PNG、JPEG、GIF、WebP、BMP、MP4、WebM、OGG），"
                       "且不能取自程序的设置或密钥目录。",
        path);
}

bool is_remote_media_source(std::string_view value)
{
    auto trimmed = trim_text(value);
    return address_kind(trimmed) == AddressKind::Web || starts_with_ascii_nocase(trimmed, "data:image/")
        || starts_with_ascii_nocase(trimmed, "data:video/");
}

std::string to_forward_slashes(std::string_view value)
{
    auto out = trim_text(value);
    for (auto& c : out)
        if (c == '\\')
            c = '/';
    // Runs after the slashes are turned, so ".\.\bg.png" also becomes "bg.png".
    while (out.starts_with("./"))
        out.erase(0, 2);
    return out;
}

std::string normalize_media_source(std::string_view storage_root, std::string_view value)
{
    auto stripped = strip_verbatim(value);
    if (stripped.empty() || is_remote_media_source(stripped))
        return stripped;
    fs::path path(stripped);
    if (!path.is_absolute())
        return to_forward_slashes(stripped);
    fs::path root {std::string(storage_root)};
    // The textual comparison comes first and needs no disk access, so it also serves files that do
    // not exist; with root "/data", "/data/background-media/a.png" becomes
    // "background-media/a.png".
    if (auto rest = relative_under(root, path))
        return to_forward_slashes(rest->generic_string());
    // The absolute form of a stored value is canonical, so a root reached
    // through a symbolic link is compared by where it leads as well.
    std::error_code ec;
    auto real_root = fs::weakly_canonical(root, ec);
    if (!ec) {
        auto real_path = fs::weakly_canonical(path, ec);
        if (!ec)
            if (auto rest = relative_under(real_root, real_path))
                return to_forward_slashes(rest->generic_string());
    }
    // Outside the root by both comparisons: the value stays absolute, and import_background_media
    // then goes on to look for the file.
    return stripped;
}

std::string normalize_media_path(std::string_view storage_root, std::string_view value)
{
    auto stripped = strip_verbatim(value);
    if (stripped.empty() || is_remote_media_source(stripped) || fs::path(stripped).is_absolute())
        return stripped;
    auto joined = fs::path(std::string(storage_root)) / to_forward_slashes(stripped);
    std::error_code ec;
    auto canonical = fs::canonical(joined, ec);
    // canonical fails for a missing file, and the plain joined path is then the answer. Where the
    // result lies is not checked here.
    return path_to_string(ec ? joined : canonical);
}

Result<std::optional<std::string>> import_background_media(std::string_view storage_root,
    std::optional<std::string> const& value, MediaImport const& how)
{
    if (!value || trim_text(*value).empty())
        return std::optional<std::string> {};
    auto trimmed = trim_text(*value);
    if (is_remote_media_source(trimmed) || !fs::path(trimmed).is_absolute())
        return std::optional<std::string> {normalize_media_source(storage_root, trimmed)};
    auto normalized = normalize_media_source(storage_root, trimmed);
    if (normalized != trimmed)
        return std::optional<std::string> {normalized};
    fs::path source(trimmed);
    fs::path root {std::string(storage_root)};
    if (how.files->stat(source)) {
        auto fit = fit_media_source(how, source);
        if (!fit) {
            if (how.unfit == UnfitMedia::KeepValue)
                return std::optional<std::string> {trimmed};
            return std::unexpected(std::move(fit.error()));
        }
        return std::optional<std::string> {TRY(import_local_file(how, root, source, fit->second))};
    }
    // The original is gone, but a file of the same name may lie in the managed folder, as when the
    // value holds the path of a former root.
    if (source.has_filename()) {
        auto twin = root / kBackgroundMediaDir / source.filename();
        if (how.files->stat(twin))
            return std::optional<std::string> {normalize_media_source(storage_root, path_to_string(twin))};
    }
    return std::optional<std::string> {trimmed};
}

Result<fs::path> resolve_background_media_path(std::string_view storage_root, std::string_view value)
{
    std::error_code ec;
    // Both sides are made canonical, so a link inside the folder that leads out of it is refused.
    // A missing folder or file fails here already.
    auto folder = fs::canonical(fs::path(std::string(storage_root)) / kBackgroundMediaDir, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto file = fs::canonical(fs::path(normalize_media_path(storage_root, value)), ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto rest = relative_under(folder, file);
    if (!rest || rest->empty() || !fs::is_regular_file(file, ec))
        return fail_text("背景媒体不在受管理的数据目录中。");
    // A file placed there by hand, or copied by an older version, is served
    // only when its bytes are a picture or video.
    auto head = read_media_head(platform::posix_file_layer(), file);
    auto kind = head ? media_kind(*head) : std::nullopt;
    if (!kind || !is_background_kind(*kind))
        return fail_text(unfit_background_media_text(path_to_string(file)));
    return file;
}

}
