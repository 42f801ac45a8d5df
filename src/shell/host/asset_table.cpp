/*
 * Resolves a request path to a packed asset and returns its bytes with a content type. lookup()
 * relies on match(), which cuts off the query and, for paths that do not name a file, tries
 * fallbacks ending at "/index.html"; the entry found is then copied raw or unpacked with Brotli.
 * The content type follows the matched path and not the requested one, so a page route answered by
 * the index page is served as HTML.
 */
#include "shell/host/asset_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "base/text/ascii.h"

namespace korvel::shell {

namespace {

std::string_view strip_query(std::string_view path)
{
    auto end = path.find_first_of("?#");
    return end == std::string_view::npos ? path : path.substr(0, end);
}

std::string lower(std::string_view text)
{
    return ascii_lower(text);
}

}

// Compares exactly, case included, and returns null when nothing matches. The pointer refers to an
// element of m_entries.
PackedAsset const* AssetTable::find(std::string_view path) const
{
    for (auto const& entry : m_entries) {
        if (path == entry.path)
            return &entry;
    }
    return nullptr;
}

namespace {

// A script, style sheet, engine binary or model file that is missing must fail
// as missing: answered with the page, it would be taken for itself.
bool names_a_file(std::string_view path)
{
    if (path.starts_with("/assets/") || path.starts_with("/translate/"))
        return true;
    // Without a slash rfind() gives npos, and adding 1 wraps to 0, so the whole path is examined.
    // Only the last segment counts: "/v1.2/settings" is not a file name.
    auto last = path.substr(path.rfind('/') + 1);
    return last.find('.') != std::string_view::npos;
}

}

Result<MatchedAsset> AssetTable::match(std::string_view request_path) const
{
    std::string path(strip_query(request_path));
    // Has to precede names_a_file(), whose prefixes start with a slash. An empty path becomes "/".
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    if (names_a_file(path)) {
        if (auto const* entry = find(path))
            return MatchedAsset {std::move(path), entry};
        return fail("asset not found: {}", path);
    }
    // Order matters, as the first hit wins: "/settings" tries itself, "/settings.html",
    // "/settings/index.html" and last "/index.html".
    std::array<std::string, 4> candidates {path, path + ".html", path + "/index.html", "/index.html"};
    for (auto& candidate : candidates) {
        if (auto const* entry = find(candidate))
            return MatchedAsset {std::move(candidate), entry};
    }
    return fail("asset not found: {}", path);
}

Result<ServedAsset> AssetTable::lookup(std::string_view request_path) const
{
    auto matched = TRY(match(request_path));
    auto const* entry = matched.entry;
    // size is the unpacked length in both cases; compressed_size is the input length for Brotli
    // only.
    auto bytes = entry->encoding == PackedEncoding::Raw
        ? std::string(reinterpret_cast<char const*>(entry->data), entry->size)
        : TRY(brotli_decompress(entry->data, entry->compressed_size, entry->size));
    // Worked out before matched.path is moved away in the next statement.
    auto type = content_type_for(matched.path);
    return ServedAsset {std::move(matched.path), std::move(type), std::move(bytes)};
}

std::string content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes {{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".bmp", "image/bmp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".mov", "video/quicktime"},
        {".avi", "video/x-msvideo"},
        {".mp3", "audio/mpeg"},
    }};
    auto name = lower(strip_query(path));
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    // The dot must come after the last slash, so "/a.b/readme" has no extension and falls through
    // to the generic type.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string_view extension = std::string_view(name).substr(dot);
        for (auto const& [known, type] : kTypes) {
            if (extension == known)
                return std::string(type);
        }
    }
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(unsigned char const* data, std::size_t size, std::size_t expected_size)
{
    std::string out(expected_size, '\0');
    std::size_t decoded = expected_size;
    // decoded goes in as the buffer's capacity and comes out as the number of bytes written.
    // Output that is too long fails by status, output that is too short by the comparison below.
    auto status = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != expected_size)
        return fail("packed asset is damaged (brotli status {})", static_cast<int>(status));
    return out;
}

}
