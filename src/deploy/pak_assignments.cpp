/*
 * Keeps the record of which pak files each mod was given, as a JSON map in a shared app file, and
 * decides whether a file on disk may still be deleted on the strength of that record. The key and
 * value builders fix the text forms, and recorded_pak_files splits values back at the last slash,
 * so both sides must change together. Readers get a parsed snapshot, while writers pass a callback
 * that edits a map parsed afresh inside the storage update. Lookup and forgetting choose between
 * the per-game entry and the older bare-name one by the same test.
 */
#include "deploy/pak_assignments.h"

#include <array>

#include "base/json/json.h"
#include "base/text/path_text.h"
#include "storage/shared_app_files.h"
#include "storage/sidecar_store.h"
#include "deploy/file_steps.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

constexpr char kKeySeparator = '|';

Result<PakAssignmentMap> parse_pak_assignments(std::optional<std::string> const& content)
{
    if (!content)
        return PakAssignmentMap {};
    // The reader refuses a leading byte-order mark: such a file was not
    // written by us and is not guessed at.
    auto map = json::read_text<PakAssignmentMap>(*content);
    if (!map)
        return fail("pak 占用记录无法解析：{}", map.error());
    return std::move(*map);
}

// Both files are open; compares them from their starts.
Result<bool> same_bytes(FileLayer& files, fs::path const& a, fs::path const& b)
{
    auto first = open_file(files, a, OpenFor::Reading);
    if (!first)
        return failed(first.error());
    auto second = open_file(files, b, OpenFor::Reading);
    if (!second)
        return failed(second.error());
    // Each pass compares at most 65536 bytes, so files of any size are compared without being
    // loaded whole; the two buffers take 128 KiB of stack.
    std::array<char, 65536> left {};
    std::array<char, 65536> right {};
    for (;;) {
        auto got = files.read(first->get(), left);
        if (!got)
            return failed(got.error());
        // A short read of a regular file is its end, so the other side is
        // read to the same length or its own end.
        std::size_t have = 0;
        // If the first file gave 65536 bytes and the second only 40000, the next turn asks for the
        // remaining 25536 and stores them behind the others.
        while (have < *got) {
            auto more = files.read(second->get(), std::span<char>(right).subspan(have, *got - have));
            if (!more)
                return failed(more.error());
            if (*more == 0)
                return false;
            have += *more;
        }
        // The first file has ended. One more byte is asked of the second, because a longer file
        // with the same beginning would otherwise pass as equal.
        if (*got == 0) {
            auto tail = files.read(second->get(), std::span<char>(right).first(1));
            if (!tail)
                return failed(tail.error());
            return *tail == 0;
        }
        if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(*got), right.begin()))
            return false;
    }
}

}

std::string pak_assignment_key(std::string_view game_id, std::string_view mod_file_name)
{
    // By the mod's record key: a plain mod switched off by renaming keeps its paks.
    return fmt::format("{}{}{}", game_id, kKeySeparator, storage::mod_key_for(mod_file_name));
}

std::string pak_assignment_value(std::string_view target_dir, std::string_view name)
{
    auto folder = normalize_rel_path(target_dir);
    // Without a folder no slash is written, which is how recorded_pak_files later knows a file of
    // the install folder itself.
    if (folder.empty())
        return std::string(name);
    return fmt::format("{}/{}", folder, name);
}

Result<PakAssignmentMap> read_pak_assignments(storage::StorageContext const& context)
{
    auto content = storage::read_shared_app_file(context, storage::SharedAppFile::PakAssignments);
    if (!content)
        return fail("pak 占用记录无法读取：{}", content.error());
    return parse_pak_assignments(*content);
}

Result<void> update_pak_assignments(storage::StorageContext const& context, PakAssignmentChange const& change)
{
    // The map read here is dropped: this pass only lets a read or parse error surface in its own
    // words before the update starts.
    TRY(read_pak_assignments(context));
    // Set once parsing and `change` have both succeeded. An error while it is still false is
    // passed on as it stands; a later one gets the write-failure text.
    bool changed = false;
    auto updated = storage::update_shared_app_file(context, storage::SharedAppFile::PakAssignments,
        [&](std::optional<std::string> const& current) -> Result<std::string> {
            auto map = TRY(parse_pak_assignments(current));
            TRY(change(map));
            changed = true;
            return json::write_pretty(map);
        });
    if (!updated && changed)
        return fail("写记录失败：{}", updated.error());
    return updated;
}

std::vector<RecordedPakFile> recorded_pak_files(PakAssignmentMap const& map, std::string_view game_id,
    std::string_view mod_file_name)
{
    std::vector<RecordedPakFile> recorded;
    // The game's own entry wins even when its list is empty; the older form is then not consulted.
    if (auto own = map.find(pak_assignment_key(game_id, mod_file_name)); own != map.end()) {
        for (auto const& value : own->second) {
            // The folder may hold slashes itself, so the last one divides: "a/b/z_001.pak" gives
            // folder "a/b" and name "z_001.pak".
            auto slash = value.rfind('/');
            if (slash == std::string::npos)
                recorded.push_back({std::string(), value});
            else
                recorded.push_back({value.substr(0, slash), value.substr(slash + 1)});
        }
        return recorded;
    }
    if (auto older = map.find(std::string(mod_file_name)); older != map.end()) {
        for (auto const& name : older->second)
            recorded.push_back({std::nullopt, name});
    }
    return recorded;
}

void forget_mod_pak_files(PakAssignmentMap& map, std::string_view game_id, std::string_view mod_file_name)
{
    auto key = pak_assignment_key(game_id, mod_file_name);
    if (map.contains(key)) {
        forget_pak_assignment(map, key);
        return;
    }
    // The older-form entry is the one recorded_pak_files answered, so the
    // game has taken it over. A mod file name never holds the separator, so
    // that key is never another game's own.
    if (mod_file_name.find(kKeySeparator) == std::string_view::npos)
        forget_pak_assignment(map, std::string(mod_file_name));
}

void record_mod_pak_files(PakAssignmentMap& map, std::string_view game_id, std::string_view mod_file_name,
    std::vector<std::string> values)
{
    record_pak_assignment(map, pak_assignment_key(game_id, mod_file_name), std::move(values));
}

Result<bool> pak_file_may_be_deleted(FileLayer& files, fs::path const& candidate, std::span<fs::path const> mod_files)
{
    // A link is judged as itself and refused below, even when it points at one of the mod's files.
    auto found = files.lstat(candidate);
    if (!found) {
        if (found.error() == std::errc::no_such_file_or_directory)
            return false;
        return failed(found.error());
    }
    if (found->type != FileType::Regular)
        return false;
    for (auto const& mod_file : mod_files) {
        auto source = files.stat(mod_file);
        // A mod file that is gone or not regular cannot vouch for the candidate, but the remaining
        // ones still can.
        if (!source || source->type != FileType::Regular)
            continue;
        // Inode numbers repeat across file systems, so the device must agree too.
        if (source->device == found->device && source->inode == found->inode)
            return true;
        // Contents are read only when the sizes agree, which spares most comparisons. A read error
        // fails the whole check instead of counting as a difference.
        if (source->size == found->size && TRY(same_bytes(files, candidate, mod_file)))
            return true;
    }
    return false;
}

}
