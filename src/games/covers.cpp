/*
 * Turns a cover reference (data URL, web address or local path) into one picture file in the
 * game's own folder under "covers", and finds covers in install folders and the Steam cache.
 * persist_game_cover picks the route; data URLs and downloads meet in write_cover, local files go
 * through copy_game_cover_file, and both end in place_cover, which writes the new file before
 * removing the others. The picture's bytes are checked on each of these routes before anything is
 * written. Paths depend on the storage root, so a caller that needs root and path to agree holds a
 * store use around the whole sequence.
 */
#include "games/covers.h"

#include <array>
#include <functional>

#include <curl/curl.h>

#include "base/crypto/base64.h"
#include "base/text/address.h"
#include "base/atomic_file.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/games_log.h"
#include "games/path_lookup.h"
#include "games/pictures.h"
#include "games/steam_files.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "games/game_view.h"
#include "storage/storage_root.h"
#include "storage/store_lock.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// The order is the preference: find_game_cover returns the first name that exists, so moving an
// entry changes which picture wins.
constexpr std::array<std::string_view, 8> kInstallCoverNames {"library_600x900.jpg", "library_600x900.png",
    "header.jpg", "header.png", "cover.jpg", "cover.png", "poster.jpg", "poster.png"};
constexpr std::array<std::string_view, 4> kCacheCoverNames {"library_600x900.jpg", "library_600x900.png",
    "library_hero.jpg", "header.jpg"};

std::string const kSvgRefused = "封面不支持 SVG 图片。";
std::string const kNotAPicture = "封面文件不是图片，只支持 PNG、JPEG、GIF、WebP、BMP 和 ICO 图片。";

// The page reads cached covers back through the local-file address, so what
// is cached must be a picture by its bytes, not by its name: otherwise a page
// could have a key or settings file copied in as a "cover" and read it.
Result<void> check_cover_picture(std::string_view head)
{
    if (!picture_kind(head))
        return fail_text(kNotAPicture);
    return {};
}

Result<std::string> covers_folder_name(std::string_view game_id)
{
    // The id becomes one path component; anything that could leave the
    // covers folder is refused.
    return validate_file_name(game_id);
}

// Tries every cover name for one app id before going on to the next id. A hit looks like
// <library>/appcache/librarycache/<id>/library_600x900.jpg.
std::optional<std::string> find_in_steam_cache(fs::path const& install_dir)
{
    auto app = steam_app_for_install(install_dir);
    if (!app)
        return std::nullopt;
    // Any manifest naming the folder may have the picture; go on to the next
    // when this one's cache folder has none.
    fs::path steamapps = app->library / "steamapps";
    // A path with a trailing slash has an empty filename: "/games/Foo/" gives "/games/Foo" through
    // parent_path, and so "Foo" as the folder name to look up.
    fs::path folder = install_dir.has_filename() ? install_dir : install_dir.parent_path();
    for (auto const& id : apps_installed_as(steamapps, folder.filename().string())) {
        fs::path cache = app->library / "appcache" / "librarycache" / id;
        for (auto cover : kCacheCoverNames) {
            if (path_exists(cache / cover))
                return path_to_string(cache / cover);
        }
    }
    return std::nullopt;
}

std::string extension_from_address(std::string_view address)
{
    auto cut = address.substr(0, address.find('?'));
    cut = cut.substr(0, cut.find('#'));
    auto extension = ascii_lower(fs::path(std::string(cut)).extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    if (extension == "jpeg")
        return "jpg";
    for (auto known : {"png", "jpg", "gif", "bmp", "svg", "webp"}) {
        if (extension == known)
            return extension;
    }
    return "png";
}

// The new picture is complete in its place before the old one goes, so a
// failed write (a full disk, an unreadable source) keeps the cover the game had.
Result<std::string> place_cover(storage::StorageContext const& context, std::string_view game_id,
    std::string_view extension, std::function<Result<void>(fs::path const&)> const& write)
{
    auto folder = TRY(game_covers_dir(context, game_id));
    // One file name per extension: when a JPEG replaces a PNG, cover.jpg is written first and
    // cover.png goes in the loop below. With the same extension the write itself replaces the old
    // file.
    auto target = folder / ("cover." + std::string(extension));
    TRY(write(target));
    // What cannot be listed stays; the record names the new picture either way.
    auto entries = list_folder(folder).value_or(std::vector<fs::directory_entry> {});
    for (auto const& entry : entries) {
        if (entry.path() == target)
            continue;
        // A failed removal is only logged, because the new cover is already in place and its path
        // is still the right answer.
        if (auto removed = remove_tree(*context.files, entry.path()); !removed)
            logger()->warn("old cover left: game_id={}, path={}: {}", log::outside(game_id), log::outside(entry.path()),
                log::outside(removed.error()));
    }
    return path_to_string(target);
}

Result<std::string> write_cover(
    storage::StorageContext const& context, std::string_view game_id, std::string_view extension, std::string_view bytes)
{
    if (extension == "svg")
        return fail_text(kSvgRefused);
    TRY(check_cover_picture(bytes));
    return place_cover(
        context, game_id, extension, [&](fs::path const& target) { return write_file_atomic(*context.files, target, bytes); });
}

// For "data:image/jpeg;base64,..." the header is "data:image/jpeg;base64", the media type
// "image/jpeg" and the extension "jpg". An unknown type falls back to "png"; that decides only the
// file name, as write_cover still checks the bytes.
Result<std::string> cover_from_data_url(storage::StorageContext const& context, std::string_view game_id,
    std::string_view value)
{
    auto comma = value.find(',');
    if (comma == std::string_view::npos)
        return fail_text("无效的 data URL 封面");
    // Base64 makes four characters of every three bytes.
    if (value.size() - comma > kMaxCoverBytes / 3 * 4 + 4)
        return fail_text("封面图片太大（上限 20 MB）。");
    auto header = value.substr(0, comma);
    std::string media_type = "image/png";
    // The five characters skipped are "data:". The length test keeps substr from throwing on a
    // shorter header, which leaves the default type standing.
    if (comma >= 5) {
        auto type = header.substr(5);
        media_type = std::string(type.substr(0, type.find(';')));
    }
    auto extension = image_extension_for_mime(media_type).value_or("png");
    auto payload = value.substr(comma + 1);
    std::string bytes = header.find(";base64") != std::string_view::npos ? TRY(crypto::decode_base64(payload))
                                                                         : std::string(payload);
    return write_cover(context, game_id, extension, bytes);
}

struct Download {
    std::string body;
    std::optional<std::string> content_type;
    // Tells a transfer stopped by collect_body from other write errors, since curl reports both
    // with the same code.
    bool too_large = false;
};

// Write callback for curl; user points to the download and its byte limit. Returning fewer bytes
// than were offered makes curl abort. With a limit of 100 and 90 bytes held, a piece of 20 is
// refused whole, while a body of exactly 100 passes.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* download = static_cast<std::pair<Download*, std::size_t>*>(user);
    std::size_t bytes = size * count;
    if (download->first->body.size() + bytes > download->second) {
        download->first->too_large = true;
        return 0;
    }
    download->first->body.append(data, bytes);
    return bytes;
}

Result<Download> download_picture(std::string const& address, CoverDownloadLimits const& limits)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return fail_text("无法创建 HTTP 客户端。");
    Download download;
    // curl keeps plain pointers to sink and error_text, so both must stay alive until the transfer
    // has ended.
    std::pair<Download*, std::size_t> sink {&download, limits.max_bytes};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so a server cannot send the request on to
    // another protocol.
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for its timeouts, which is needed when transfers run outside a
    // single-threaded program.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // curl reads this number and the next as seconds, and count() passes them unconverted, so the
    // unit of these fields must not change without a conversion here.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
    // Stops a transfer whose declared size is over the limit; collect_body counts the bytes that
    // really arrive, which also covers answers without a declared length.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    auto code = curl_easy_perform(curl.get());
    if (download.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail_text("封面图片太大（上限 20 MB）。");
    // The buffer can stay empty on failure, hence the general text for the code as a second
    // choice.
    if (code != CURLE_OK)
        return fail_text(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // curl counts an HTTP error status as a successful transfer here, so without this test the
    // body of an error page would go on as the picture.
    if (status >= 400)
        return fail("HTTP status client error ({}) for url ({})", status, address);
    char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    // The text belongs to the curl handle and is copied before the handle is freed. A value with
    // control or non-ASCII characters is dropped, and the caller then goes by the address.
    if (type) {
        std::string_view text(type);
        bool visible = std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
        if (visible)
            download.content_type = std::string(text);
    }
    return download;
}

// The declared type wins over the address. A type with parameters, such as "image/jpeg;
// charset=x", matches no table entry, so the extension then comes from the address.
Result<std::string> cover_from_address(storage::StorageContext const& context, std::string_view game_id,
    std::string const& address, CoverDownloadLimits const& limits)
{
    auto download = TRY(download_picture(address, limits));
    std::optional<std::string> extension;
    if (download.content_type)
        extension = image_extension_for_mime(*download.content_type);
    if (!extension)
        extension = extension_from_address(address);
    return write_cover(context, game_id, *extension, download.body);
}

Result<std::string> cover_from_file(storage::StorageContext const& context, std::string_view game_id,
    std::string const& value)
{
    fs::path source(value);
    // A value that names no regular file is answered unchanged, with nothing copied.
    if (!is_regular_file_path(source))
        return value;
    auto folder = TRY(game_covers_dir(context, game_id));
    // A picture already in this game's folder is its cached cover; its path is returned without
    // another copy or check.
    if (storage::path_within(source, folder)) {
        logger()->info("keep existing cached cover: game_id={}, source={}", log::outside(game_id), log::outside(source));
        return path_to_string(source);
    }
    if (cover_extension_of(source) == "svg")
        return fail_text(kSvgRefused);
    TRY(check_cover_picture(TRY(read_picture_head(source))));
    return copy_game_cover_file(context, game_id, source);
}

}

// "Cover.PNG" gives "png". A missing extension, a bare trailing dot or invalid UTF-8 gives "png"
// too. Unlike extension_from_address, "jpeg" stays "jpeg" and unknown extensions are kept.
std::string cover_extension_of(fs::path const& picked)
{
    auto extension = picked.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    if (extension.empty() || !is_valid_utf8(extension))
        return "png";
    return ascii_lower(extension);
}

// Copies to a temp name and renames it over the target, so the target never holds a half-copied
// picture. The bytes are not checked here; cover_from_file does that before it calls.
Result<std::string> copy_game_cover_file(
    storage::StorageContext const& context, std::string_view game_id, fs::path const& source)
{
    return place_cover(context, game_id, cover_extension_of(source), [&](fs::path const& target) -> Result<void> {
        auto& files = *context.files;
        auto temp = temp_path_for(target);
        // A temp left by a run that stopped mid-copy is taken over.
        if (auto stale = files.unlink(temp); !stale && stale.error() != std::errc::no_such_file_or_directory)
            return fail_text(os_error_text(stale.error()));
        TRY(copy_file_new(files, source, temp));
        // On failure the temp is removed, and the rename's error is reported whatever comes of
        // that removal.
        if (auto renamed = files.rename(temp, target); !renamed) {
            (void)files.unlink(temp);
            return fail_text(os_error_text(renamed.error()));
        }
        return {};
    });
}

// Creates the folder when it is missing. The store use ends on return, so a caller that goes on to
// write there under the same root needs its own, as persist_game_cover has; the use is then taken
// a second time inside it.
Result<fs::path> game_covers_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto store_use = TRY(storage::use_store(context));
    auto root = TRY(storage::resolve_storage_root(context));
    fs::path folder = root / "covers" / TRY(covers_folder_name(game_id));
    TRY(make_dirs(*context.files, folder));
    return folder;
}

// Empties the folder and returns the path for the caller to write. Unlike place_cover, the old
// cover is gone before a new one exists.
Result<fs::path> reset_game_cover_file(
    storage::StorageContext const& context, std::string_view game_id, std::string_view extension)
{
    auto folder = TRY(game_covers_dir(context, game_id));
    TRY(platform::clear_dir_contents(folder));
    return folder / ("cover." + std::string(extension));
}

Result<void> remove_game_covers_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto store_use = TRY(storage::use_store(context));
    auto root = TRY(storage::resolve_storage_root(context));
    fs::path folder = root / "covers" / TRY(covers_folder_name(game_id));
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as present and is
    // removed. A folder that is not there is a success.
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found)
        return {};
    return platform::remove_path(folder);
}

// Searches in falling preference: the known names in any letter case, then the first .ico file in
// listing order, then the Steam cache. A folder that cannot be listed only skips the .ico step.
std::optional<std::string> find_game_cover(fs::path const& install_dir)
{
    if (!path_exists(install_dir))
        return std::nullopt;
    for (auto name : kInstallCoverNames) {
        if (auto found = lookup_case_insensitive(install_dir, {std::string(name)}); found && path_exists(*found))
            return path_to_string(*found);
    }
    if (auto entries = list_folder(install_dir)) {
        for (auto const& entry : *entries) {
            std::error_code error;
            if (entry.is_regular_file(error) && ascii_iequals(entry.path().extension().string(), ".ico"))
                return path_to_string(entry.path());
        }
    }
    return find_in_steam_cache(install_dir);
}

// Blank input means no cover and is not an error, while a folder that does not exist is one;
// find_game_cover alone would answer both with nothing.
Result<std::optional<std::string>> detect_game_cover(std::string const& install_dir)
{
    auto trimmed = trim_text(install_dir);
    if (trimmed.empty())
        return std::nullopt;
    if (!path_exists(fs::path(trimmed)))
        return fail_text("安装目录不存在。");
    return find_game_cover(fs::path(trimmed));
}

// Compares the whole trimmed, lowercased type, so callers must cut off parameters such as
// ";base64" first.
std::optional<std::string> image_extension_for_mime(std::string_view media_type)
{
    auto type = ascii_lower(trim_text(media_type));
    static constexpr std::pair<std::string_view, std::string_view> table[] = {{"image/png", "png"},
        {"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"}, {"image/bmp", "bmp"},
        {"image/svg+xml", "svg"}};
    for (auto const& [name, extension] : table) {
        if (type == name)
            return std::string(extension);
    }
    return std::nullopt;
}

// A data URL carries the whole picture as text, so it is not logged as it stands.
std::string cover_for_log(std::string_view reference)
{
    return log::is_data_url(reference) ? log::outside_text(reference) : std::string(reference);
}

// No input leaves the stored cover alone and answers nothing. Blank input, or a reference that
// drop_missing_local_cover_path drops, deletes the game's cover folder. Otherwise the answer is
// the reference to record for the game.
Result<std::optional<std::string>> persist_game_cover(storage::StorageContext const& context, std::string_view game_id,
    std::optional<std::string> const& input, CoverDownloadLimits const& limits)
{
    if (!input)
        return std::nullopt;
    // The cover is written and its path answered under one use of the store,
    // so the path names the root the file went to.
    auto store_use = TRY(storage::use_store(context));
    auto trimmed = trim_text(*input);
    std::optional<std::string> remote;
    if (address_kind(trimmed) == AddressKind::Web)
        remote = trimmed;
    auto kept = trimmed.empty() ? std::nullopt : games::drop_missing_local_cover_path(trimmed);
    if (!kept) {
        TRY(remove_game_covers_dir(context, game_id));
        return std::nullopt;
    }
    // Only a starting value; each branch below replaces it.
    Result<std::string> stored = fail_text("");
    if (address_kind(*kept) == AddressKind::Data)
        stored = cover_from_data_url(context, game_id, *kept);
    else if (remote)
        stored = cover_from_address(context, game_id, *kept, limits);
    else
        stored = cover_from_file(context, game_id, *kept);
    if (stored)
        return std::optional<std::string>(*stored);
    // Any failure of a web cover, a refused format included, is logged and answered with the
    // address itself. Failures of data URLs and local files go back to the caller as errors.
    if (remote) {
        logger()->warn("persist cover failed for game_id={}, fallback to remote url: {}", log::outside(game_id),
            log::outside(stored.error()));
        return remote;
    }
    return Failure(stored.error());
}

}
