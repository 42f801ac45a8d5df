#include "storage/background_media.h"

#include <array>
#include <fstream>
#include <system_error>

#include "base/crypto/digest.h"
#include "base/text/ascii.h"
#include "base/text/address.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kVerbatimUncPrefix = "\\\\?\\UNC\\";

auto logger()
{
    return log::get("korvel_lib::desktop_shell");
}

// The trimmed value without a leading verbatim prefix (a UNC one stays whole).
std::string strip_verbatim(std::string_view value)
{
    auto trimmed = trim_text(value);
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

std::string extension_of(fs::path const& path)
{
    auto ext = path.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    if (!is_valid_utf8(ext) || trim_text(ext).empty())
        return "png";
    return ext;
}

bool is_stale_name(std::string_view name)
{
    auto lower = ascii_lower(name);
    return lower.starts_with("background-") || lower.starts_with("background.");
}

Result<std::string> import_local_file(fs::path const& root, fs::path const& source)
{
    auto folder = root / kBackgroundMediaDir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto digest = TRY(crypto::file_sha256_hex(source));
    auto ext = extension_of(source);
    auto hash = digest.substr(0, 16);
    auto target = folder / ("background-" + hash + "." + ext);
    std::error_code same_ec;
    bool same_file = target.lexically_normal() == source.lexically_normal() || fs::equivalent(source, target, same_ec);
    if (!same_file) {
        logger()->info("[background-media] copy source={} target={} ext={} hash={}", log::outside(source),
            log::outside(target), log::outside(ext), hash);
        // The target may be the picture in use now (same content, same name):
        // it is replaced only by a complete copy.
        auto temp = temp_path_for(target);
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(temp, target, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return fail("复制背景媒体失败：{} -> {}（{}）", path_to_string(source), path_to_string(target), os_error_text(ec));
        }
    }
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const& entry = *it;
        std::error_code entry_ec;
        if (entry.path() == target || !entry.is_regular_file(entry_ec) || entry_ec)
            continue;
        if (!is_stale_name(entry.path().filename().string()))
            continue;
        logger()->info("[background-media] remove stale {}", log::outside(entry.path()));
        fs::remove(entry.path(), entry_ec);
    }
    return normalize_media_source(path_to_string(root), path_to_string(target));
}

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
    return path_to_string(ec ? joined : canonical);
}

Result<std::optional<std::string>> import_background_media(std::string_view storage_root,
    std::optional<std::string> const& value)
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
    std::error_code ec;
    if (fs::exists(source, ec))
        return std::optional<std::string> {TRY(import_local_file(root, source))};
    if (source.has_filename()) {
        auto twin = root / kBackgroundMediaDir / source.filename();
        if (fs::exists(twin, ec))
            return std::optional<std::string> {normalize_media_source(storage_root, path_to_string(twin))};
    }
    return std::optional<std::string> {trimmed};
}

Result<fs::path> resolve_background_media_path(std::string_view storage_root, std::string_view value)
{
    std::error_code ec;
    auto folder = fs::canonical(fs::path(std::string(storage_root)) / kBackgroundMediaDir, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto file = fs::canonical(fs::path(normalize_media_path(storage_root, value)), ec);
    if (ec)
        return fail_text(os_error_text(ec));
    auto rest = relative_under(folder, file);
    if (!rest || rest->empty() || !fs::is_regular_file(file, ec))
        return fail_text("背景媒体不在受管理的数据目录中。");
    return file;
}

}
