/*
 * Turns the launcher's JSON into a record and back: text is checked and decoded, a caller's change
 * runs on the record, and the result goes out as a backup copy followed by a replacement of the
 * file. A change that depends on the current content has to go through update_dlc_load, which
 * holds one lock from the read to the write. The helpers at the end prune plain string lists and
 * touch no file.
 */
#include "games/paradox_dlc_load.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "base/file_lock.h"
#include "base/json/json.h"
#include "games/paradox_codecs.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

std::string local_timestamp_text(Clock const& clock)
{
    auto const local = local_civil_time(clock, clock.now());
    return fmt::format(
        "{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", local.year, local.month, local.day, local.hour, local.minute, local.second);
}

}

// Decodes into a local record and moves it to `out` only after the closing brace, so a failure
// part way leaves `out` untouched. Neither known key is required; an absent one keeps its empty
// default.
json::Status DlcLoadKind::decode(json::Input& in, DlcLoad& out) const
{
    KORVEL_JSON_CHECK(in.begin_object());
    DlcLoad record;
    std::set<std::string> seen;
    while (auto key = KORVEL_JSON_TRY(in.next_key())) {
        // A repeated key is an error, since keeping one of two lists would silently drop the
        // other.
        if (!seen.insert(*key).second)
            return std::unexpected(in.locate(json::duplicate_field(*key)));
        if (*key == "enabled_mods")
            KORVEL_JSON_CHECK(json::Kind<std::vector<std::string>>::decode(in, record.enabled_mods));
        else if (*key == "disabled_dlcs")
            KORVEL_JSON_CHECK(json::Kind<std::optional<std::vector<std::string>>>::decode(in, record.disabled_dlcs));
        else
            record.other_keys.emplace(*key, KORVEL_JSON_TRY(in.take_any()));
    }
    KORVEL_JSON_CHECK(in.end_object());
    out = std::move(record);
    return {};
}

// The two known keys come first and the others follow in the map's sorted order, so the key order
// of the file read is not kept. A missing `disabled_dlcs` stays missing instead of becoming an
// empty list.
void DlcLoadKind::encode(json::Writer& w, DlcLoad const& record) const
{
    w.begin_object();
    w.key("enabled_mods");
    json::Kind<std::vector<std::string>>::encode(w, record.enabled_mods);
    if (record.disabled_dlcs) {
        w.key("disabled_dlcs");
        json::Kind<std::vector<std::string>>::encode(w, *record.disabled_dlcs);
    }
    // Values carried through unread keep the launcher's own number texts.
    for (auto const& [key, value] : record.other_keys) {
        w.key(key);
        w.raw_value(value.dump());
    }
    w.end_object();
}

DlcLoadKind const& json_kind(json::Tag<DlcLoad>)
{
    static DlcLoadKind const kind;
    return kind;
}

DlcLoad parse_dlc_load(std::string_view text)
{
    if (!is_valid_utf8(text))
        return {};
    auto const trimmed = trim_text(skip_byte_order_marks(text));
    if (trimmed.empty())
        return {};
    return json::read_text<DlcLoad>(trimmed).value_or(DlcLoad {});
}

DlcLoad read_dlc_load(fs::path const& path)
{
    auto text = read_file(path);
    if (!text)
        return {};
    return parse_dlc_load(*text);
}

fs::path dlc_load_backup_path(fs::path const& path, Clock const& clock)
{
    auto backup = path;
    // Only the last extension is replaced: "dlc_load.json" loses ".json" and gains ".json.bak-"
    // with the time.
    backup.replace_extension("json.bak-" + local_timestamp_text(clock));
    return backup;
}

Result<void> write_dlc_load(fs::path const& path, DlcLoad const& record, Clock const& clock)
{
    auto& files = platform::posix_file_layer();
    std::error_code ec;
    if (path.has_parent_path()) {
        if (auto made = make_dirs(files, path.parent_path()); !made)
            return fail("创建目录失败：{}", made.error());
    }
    std::string bytes;
    try {
        // Serialized before the backup and the write, so a record that cannot be turned into text
        // leaves the existing file as it was. nlohmann's dump, used for the other keys, throws on
        // a string that is not UTF-8.
        bytes = json::write_compact(record);
    } catch (std::exception const& error) {
        return fail("序列化失败：{}", error.what());
    }
    FileLock lock(path);
    if (fs::is_regular_file(path, ec)) {
        // A failed copy does not stop the write: the launcher's file is ours to
        // replace, the copy only lets the user go back. A copy made earlier in
        // the same second stays: it holds the file as it was before the first
        // of those writes, the only copy of a file that read as damaged.
        (void)copy_file_new(files, path, dlc_load_backup_path(path, clock));
    }
    if (auto written = write_file_atomic(path, bytes); !written)
        return fail("写入 dlc_load.json 失败：{}", written.error());
    return {};
}

// write_dlc_load locks the same path again while this lock is held, so nested locking by one
// thread has to work. When `change` answers false nothing is written and no backup is made.
Result<void> update_dlc_load(fs::path const& path, Clock const& clock, DlcLoadChange const& change)
{
    FileLock lock(path);
    auto record = read_dlc_load(path);
    if (!change(record))
        return {};
    return write_dlc_load(path, record, clock);
}

void remove_equal_strings(std::vector<std::string>& list, std::string const& text)
{
    std::erase(list, text);
}

void remove_strings_in_list(std::vector<std::string>& list, std::vector<std::string> const& other)
{
    std::erase_if(list, [&](std::string const& item) { return std::find(other.begin(), other.end(), item) != other.end(); });
}

void drop_names_in_set(std::vector<std::string>& names, std::set<std::string> const& set)
{
    constexpr std::string_view kDisabled = ".disabled";
    // Only one suffix is cut: "a.mod.disabled" is looked up as "a.mod", but "a.disabled.disabled"
    // as "a.disabled".
    std::erase_if(names, [&](std::string const& name) {
        std::string_view base = name;
        if (base.ends_with(kDisabled))
            base.remove_suffix(kDisabled.size());
        return set.contains(std::string(base));
    });
}

}
