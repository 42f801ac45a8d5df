#include "wallpaper_library.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/plain_files.h"

namespace korvel::gamebox {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kAcceptedExtensions = {
    "jpg",
    "jpeg",
    "png",
    "gif",
    "bmp",
    "webp",
    "mp4",
    "webm",
    "mkv",
    "mov",
    "avi",
};

struct LibraryFile {
    fs::path path;
    std::int64_t mtime_ns = 0;
};

std::string lower_case(std::string const& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// One "_" per Unicode scalar value that is not an ASCII letter, digit, "-" or "_".
std::string sanitised_stem(std::string const& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            out += keep ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        // The text is valid UTF-8 here (lossy_utf8), so the lead byte gives the length.
        i += (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3
                                                   : 4;
        out += '_';
    }
    return out;
}

std::int64_t mtime_ns(platform::FileStatus const& info)
{
    return static_cast<std::int64_t>(info.modified.tv_sec) * 1'000'000'000 + info.modified.tv_nsec;
}

// Regular files directly in `dir` (links followed), in enumeration order. Entries
// that vanish or cannot be read are skipped.
Result<std::vector<LibraryFile>> library_files(fs::path const& dir)
{
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error)
        return fail_text(os_error_text(error));
    std::vector<LibraryFile> files;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        auto info = platform::file_status(it->path());
        if (!info || !info->regular())
            continue;
        files.push_back({it->path(), mtime_ns(*info)});
    }
    return files;
}

// An import never writes into a file that is already there (another import's
// copy of the same millisecond, or a link planted in the library); the seeding
// replaces a file of the preset's name but never writes through a link. The
// copy is stamped with the moment of copying, not the source's time, so that
// recency means "added most recently".

// Copies `from` to `to` and answers the path written: for a new file the first
// free one of `to`, "<stem>-2<ext>", "<stem>-3<ext>", ...
Result<fs::path> copy_as_new(fs::path const& from, fs::path const& to, std::int64_t stamp_ms, platform::CopyTarget target)
{
    fs::path written = to;
    auto copied = platform::copy_file_stamped(from, written, target, stamp_ms);
    for (int counter = 2; !copied && copied.error().target_exists; ++counter) {
        written = to.parent_path() / fmt::format("{}-{}{}", to.stem().native(), counter, to.extension().native());
        copied = platform::copy_file_stamped(from, written, target, stamp_ms);
    }
    if (!copied)
        return fail_text(copied.error().text);
    return written;
}

// Keeps the just-made copy and the newest others up to the limit. The copy is
// kept by name, not by time: a file stamped in the future must not push it out.
void prune_library(std::vector<LibraryFile> files, fs::path const& keep)
{
    if (files.size() <= kWallpapersKept)
        return;
    auto kept_copy = std::erase_if(files, [&](LibraryFile const& f) { return f.path == keep; });
    std::stable_sort(files.begin(), files.end(),
        [](LibraryFile const& a, LibraryFile const& b) { return a.mtime_ns > b.mtime_ns; });
    std::size_t others = kWallpapersKept - (kept_copy ? 1 : 0);
    for (std::size_t i = others; i < files.size(); ++i)
        (void)platform::remove_file(files[i].path);
}

bool inside(fs::path const& root, fs::path const& candidate)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c)
            return false;
    }
    return true;
}

}

json::RecordCodec<WallpaperItem> const& json_codec(json::Tag<WallpaperItem>)
{
    using W = WallpaperItem;
    static json::RecordCodec<W> const codec {"WallpaperItem", {
                                                                  json::field("path", &W::path),
                                                                  json::field("name", &W::name),
                                                                  json::field("mtime", &W::mtime),
                                                              }};
    return codec;
}

Result<std::string> stored_wallpaper_name(std::int64_t now_ms, fs::path const& source)
{
    fs::path file_name = source.filename();
    std::string extension = lossy_utf8(file_name.extension().native());
    if (!extension.empty())
        extension.erase(0, 1);
    extension = lower_case(extension);
    if (extension.empty()
        || std::find(kAcceptedExtensions.begin(), kAcceptedExtensions.end(), extension) == kAcceptedExtensions.end())
        return fail("不支持的壁纸格式：{}", extension);
    std::string stem = sanitised_stem(lossy_utf8(file_name.stem().native()));
    return fmt::format("{}_{}.{}", std::max<std::int64_t>(now_ms, 0), stem, extension);
}

Result<fs::path> wallpapers_dir(GameboxEnvironment const& env)
{
    auto base = app_data_dir(env);
    if (!base)
        return fail("无法定位应用数据目录：{}", base.error());
    fs::path dir = *base / "wallpapers";
    if (platform::file_status(dir))
        return dir;
    if (auto made = make_dirs(platform::posix_file_layer(), dir); !made)
        return fail("创建壁纸库目录失败：{}", made.error());
    return dir;
}

Result<std::vector<WallpaperItem>> list_wallpapers(GameboxEnvironment const& env)
{
    fs::path dir = TRY(wallpapers_dir(env));
    auto files = TRY(library_files(dir));
    std::stable_sort(files.begin(), files.end(),
        [](LibraryFile const& a, LibraryFile const& b) { return a.mtime_ns / 1'000'000 > b.mtime_ns / 1'000'000; });
    std::vector<WallpaperItem> items;
    items.reserve(files.size());
    for (auto const& file : files) {
        items.push_back({
            .path = path_text(dir / file.path.filename()),
            .name = path_text(file.path.filename()),
            .mtime = static_cast<std::uint64_t>(std::max<std::int64_t>(file.mtime_ns / 1'000'000, 0)),
        });
    }
    return items;
}

Result<std::string> import_wallpaper(GameboxEnvironment const& env, std::string const& src)
{
    fs::path source(src);
    auto info = platform::file_status(source);
    if (!info || !info->regular())
        return fail("源文件不存在：{}", src);
    fs::path dir = TRY(wallpapers_dir(env));
    std::int64_t now = env.now_ms();
    std::string name = TRY(stored_wallpaper_name(now, source));
    auto copied = copy_as_new(source, dir / name, now, platform::CopyTarget::NewFile);
    if (!copied)
        return fail("复制壁纸失败：{}", copied.error());
    fs::path destination = *copied;
    auto files = TRY(library_files(dir));
    prune_library(std::move(files), destination);
    return path_text(destination);
}

Result<void> delete_wallpaper(GameboxEnvironment const& env, std::string const& path)
{
    fs::path dir = TRY(wallpapers_dir(env));
    std::error_code error;
    fs::path root = fs::canonical(dir, error);
    if (error)
        return fail_text(os_error_text(error));
    fs::path target = fs::canonical(fs::path(path), error);
    if (error)
        return fail("壁纸不存在：{}", os_error_text(error));
    if (!inside(root, target))
        return fail_text("拒绝删除壁纸库之外的文件");
    // unlink(2) removes a file and refuses a folder, so the library itself stays.
    if (auto removed = platform::remove_file(target); !removed)
        return fail("删除壁纸失败：{}", removed.error());
    return {};
}

void seed_wallpapers(GameboxEnvironment const& env)
{
    auto base = app_data_dir(env);
    if (!base)
        return;
    (void)make_dirs(platform::posix_file_layer(), *base);
    fs::path marker = *base / kSeedMarker;
    if (platform::file_status(marker))
        return;
    auto executable = env.executable_path();
    if (!executable || !executable->has_parent_path())
        return;
    fs::path presets = executable->parent_path() / "wallpapers";
    auto preset_info = platform::file_status(presets);
    if (!preset_info || !preset_info->directory())
        return;
    auto dir = wallpapers_dir(env);
    if (!dir)
        return;
    std::vector<std::string> names;
    if (auto files = library_files(presets)) {
        for (auto const& file : *files) {
            std::string name = file.path.filename().native();
            if (lossy_utf8(name) == name)
                names.push_back(std::move(name));
        }
    }
    if (names.empty())
        return;
    std::sort(names.begin(), names.end());
    // Copied from the last name to the first, each a little later than the one
    // before, so that the first name is the newest and is listed first.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (copy_as_new(presets / *it, *dir / *it, env.now_ms(), platform::CopyTarget::Replace))
            env.pause(std::chrono::milliseconds(40));
    }
    platform::write_marker_file(marker, "1");
}

}
