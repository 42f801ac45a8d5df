/*
 * Builds a content summary from a ZIP, an unpacked ZIP, a walked folder or a list of files. Each
 * form hands its files one by one to a Scan, which sorts them by extension, reads the start of the
 * shallow descriptive ones and collects metadata, then settles image, preview, name and
 * description in finish(). The order of files matters: a metadata field keeps the first non-blank
 * value it gets. A file that is chosen for reading but cannot be read fails the whole scan.
 */
#include "import/content_scan.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <system_error>

#include "archive/entry_paths.h"
#include "archive/reader.h"
#include "base/json/json.h"
#include "base/text/ascii.h"
#include "base/text/gbk.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "import/file_classes.h"
#include "import/naming.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "base/text/text_file.h"
#include "games/managed_mods.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

// A blank text counts as none; a field keeps its first non-blank value.
void prefer_non_blank(std::optional<std::string>& preferred, std::optional<std::string> const& fallback)
{
    // When both are blank the field ends as nullopt, so later tests for a missing value need not
    // look for blank text.
    auto blank = [](std::optional<std::string> const& text) { return !text || trim_text(*text).empty(); };
    if (!blank(preferred))
        return;
    preferred = blank(fallback) ? std::nullopt : fallback;
}

// The first of the keys that holds a non-blank string (or an object with a
// non-blank "url"), trimmed.
std::optional<std::string> json_pick_string_field(nlohmann::json const& object, std::vector<std::string> const& keys)
{
    if (!object.is_object())
        return std::nullopt;
    for (auto const& key : keys) {
        auto it = object.find(key);
        if (it == object.end())
            continue;
        nlohmann::json const* value = &*it;
        // Covers the form {"repository": {"url": "..."}}. An object without "url" passes the turn
        // to the next key.
        if (value->is_object()) {
            auto url = value->find("url");
            if (url == value->end())
                continue;
            value = &*url;
        }
        if (!value->is_string())
            continue;
        std::string trimmed = trim_text(value->get_ref<std::string const&>());
        if (!trimmed.empty())
            return trimmed;
    }
    return std::nullopt;
}

std::string_view last_component(std::string_view path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Without the dot and in the case as written: "a.tar.gz" gives "gz", while ".hidden" and "name"
// give nothing.
std::string extension_of(std::string_view path)
{
    auto name = last_component(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot + 1));
}

// Counts separators, so the path must already be normalized: "a/b" is 2, "" is 0.
std::size_t segment_count(std::string const& normalized)
{
    return normalized.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(normalized, '/')) + 1;
}

// One per text that was read; finish() shows the one with the highest priority, then the smallest
// path.
struct PreviewCandidate {
    std::string path;
    int priority = 0;
    std::string text;
};

// One scan's working lists; both forms feed their files through it.
class Scan {
public:
    using Reader = std::function<Result<std::string>()>;

    // Calls `read` at most once, and before returning; the ZIP form relies on this, because its
    // reader stands on the current entry only.
    Result<void> add_file(std::string const& p, Reader const& read)
    {
        std::string extension = extension_of(p);
        if (is_image_extension(extension))
            m_images.push_back(p);
        if (!is_text_extension(extension))
            return {};
        m_summary.text_files.push_back(p);
        // Deeper or other text files are still listed in the summary, but their content is never
        // asked for.
        if (!is_shallow_rel_path(p) || !(is_txt_or_ini_path(p) || is_metadata_source_file(p)))
            return {};
        std::string text = TRY(read());
        if (is_txt_or_ini_path(p))
            m_descriptions.emplace_back(p, text);
        if (is_metadata_source_file(p))
            merge_metadata_from_text(m_summary.metadata, p, text);
        m_previews.push_back({p, metadata_priority(p), first_preview_lines(normalize_text_lines(text))});
        return {};
    }

    // Moves the summary out, so it is called once, after the last file. With a folder the chosen
    // image becomes a path below that folder; without one it stays relative.
    SourceContentSummary finish(std::optional<fs::path> const& folder, std::optional<std::string> fallback_name)
    {
        // The best image comes first in this list, so it must be taken before the sort below puts
        // the names in plain order.
        auto images = pick_preview_images(m_images);
        if (!images.empty())
            m_summary.metadata.image = folder ? path_to_string(*folder / images.front()) : images.front();
        std::ranges::sort(images);
        m_summary.image_files = std::move(images);
        std::ranges::sort(m_summary.text_files);
        std::ranges::sort(m_summary.files);
        std::ranges::sort(m_summary.folders);
        // unique() drops only equal neighbours, which is why the folders are sorted first.
        m_summary.folders.erase(
            std::unique(m_summary.folders.begin(), m_summary.folders.end()), m_summary.folders.end());
        std::ranges::stable_sort(m_previews, [](PreviewCandidate const& a, PreviewCandidate const& b) {
            return a.priority != b.priority ? a.priority > b.priority : a.path < b.path;
        });
        if (!m_previews.empty())
            m_summary.preview_text = m_previews.front().text;
        auto& metadata = m_summary.metadata;
        if (!metadata.name)
            metadata.name = std::move(fallback_name);
        // Text from a .txt or .ini file replaces a description found in JSON; the preview text
        // steps in only when neither gave one.
        if (auto description = description_from_text_files(m_descriptions))
            metadata.description = std::move(description);
        if (!metadata.description && m_summary.preview_text)
            metadata.description = compact_text_lines(*m_summary.preview_text);
        return std::move(m_summary);
    }

    // Lets the ZIP forms add file and folder names directly, as add_file() does not record them.
    SourceContentSummary& summary() { return m_summary; }

private:
    static int metadata_priority(std::string const& p) { return metadata_file_priority(p); }

    SourceContentSummary m_summary;
    std::vector<std::string> m_images;
    std::vector<std::pair<std::string, std::string>> m_descriptions;
    std::vector<PreviewCandidate> m_previews;
};

Result<std::string> read_entry_prefix(archive::ArchiveReader& reader)
{
    std::string bytes(kContentReadLimit, '\0');
    std::size_t filled = 0;
    // One read may give fewer bytes than asked for, so it repeats until the buffer is full or a
    // read of 0 marks the end of the entry.
    while (filled < bytes.size()) {
        std::size_t got = TRY(reader.read(std::span<char>(bytes.data() + filled, bytes.size() - filled)));
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    // An entry of exactly the limit also counts as cut; that does no harm, as valid UTF-8 is left
    // whole.
    std::string text = decode_bounded_text(std::move(bytes), filled == kContentReadLimit);
    std::erase(text, '\r');
    return text;
}

Result<std::string> read_file_prefix(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail_text(os_error_text(errno));
    std::string bytes(kContentReadLimit, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the eof and fail bits but not bad, so only bad is an
    // error; gcount() then gives the real length.
    if (file.bad())
        return fail_text(os_error_text(errno));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    bool full = bytes.size() == kContentReadLimit;
    std::string text = decode_bounded_text(std::move(bytes), full);
    std::erase(text, '\r');
    return text;
}

}

// Bytes are shortened only when the limit was reached and they are not valid UTF-8. If 65536 bytes
// end in E4 BD, the first two bytes of a three-byte character, both go and 65534 remain.
std::string decode_bounded_text(std::string bytes, bool reached_limit)
{
    if (reached_limit && !is_valid_utf8(bytes)) {
        // Drop a lead byte and its continuations at the very end, when the
        // rest is then valid: only the limit made it invalid.
        std::size_t start = bytes.size();
        // A UTF-8 lead byte has at most three continuation bytes, so looking further back is
        // pointless.
        int continuation = 0;
        while (start > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
            --start;
            ++continuation;
        }
        if (start > 0 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0xC0) {
            std::string_view head(bytes.data(), start - 1);
            // If the rest is invalid as well, the cut was not the cause, and the bytes stay whole
            // for the decoder to judge.
            if (is_valid_utf8(head))
                bytes.resize(start - 1);
        }
    }
    return decode_text_utf8_or_gbk(bytes);
}

std::string first_preview_lines(std::string_view text)
{
    auto lines = split_lines(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i) {
        if (i != 0)
            out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

// "a/b.txt" has two parts and passes, "a/b/c.txt" does not; an empty path fails too.
bool is_shallow_rel_path(std::string_view path)
{
    auto count = segment_count(normalize_rel_path(path));
    return count >= 1 && count <= kContentScanDepth;
}

bool is_txt_or_ini_path(std::string_view path)
{
    std::string extension = ascii_lower(extension_of(path));
    return extension == "txt" || extension == "ini";
}

bool is_metadata_source_file(std::string_view path)
{
    if (!is_shallow_rel_path(path))
        return false;
    auto name = last_component(path);
    std::string lower = ascii_lower(name);
    return is_readme_file_name(name) || lower == "mod.json" || lower == "package.json" || lower == "manifest.json";
}

// Looks at the start of the file name only, ignoring ASCII case: "Cover_2.png" ranks 100,
// "icon.png" 30 and "my_cover.png" 10.
int image_name_rank(std::string_view path)
{
    std::string name = ascii_lower(last_component(path));
    for (auto prefix : {"preview", "cover", "thumbnail"}) {
        if (name.starts_with(prefix))
            return 100;
    }
    for (auto prefix : {"screenshot", "image"}) {
        if (name.starts_with(prefix))
            return 90;
    }
    for (auto prefix : {"icon", "logo"}) {
        if (name.starts_with(prefix))
            return 30;
    }
    return 10;
}

// Depth beats rank: of "art/cover.png" and "x.png" only "x.png" is left, because images below the
// shallowest level are dropped. The rest is ordered best first, with ties by path.
std::vector<std::string> pick_preview_images(std::vector<std::string> const& candidates)
{
    std::vector<std::string> normalized;
    for (auto const& candidate : candidates) {
        auto path = normalize_rel_path(candidate);
        if (!path.empty())
            normalized.push_back(std::move(path));
    }
    // min_element() on an empty list gives the end iterator, which the next step must not
    // dereference.
    if (normalized.empty())
        return {};
    std::size_t fewest = segment_count(*std::ranges::min_element(normalized, {}, segment_count));
    std::erase_if(normalized, [&](std::string const& path) { return segment_count(path) != fewest; });
    std::ranges::stable_sort(normalized, [](std::string const& a, std::string const& b) {
        int rank_a = image_name_rank(a);
        int rank_b = image_name_rank(b);
        return rank_a != rank_b ? rank_a > rank_b : a < b;
    });
    return normalized;
}

void merge_metadata_from_text(InferredModMetadata& metadata, std::string_view path, std::string_view text)
{
    std::string name = ascii_lower(last_component(path));
    if (name.ends_with(".json")) {
        // Text that does not parse, or is not an object, is no error; it still goes through the
        // search for a link below.
        auto parsed = json::parse(text);
        if (parsed && parsed->is_object()) {
            auto take = [&](std::optional<std::string>& field, std::vector<std::string> const& keys) {
                prefer_non_blank(field, json_pick_string_field(*parsed, keys));
            };
            // The order of the keys is their precedence, so "name" wins over "title" when both
            // hold text.
            take(metadata.name, {"name", "title", "displayName", "display_name"});
            take(metadata.version, {"version", "Version"});
            take(metadata.mod_type, {"type", "category", "modType", "mod_type"});
            take(metadata.source, {"source", "url", "website", "homepage", "repo", "repository"});
            take(metadata.description, {"description", "desc", "summary"});
        }
    }
    // A source from this file's JSON or from an earlier file ends the work here.
    if (metadata.source)
        return;
    std::size_t offset = 0;
    std::string token;
    // Accepts a token only when it starts with the link itself, so one behind a quote or bracket
    // is passed over. Closing punctuation is cut off: a link followed by ")." loses both
    // characters.
    auto finish_token = [&]() -> bool {
        if (token.starts_with("http://") || token.starts_with("https://")) {
            while (!token.empty() && std::string_view(")],.;").find(token.back()) != std::string_view::npos)
                token.pop_back();
            metadata.source = token;
            return true;
        }
        token.clear();
        return false;
    };
    while (offset < text.size()) {
        std::size_t start = offset;
        char32_t c = next_code_point(text, offset);
        if (is_white_space(c)) {
            if (finish_token())
                return;
            continue;
        }
        // Appends the bytes of the whole character just read, so multi-byte text is kept as
        // written.
        token.append(text.substr(start, offset - start));
    }
    // The last token has no white space after it, so it is checked separately.
    finish_token();
}

// Picks the file with the fewest path levels, then the smallest path. Only that one is used: when
// its text is blank, the others are not tried.
std::optional<std::string> description_from_text_files(std::vector<std::pair<std::string, std::string>> const& candidates)
{
    if (candidates.empty())
        return std::nullopt;
    auto const* best = &candidates.front();
    for (auto const& candidate : candidates) {
        auto count = segment_count(normalize_rel_path(candidate.first));
        auto best_count = segment_count(normalize_rel_path(best->first));
        if (count < best_count || (count == best_count && candidate.first < best->first))
            best = &candidate;
    }
    std::string compact = compact_text_lines(best->second);
    if (is_blank(compact))
        return std::nullopt;
    return compact;
}

Result<SourceContentSummary> inspect_zip_contents(fs::path const& archive)
{
    {
        // Opening the file once beforehand gives the system's own error text when it cannot be
        // opened; the block closes it again before the ZIP reader starts.
        std::ifstream probe(archive, std::ios::binary);
        if (!probe)
            return fail_text(os_error_text(errno));
    }
    auto reader = TRY(archive::open_zip_reader(archive));
    Scan scan;
    for (;;) {
        auto entry = TRY(reader->next());
        if (!entry)
            break;
        // An entry without a ready name has its raw bytes decoded.
        std::string name = entry->name ? *entry->name : archive::decode_archive_path(entry->raw_name);
        std::ranges::replace(name, '\\', '/');
        // What an extraction leaves out is not shown either.
        if (!archive::sanitize_archive_entry_path(name) || entry->kind == archive::EntryKind::Special)
            continue;
        if (name.ends_with('/')) {
            auto folder = normalize_rel_path(name);
            if (!folder.empty())
                scan.summary().folders.push_back(std::move(folder));
            continue;
        }
        scan.summary().files.push_back(normalize_rel_path(name));
        // The content is read from the entry the reader stands on, so this must happen before the
        // next call of next().
        TRY(scan.add_file(name, [&] { return read_entry_prefix(*reader); }));
    }
    std::optional<std::string> fallback;
    if (auto derived = archive_mod_name(archive))
        fallback = *derived;
    return scan.finish(std::nullopt, std::move(fallback));
}

// Opens only the files whose text add_file() asks for, so deeper files need not exist on disk. The
// image stays a path inside the archive, as when the ZIP is read in place.
Result<SourceContentSummary> scan_extracted_zip(fs::path const& archive, fs::path const& folder,
    std::vector<std::string> const& files, std::vector<std::string> const& folders)
{
    Scan scan;
    for (auto const& name : folders) {
        auto normalized = normalize_rel_path(name);
        if (!normalized.empty())
            scan.summary().folders.push_back(std::move(normalized));
    }
    for (auto const& name : files) {
        scan.summary().files.push_back(normalize_rel_path(name));
        fs::path file = folder / name;
        TRY(scan.add_file(name, [&] { return read_file_prefix(file); }));
    }
    std::optional<std::string> fallback;
    if (auto derived = archive_mod_name(archive))
        fallback = *derived;
    return scan.finish(std::nullopt, std::move(fallback));
}

namespace {

// One file of a folder's scan, named by its path below the folder with "/".
Result<void> add_folder_file(Scan& scan, std::string relative, fs::path const& file)
{
    // Only the shown name is changed; the file is opened by its own path, which may contain a real
    // backslash.
    std::ranges::replace(relative, '\\', '/');
    return scan.add_file(relative, [&] { return read_file_prefix(file); });
}

// A folder's scan falls back on the folder's own name, when that is text.
SourceContentSummary finish_folder_scan(Scan& scan, fs::path const& folder)
{
    std::optional<std::string> fallback;
    std::string name = folder.filename().string();
    // A folder path ending in a separator has an empty filename(), and then there is no fallback
    // name.
    if (!name.empty() && is_valid_utf8(name))
        fallback = name;
    return scan.finish(folder, std::move(fallback));
}

}

Result<SourceContentSummary> scan_folder_contents(fs::path const& folder)
{
    Scan scan;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return fail_text(os_error_text(error));
    // An error in the middle of the walk ends it, and the files found so far still make the
    // answer; only a failure to open the folder itself fails the call.
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::error_code kind_error;
        auto status = it->symlink_status(kind_error);
        // Links are not followed, and a FIFO or device is never opened.
        if (kind_error || status.type() != fs::file_type::regular)
            continue;
        TRY(add_folder_file(scan, path_to_string(it->path().lexically_relative(folder)), it->path()));
    }
    return finish_folder_scan(scan, folder);
}

namespace {

// The file's path relative to the folder: the text after the folder's and a
// separator when the rest is plain names (as a walk makes them), else the
// path-wise road.
std::string relative_text(fs::path const& file, fs::path const& folder)
{
    std::string_view const whole = file.native();
    std::string_view const root = folder.native();
    // The separator check keeps "/m/AB/x" from passing as a file below "/m/A", and the size check
    // makes sure that something follows the separator.
    if (!root.empty() && root.back() != '/' && whole.size() > root.size() + 1 && whole.starts_with(root)
        && whole[root.size()] == '/') {
        std::string_view const rest = whole.substr(root.size() + 1);
        bool plain = true;
        for (std::size_t start = 0; plain && start <= rest.size();) {
            std::size_t end = std::min(rest.find('/', start), rest.size());
            std::string_view const part = rest.substr(start, end - start);
            // An empty, "." or ".." part would make the cut text differ from the normalized path,
            // so such paths take the slower way. "/m/A/t/x.ini" below "/m/A" is plain and gives
            // "t/x.ini".
            plain = !part.empty() && part != "." && part != "..";
            start = end + 1;
        }
        if (plain)
            return utf8_lossy(rest);
    }
    return path_to_string(file.lexically_relative(folder));
}

}

// The pointers must not be null and must stay valid during the call. No walk and no file type
// check happen here, so the caller's list decides what is scanned.
Result<SourceContentSummary> scan_listed_folder_files(fs::path const& folder, std::vector<fs::path const*> const& files)
{
    Scan scan;
    for (auto const* file : files)
        TRY(add_folder_file(scan, relative_text(*file, folder), *file));
    return finish_folder_scan(scan, folder);
}

}
