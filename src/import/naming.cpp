/*
 * Works out names, folders and numbers for a mod being imported: a free file name, the next
 * sequence number, the folder that really holds the content, and a readable mod name from an
 * archive's name. The public functions stand alone and share the small text and existence helpers
 * at the top. They look at the disk but reserve and create nothing, so an answer holds only until
 * the folder changes, and a caller has to use it before asking for the next one.
 */
#include "import/naming.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "import/file_classes.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "base/text/text_file.h"
#include "games/managed_mods.h"
#include "storage/sidecar_store.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

// Bounds the descent of unwrap_single_dir_chain: a deeper chain yields the folder eight levels
// down.
constexpr int kMaxUnwrapSteps = 8;

// Looks at the entry itself and not through a link, so a dangling link still occupies its name. An
// entry whose status cannot be read counts as absent.
bool entry_exists(fs::path const& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

bool is_separator(char c)
{
    return c == ' ' || c == '-' || c == '_';
}

// A plain range test is defined for negative char values too, which the bytes of UTF-8 names can
// be; std::isdigit is not.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string trim_end(std::string text)
{
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character,
        // so that a wide space such as U+3000, three bytes long, is judged and erased whole.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t offset = start;
        if (!is_white_space(next_code_point(text, offset)))
            break;
        text.erase(start);
    }
    return text;
}

// "qv" and digits, with the separators after them, as a download site puts them.
std::string without_site_prefix(std::string const& text)
{
    if (text.size() <= 2 || (text[0] != 'q' && text[0] != 'Q') || (text[1] != 'v' && text[1] != 'V'))
        return text;
    std::size_t end = 2;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    // Without digits the letters belong to the name, so "qvest" is left alone.
    if (end == 2)
        return text;
    while (end < text.size() && is_separator(text[end]))
        ++end;
    // A name that is nothing but the prefix, such as "qv123", is kept whole rather than emptied;
    // "qv123-Better Roads" becomes "Better Roads".
    return end == text.size() ? text : text.substr(end);
}

// One trailing "(3)" or " V2.5" off the name; false when there is none.
bool strip_one_suffix(std::string& name)
{
    if (name.ends_with(')')) {
        auto open = name.rfind('(');
        // The size test demands at least one character between the parentheses, because all_of is
        // true for an empty range and would accept "()".
        if (open != std::string::npos && open + 2 < name.size()
            && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(open) + 1, name.end() - 1, is_digit)) {
            name = trim_end(name.substr(0, open));
            return true;
        }
    }
    auto separator = name.find_last_of(" -_");
    // Needs a "v" and at least one character after the separator. A bare number as in "Mod-2"
    // stays, since it may be part of the title.
    if (separator == std::string::npos || name.size() - separator - 1 < 2)
        return false;
    char v = name[separator + 1];
    if (v != 'v' && v != 'V')
        return false;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(separator) + 2, name.end(),
            [](char c) { return is_digit(c) || c == '.'; }))
        return false;
    name = trim_end(name.substr(0, separator));
    return true;
}

std::string trim_separators(std::string text)
{
    auto begin = text.find_first_not_of(" -_");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" -_");
    return text.substr(begin, end - begin + 1);
}

}

// Tries the plain name, then numbered ones, then a time-stamped one. For Roads.zip that is
// Roads.zip, "Roads (2).zip" up to "Roads (999).zip", then Roads.zip followed by a dash and the
// seconds.
fs::path unique_file_name(fs::path const& folder, std::string_view name, std::uint64_t unix_seconds, HeldModKey const& held)
{
    auto taken = [&](fs::path const& candidate) {
        if (entry_exists(candidate))
            return true;
        // A free file name is not enough: the key derived from it must also be free, as an entry,
        // as its ".disabled" form and among the keys `held` reports. `held` may be empty and is
        // then skipped.
        std::string const key = storage::mod_key_for(candidate.filename().string());
        return entry_exists(folder / key) || entry_exists(folder / (key + ".disabled")) || (held && held(key));
    };
    fs::path plain = folder / std::string(name);
    if (!taken(plain))
        return plain;
    std::string whole(name);
    std::string stem = file_stem_text(whole);
    std::string extension = file_extension_text(whole);
    if (!is_valid_utf8(stem))
        stem = whole;
    if (!is_valid_utf8(extension))
        extension.clear();
    for (int n = 2; n <= 999; ++n) {
        fs::path candidate
            = folder / (extension.empty() ? fmt::format("{} ({})", stem, n) : fmt::format("{} ({}).{}", stem, n, extension));
        if (!taken(candidate))
            return candidate;
    }
    std::string stamped = fmt::format("{}-{}", whole, unix_seconds);
    fs::path candidate = folder / stamped;
    // This count has no upper limit, so the function returns only with a name that was free when
    // checked.
    for (std::uint64_t n = 2; taken(candidate); ++n)
        candidate = folder / fmt::format("{} ({})", stamped, n);
    return candidate;
}

// One above the largest number in use, so gaps are not refilled: 1 and 5 give 6. Records without a
// number are passed over, and with none numbered the answer is 1.
Result<std::uint32_t> next_sequence_number(fs::path const& mods_dir, std::string_view game_id)
{
    auto records = TRY(storage::load_all_sidecars(mods_dir, game_id));
    std::uint32_t largest = 0;
    for (auto const& [key, record] : records) {
        if (record.sequence)
            largest = std::max(largest, *record.sequence);
    }
    return largest + 1;
}

// Goes down as long as a folder holds exactly one folder and no file of substance. Hidden entries
// and files that is_support_file accepts do not stop it, so a readme beside the single folder need
// not end the descent. With Pack/Inner holding A and B, the answer for Pack is Inner.
Result<fs::path> unwrap_single_dir_chain(fs::path const& folder)
{
    fs::path current = folder;
    for (int step = 0; step < kMaxUnwrapSteps; ++step) {
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error)
            return fail_text(os_error_text(error));
        std::vector<fs::path> folders;
        bool real_file = false;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            std::string name = it->path().filename().string();
            if (name.starts_with('.'))
                continue;
            std::error_code kind_error;
            // The link itself is examined, so a link to a folder is neither counted nor followed
            // and the descent stays within real folders.
            auto status = it->symlink_status(kind_error);
            if (kind_error)
                continue;
            if (status.type() == fs::file_type::directory)
                folders.push_back(it->path());
            else if (status.type() == fs::file_type::regular && !is_support_file(name))
                real_file = true;
        }
        if (folders.size() != 1 || real_file)
            break;
        current = folders.front();
    }
    return current;
}

// The four names below are skipped in exactly this spelling, whether they are files or folders.
Result<std::vector<fs::path>> list_child_entries(fs::path const& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return fail_text(os_error_text(error));
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || is_blank(name) || name.starts_with('.') || name == "misc" || name == "orders"
            || name == "metadata" || name == "conflicts")
            continue;
        std::error_code kind_error;
        // Follows links, unlike the scan above: a link is listed when it leads to a file or a
        // folder, and a dangling one is left out.
        auto status = it->status(kind_error);
        if (kind_error)
            continue;
        if (status.type() == fs::file_type::directory || status.type() == fs::file_type::regular)
            entries.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the result repeatable. The order is by
    // bytes, which puts "B" before "a".
    std::ranges::stable_sort(
        entries, [](fs::path const& a, fs::path const& b) { return a.filename().string() < b.filename().string(); });
    return entries;
}

// "qv123-Better_Roads V2.5 (3).zip" loses its extension, then the prefix, then "(3)", then "V2.5",
// and ends as "Better_Roads".
Result<std::string> archive_mod_name(fs::path const& archive)
{
    std::string stem = archive.stem().string();
    if (stem.empty() || !is_valid_utf8(stem))
        return fail_text("无法识别压缩包名称。");
    std::string trimmed = trim_text(stem);
    std::string name = trim_end(without_site_prefix(trimmed));
    // Suffixes may be stacked, so this repeats until none is left; it ends because each success
    // shortens the name.
    while (strip_one_suffix(name)) { }
    // Removes what the suffixes leave behind: "Mod - v2" has become "Mod -" by now.
    std::string result = trim_separators(trim_text(name));
    // A name made only of suffixes, such as "(3)", would end up empty, so the trimmed stem is used
    // instead.
    if (result.empty())
        result = trimmed;
    return validate_file_name(result);
}

// Lists the folders from `start` upwards that do not exist yet, outermost first, without `root`.
// With only /g present, /g/a/b gives /g/a and /g/a/b. It must be asked before the folders are
// made, as existing ones are not reported; a start outside root gives an empty list.
std::vector<fs::path> missing_parent_dirs(fs::path const& start, fs::path const& root)
{
    std::vector<fs::path> missing;
    fs::path current = start;
    // Compares component by component, so /mods2 does not count as lying below /mods. The
    // comparison is of text alone and does not resolve "..".
    auto under_root = [&](fs::path const& path) {
        auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
        return root_end == root.end();
    };
    while (under_root(current) && current != root) {
        // The first existing folder ends the walk, as its own parents must exist too.
        if (entry_exists(current))
            break;
        missing.push_back(current);
        if (!current.has_parent_path() || current.parent_path() == current)
            break;
        current = current.parent_path();
    }
    std::ranges::reverse(missing);
    return missing;
}

std::string legacy_source_tag()
{
    return "qv_legacy";
}

}
