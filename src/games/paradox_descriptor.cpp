/*
 * Reads and writes the launcher's small text files, the descriptor in a mod's content folder and
 * the index file that points to that folder. Parsing is line by line: the helpers find "key =
 * value" lines, and the public functions build descriptors, index entries and file names from
 * them. Enabling a mod runs from its content folder through the descriptor to a copy of that text
 * with a fresh path line, stored in the index folder. Listing and searching go the other way, from
 * index files back to content folders. The path form has to be the same in both directions.
 */
#include "games/paradox_descriptor.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "platform/atomic_file.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/folders.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDescriptorFile = "descriptor.mod";

// The length of the UTF-8 white space character at the front, or 0.
std::size_t space_length(std::string_view text)
{
    if (text.empty())
        return 0;
    auto const lead = static_cast<unsigned char>(text[0]);
    // The top bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4. Any other byte, such as a continuation byte, gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
        : (lead >> 4) == 0xE                                  ? 3
        : (lead >> 3) == 0x1E                                 ? 4
                                                              : 0;
    // A character cut off by the end of the text is no space, and the check keeps the loop below
    // inside the text.
    if (length == 0 || length > text.size())
        return 0;
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F)
        : length == 3                                ? (lead & 0x0F)
                                                     : (lead & 0x07);
    // Each further byte adds six bits. For E3 80 80 the code starts at 3, becomes 0xC0 and ends as
    // 0x3000, the ideographic space.
    for (std::size_t i = 1; i < length; ++i) {
        auto const next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return is_white_space(code) ? length : 0;
}

// Ends because each round removes at least one byte and an empty text has space length 0. The
// result is a view into the same text.
std::string_view skip_space(std::string_view text)
{
    while (auto n = space_length(text))
        text.remove_prefix(n);
    return text;
}

// The lines are views, so the text must outlive them. "a\r\nb" gives "a" and "b"; a final line
// break adds no empty line, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        // A "\r" is dropped only when it stands before a "\n"; on an unfinished last line it
        // stays.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// What follows the "=" when the line assigns the key (the key whole, never
// the start of a longer one), else none.
std::optional<std::string_view> assigned_rest(std::string_view line, std::string_view key)
{
    auto rest = skip_space(line);
    if (!rest.starts_with(key))
        return std::nullopt;
    // Only white space may stand between key and "=". For the key "path", the line path_x="a"
    // leaves "_x..." here and is refused.
    rest = skip_space(rest.substr(key.size()));
    if (!rest.starts_with('='))
        return std::nullopt;
    return rest.substr(1);
}

// Pairs the quotes from left to right. In "A" "B with no closing quote, only A is added. Blank
// items are dropped, and the others are trimmed.
void add_quoted_items(std::string_view piece, std::vector<std::string>& items)
{
    for (;;) {
        auto const open = piece.find('"');
        if (open == std::string_view::npos)
            return;
        auto const close = piece.find('"', open + 1);
        if (close == std::string_view::npos)
            return;
        auto item = trim_text(piece.substr(open + 1, close - open - 1));
        if (!item.empty())
            items.push_back(std::move(item));
        piece.remove_prefix(close + 1);
    }
}

// Carries a block across lines with two states: outside it looks for the key, inside it collects
// quoted items until the brace depth is back to zero. Items keep their order and duplicates, and
// several blocks add up to one list.
std::vector<std::string> parse_dependencies(std::string_view text)
{
    std::vector<std::string> items;
    bool open = false;
    int depth = 0;
    for (auto line : split_lines(text)) {
        if (open) {
            // The items are taken before the braces are counted, so a last item on the same line
            // as the closing brace is not lost.
            add_quoted_items(line, items);
            for (char c : line) {
                if (c == '{') {
                    ++depth;
                } else if (c == '}') {
                    // Depth 1 is the block's own brace, so this one closes the list. Deeper braces
                    // only lower the count.
                    if (depth <= 1) {
                        depth = 0;
                        open = false;
                        break;
                    }
                    --depth;
                }
            }
            continue;
        }
        auto rest = assigned_rest(line, "dependencies");
        if (!rest)
            continue;
        // The brace must stand on the line of the key; otherwise the line opens no block.
        auto const brace = rest->find('{');
        if (brace == std::string_view::npos)
            continue;
        auto const inside = rest->substr(brace + 1);
        add_quoted_items(inside, items);
        // A list closed on its own line never enters the open state. Otherwise the block's own
        // brace counts as depth 1.
        if (inside.find('}') == std::string_view::npos) {
            open = true;
            depth = 1;
        }
    }
    return items;
}

// Case does not matter, so "A.MOD" counts. A file named just ".mod" does not, because a leading
// dot starts no extension.
bool has_mod_extension(fs::path const& path)
{
    return ascii_iequals(path.extension().string(), ".mod");
}

// A file that cannot be read and one that is not UTF-8 both give none. Callers that must report
// the reason read the bytes themselves.
std::optional<std::string> read_utf8(fs::path const& path)
{
    auto bytes = read_file(path);
    if (!bytes || !is_valid_utf8(*bytes))
        return std::nullopt;
    return std::move(*bytes);
}

// Scans forward, since space_length can only judge a character from its first byte. For "a b  "
// the kept length goes from 1 to 3 and stays there, giving "a b".
std::string trim_end(std::string_view text)
{
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (auto n = space_length(text.substr(at))) {
            at += n;
            continue;
        }
        ++at;
        // Continuation bytes belong to the character just passed, so the next space test starts at
        // a character's first byte.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        kept = at;
    }
    return std::string(text.substr(0, kept));
}

std::string_view drop_trailing_dots(std::string_view text)
{
    while (text.ends_with('.'))
        text.remove_suffix(1);
    return text;
}

// The first `count` code points of a valid UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // One step is a first byte plus its continuation bytes, so a character is never cut in
        // half.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return std::string(text.substr(0, at));
}

// Counts the bytes that are not continuation bytes: "né" has three bytes but counts as 2.
std::size_t code_point_count(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Wine's Z: drive stands for the root folder, so "/mods/A" becomes "Z:/mods/A".
// index_path_to_local undoes this.
std::string path_value_text(fs::path const& content_dir, ParadoxPathForm form)
{
    auto text = path_to_string(content_dir);
    return form == ParadoxPathForm::Wine ? "Z:" + text : text;
}

std::vector<std::string> components(fs::path const& path)
{
    std::vector<std::string> parts;
    for (auto const& part : path) {
        // A trailing slash yields an empty last part. Dropping it makes "/mods/" and "/mods"
        // compare equal.
        if (!part.empty())
            parts.push_back(part.string());
    }
    return parts;
}

}

// The first line with a quoted value that is not blank wins. Lines with an unquoted, unclosed or
// blank value are passed over, so name="" followed by name="A" gives "A".
std::optional<std::string> descriptor_value(std::string_view text, std::string_view key)
{
    for (auto line : split_lines(text)) {
        auto rest = assigned_rest(line, key);
        if (!rest)
            continue;
        auto value = skip_space(*rest);
        if (!value.starts_with('"'))
            continue;
        auto const close = value.find('"', 1);
        if (close == std::string_view::npos)
            continue;
        auto inner = trim_text(value.substr(1, close - 1));
        if (!inner.empty())
            return inner;
    }
    return std::nullopt;
}

ParadoxDescriptor parse_descriptor_mod(std::string_view text)
{
    // Filled by position, so the order here must follow the order of the struct's members.
    return {descriptor_value(text, "name"), descriptor_value(text, "version"),
        descriptor_value(text, "supported_version"), descriptor_value(text, "remote_file_id"),
        parse_dependencies(text)};
}

std::optional<ParadoxDescriptor> read_descriptor(fs::path const& content_dir)
{
    auto text = read_utf8(content_dir / kDescriptorFile);
    if (!text)
        return std::nullopt;
    return parse_descriptor_mod(*text);
}

// Lines are matched whatever their value looks like. The kept ones are written anew with "\n"
// ends, so the result can differ from the input even when the key is absent.
std::string remove_descriptor_key_lines(std::string_view text, std::string_view key)
{
    std::string kept;
    for (auto line : split_lines(text)) {
        if (assigned_rest(line, key))
            continue;
        kept.append(line);
        kept.push_back('\n');
    }
    return kept;
}

// Prefers the descriptor's name when it is plain ASCII, else takes the folder name. "Better: UI?"
// becomes "Better_ UI_.mod".
std::string paradox_index_file_name(std::string_view folder_name, std::optional<ParadoxDescriptor> const& descriptor)
{
    std::string base;
    if (descriptor && descriptor->name) {
        auto name = trim_text(*descriptor->name);
        if (!name.empty() && is_ascii(name))
            base = std::move(name);
    }
    if (base.empty())
        base = trim_text(folder_name);
    for (char& c : base) {
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
            c = '_';
    }
    // Dots go after the outer spaces, so "Mod..." gives "Mod". A name made only of dots ends up
    // empty and takes the fallback below.
    base = std::string(drop_trailing_dots(trim_text(base)));
    // The limit counts characters, not bytes, so a long folder name outside ASCII is not cut
    // inside a character. The ".mod" ending comes on top of the 80.
    if (code_point_count(base) > 80)
        base = trim_text(first_code_points(base, 80));
    if (base.empty())
        base = "mod";
    return base + ".mod";
}

// The form in which an index file stands in the enabled list; list_paradox_index_entries compares
// against exactly this text.
std::string paradox_entry_text(std::string_view index_file)
{
    return "mod/" + std::string(index_file);
}

// In the Wine form "Z:\mods\A" becomes "/mods/A", while another drive letter stays in the text. In
// the other form nothing is replaced, because a backslash may be part of a local file name.
fs::path index_path_to_local(std::string_view value, ParadoxPathForm form)
{
    std::string text(value);
    if (form == ParadoxPathForm::Wine) {
        if (text.size() >= 2 && ascii_lower_char(text[0]) == 'z' && text[1] == ':')
            text.erase(0, 2);
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    return fs::path(text);
}

// Checks the folder, makes sure it has a descriptor, and writes the index last, so a failure on
// the way leaves the index file unwritten. A descriptor created in an earlier step stays in the
// content folder.
Result<ParadoxEnableResult> write_paradox_mod_index(fs::path const& index_dir, std::string_view source_root,
    std::string_view folder, std::vector<std::string> const& known_names, ParadoxPathForm form)
{
    // One component, by the rule of the launcher's Windows paths too.
    if (!is_one_path_component(folder))
        return fail("mod 目录名无效：{}", folder);
    auto const content_dir = fs::path(source_root) / std::string(folder);
    auto const content_text = path_to_string(content_dir);
    // The descriptor and index lines quote the path and the name; a quote or a
    // line break inside them would end the value early for the launcher.
    if (content_text.find_first_of("\"\r\n") != std::string::npos)
        return fail("路径含有双引号或换行，无法写入 P社 索引：{}", content_text);
    if (!platform::is_directory_path(content_dir))
        return fail("找不到 mod 目录：{}", content_text);

    auto const descriptor_path = content_dir / kDescriptorFile;
    std::optional<ParadoxDescriptor> descriptor;
    std::error_code ec;
    // Looks at the entry itself, so a dangling link counts as present. It is then reported as
    // unreadable below instead of being replaced by a fresh file.
    if (fs::exists(fs::symlink_status(descriptor_path, ec))) {
        descriptor = read_descriptor(content_dir);
    } else {
        auto const fresh = fmt::format("name=\"{}\"\nversion=\"1.0\"\n", folder);
        if (auto written = write_file_atomic(descriptor_path, fresh); !written)
            return fail("写入内容夹的 descriptor.mod 失败：{}", written.error());
        descriptor = parse_descriptor_mod(fresh);
    }
    // The whole text is needed, not just the parsed values, because the index keeps the
    // descriptor's other lines as they are.
    auto text = read_file(descriptor_path);
    if (!text)
        return fail("读取 descriptor.mod 失败：{}", text.error());
    if (!is_valid_utf8(*text))
        return fail("读取 descriptor.mod 失败：{}", "文件不是有效的 UTF-8 文本");

    auto const index_file = paradox_index_file_name(folder, descriptor);
    auto kept = remove_descriptor_key_lines(*text, "path");
    // Both sides have been through the same line-end rewriting, so they differ only when a
    // remote_file_id line was there.
    bool const removed_remote = kept != remove_descriptor_key_lines(kept, "remote_file_id");
    kept = trim_end(remove_descriptor_key_lines(kept, "remote_file_id"));
    // When nothing is left of the descriptor, the index starts with its path line instead of a
    // blank one.
    if (!kept.empty())
        kept.push_back('\n');
    kept += fmt::format("path=\"{}\"\n", path_value_text(content_dir, form));

    if (auto made = make_dirs(platform::posix_file_layer(), index_dir); !made)
        return fail("创建索引目录失败：{}", made.error());
    auto const index_path = index_dir / index_file;
    if (auto written = write_file_atomic(index_path, kept); !written)
        return fail("写入索引失败：{}", written.error());

    ParadoxEnableResult result;
    result.index_file = index_file;
    result.index_path = path_to_string(index_path);
    auto root = std::string(source_root);
    // Built from the root as the caller gave it, adding a slash only when it has none: "/mods" and
    // "/mods/" both give "/mods/A".
    result.content_path = root.ends_with('/') ? root + std::string(folder) : root + "/" + std::string(folder);
    result.removed_remote_file_id = removed_remote;
    if (descriptor) {
        // Names must match exactly, case included. A missing dependency is only reported, since
        // the index is already written.
        for (auto const& dependency : descriptor->dependencies) {
            if (std::find(known_names.begin(), known_names.end(), dependency) == known_names.end())
                result.missing_dependencies.push_back(dependency);
        }
    }
    return result;
}

namespace {

// Calls `visit` with each readable ".mod" file of the index folder and its
// text, until it answers false. A folder that cannot be listed has none.
void for_each_index_file(fs::path const& index_dir, std::function<bool(fs::path const&, std::string const&)> const& visit)
{
    std::error_code ec;
    fs::directory_iterator it(index_dir, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!has_mod_extension(it->path()))
            continue;
        // A file that cannot be read as UTF-8 is passed over without a word, so one bad index does
        // not hide the others.
        auto text = read_utf8(it->path());
        if (text && !visit(it->path(), *text))
            return;
    }
}

}

// Keeps the order of the entries and repeated names; entries without a name are left out.
std::vector<std::string> collect_item_names(std::vector<ParadoxIndexEntry> const& entries)
{
    std::vector<std::string> names;
    for (auto const& entry : entries) {
        if (!entry.name.empty())
            names.push_back(entry.name);
    }
    return names;
}

std::vector<ParadoxIndexEntry> list_paradox_index_entries(
    fs::path const& index_dir, std::vector<std::string> const& enabled_mods, ParadoxPathForm form)
{
    std::vector<ParadoxIndexEntry> entries;
    for_each_index_file(index_dir, [&](fs::path const& file, std::string const& text) {
        ParadoxIndexEntry entry;
        entry.file = path_to_string(file.filename());
        auto descriptor = parse_descriptor_mod(text);
        entry.name = descriptor.name.value_or("");
        entry.version = descriptor.version.value_or("");
        // An index without a path line is still listed, with its content path and path check left
        // at their initial values.
        if (auto path = descriptor_value(text, "path")) {
            entry.content_path = *path;
            entry.path_ok = platform::is_directory_path(index_path_to_local(*path, form));
        }
        auto const wanted = paradox_entry_text(entry.file);
        entry.enabled = std::find(enabled_mods.begin(), enabled_mods.end(), wanted) != enabled_mods.end();
        entries.push_back(std::move(entry));
        return true;
    });
    // Folder listings come in no fixed order, so the entries are sorted by name without regard to
    // case. Nameless ones come first, and equal names keep their listing order.
    std::stable_sort(entries.begin(), entries.end(),
        [](auto const& a, auto const& b) { return lower_case(a.name) < lower_case(b.name); });
    return entries;
}

std::optional<std::string> find_index_files_for_content(
    fs::path const& index_dir, fs::path const& source_root, std::string_view folder, ParadoxPathForm form)
{
    // Comparing whole parts instead of text keeps "/mods2/A" from matching the root "/mods".
    auto const root_parts = components(source_root);
    std::optional<std::string> found;
    for_each_index_file(index_dir, [&](fs::path const& file, std::string const& text) {
        auto value = descriptor_value(text, "path");
        if (!value)
            return true;
        auto const parts = components(index_path_to_local(*value, form));
        // The path must be longer than the root, which also keeps the comparison below within its
        // parts. Root "/mods" has two parts, "/" and "mods", and "/mods/A" has three.
        if (parts.size() <= root_parts.size() || parts.back() != folder)
            return true;
        if (!std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
            return true;
        found = path_to_string(file.filename());
        // Ends the walk, so with several matching files the first one listed is the answer.
        return false;
    });
    return found;
}

}
