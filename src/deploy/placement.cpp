#include "deploy/placement.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "deploy/file_steps.h"
#include "platform/thread_budget.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

// Where a chain of links gives up, as the system does.
constexpr int kMaxLinkHops = 40;

// A mod's source folder and its game folder are open at a time; a few more
// cover plans that alternate between folders.
constexpr std::size_t kOpenFolders = 8;

Failure copy_failed(fs::path const& source, fs::path const& target, std::error_code const& error)
{
    return fail("复制失败（{} → {}）：{}", path_to_string(source), path_to_string(target), os_error_text(error));
}

std::string volume_text(fs::path const& path)
{
    auto text = path_to_string(path);
    return volume_key(text).value_or(text);
}

Failure cross_volume(fs::path const& source, fs::path const& target)
{
    return fail("硬链接不能跨盘：MOD 在 {}，游戏在 {}。请把这个 MOD 改回「复制」，或把 MOD 库和游戏放到同一个分区。",
        volume_text(source), volume_text(target));
}

Failure link_failed(fs::path const& source, fs::path const& target, std::error_code const& error)
{
    return fail("创建硬链接失败：{} → {}：{}", path_to_string(source), path_to_string(target), os_error_text(error));
}

// The source as check_deploy_paths passed it, with the path of the file
// itself: link(2) links a symbolic link as the link, and a link must never
// reach the game folder.
struct CheckedSource {
    FileInfo info;
    fs::path file;
};

FileResult<fs::path> final_path(FileLayer& files, fs::path path);

Failure target_taken(fs::path const& target)
{
    return fail("部署目标仍存在，已阻止覆盖：{}", path_to_string(target));
}

// link(2) refuses an existing name (a dangling link included) before it
// looks at anything else, so a link needs no look at the target first: one
// call less per file on the path every enable takes most. A copy looks at
// the target inside the target's folder, which it opens anyway.
enum class TargetCheck { Before,
    ByTheLink,
    ByTheCopy };

// A path cut at its last separator, as parent_path() and filename() would
// answer for it but without taking every component apart: each placement
// needs both for its source and its target, thousands of times a phase.
struct FolderAndName {
    std::string_view folder;
    // Empty for a path that ends in a separator.
    std::string_view name;
};

FolderAndName split_path(fs::path const& path)
{
    std::string_view text = path.native();
    auto cut = text.rfind('/');
    if (cut == std::string_view::npos)
        return {{}, text};
    // A root keeps its separator; separators before the name go.
    auto folder = text.substr(0, std::max<std::size_t>(cut, 1));
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return {folder, text.substr(cut + 1)};
}

// A name looked at inside the phase's open folder, else by its path.
FileResult<FileInfo> lstat_in_phase(FileLayer& files, fs::path const& path, SyncBatch* sync)
{
    auto [folder, name] = split_path(path);
    if (sync && !name.empty()) {
        if (auto fd = sync->open_folder(files, folder))
            return files.lstat_at(*fd, fs::path(name));
    }
    return files.lstat(path);
}

Result<CheckedSource> checked_source(FileLayer& files, fs::path const& source, fs::path const& target,
    SyncBatch* sync, TargetCheck check = TargetCheck::Before)
{
    CheckedSource checked {{}, source};
    auto info = lstat_in_phase(files, source, sync);
    if (info && info->type == FileType::Symlink) {
        auto file = final_path(files, source);
        info = file ? files.stat(*file) : std::unexpected(file.error());
        if (file)
            checked.file = *file;
    }
    if (!info || info->type != FileType::Regular)
        return fail("MOD 源文件不存在：{}", path_to_string(source));
    checked.info = *info;
    if (check == TargetCheck::Before && path_exists_no_follow(files, target))
        return target_taken(target);
    return checked;
}

// Placements ask the target folder's device through the phase, once per folder.
bool one_volume(FileLayer& files, FileInfo const& source, fs::path const& target, SyncBatch& sync)
{
    auto device = sync.folder_device(files, split_path(target).folder);
    return !device || *device == source.device;
}

FileResult<fs::path> final_path(FileLayer& files, fs::path path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        auto info = files.lstat(path);
        if (!info)
            return std::unexpected(info.error());
        if (info->type != FileType::Symlink)
            return path;
        auto next = files.read_link(path);
        if (!next)
            return std::unexpected(next.error());
        path = next->is_absolute() ? *next : path.parent_path() / *next;
    }
    return file_error(ELOOP);
}

// Through the phase's open folders where it can, else by the paths; a
// folder that cannot be opened fails the path call the same way.
FileResult<void> make_link(FileLayer& files, fs::path const& file, fs::path const& target, SyncBatch& sync)
{
    auto source = split_path(file);
    auto created = split_path(target);
    if (!source.name.empty() && !created.name.empty()) {
        auto from = sync.open_folder(files, source.folder);
        auto to = from ? sync.open_folder(files, created.folder) : from;
        if (from && to)
            return files.link_at(*from, fs::path(source.name), *to, fs::path(created.name));
    }
    return files.link(file, target);
}

PlacedFile linked(FileInfo const& source)
{
    return {DeploymentMode::HardLink, {source.device, source.inode, std::nullopt, std::nullopt}};
}

// The hidden name a copy is written under, beside the target's.
std::string temp_name(std::string_view name)
{
    std::string temp = ".";
    temp += name;
    temp += ".korvel-part";
    return temp;
}

// Opens the temp name new in the target's folder. Under the game's write
// lock no placement of ours owns it, so a file there is left from a run that
// stopped mid-copy: it is removed (a link as itself) and the name made anew.
FileResult<FileHandle> open_temp(FileLayer& files, int folder, std::string const& name, fs::path const& temp,
    std::uint32_t permissions)
{
    auto opened = files.open_at(folder, fs::path(name), OpenFor::NewFile, permissions);
    if (!opened && opened.error() == std::errc::file_exists) {
        if (auto removed = files.unlink(temp); !removed)
            return std::unexpected(removed.error());
        opened = files.open_at(folder, fs::path(name), OpenFor::NewFile, permissions);
    }
    if (!opened)
        return std::unexpected(opened.error());
    return FileHandle(files, *opened);
}

// The source opened inside the phase's open folder of it, else by its path
// (links followed either way, as checked_source followed them).
FileResult<FileHandle> open_source(FileLayer& files, fs::path const& source, SyncBatch& sync)
{
    auto [folder, name] = split_path(source);
    if (!name.empty()) {
        if (auto fd = sync.open_folder(files, folder)) {
            auto opened = files.open_at(*fd, fs::path(name), OpenFor::Reading, 0);
            if (!opened)
                return std::unexpected(opened.error());
            return FileHandle(files, *opened);
        }
    }
    return open_file(files, source, OpenFor::Reading);
}

// The bytes go to a new file beside the target, which takes the target's
// name only once it is whole; the rename refuses a target that appeared
// meanwhile. A failure leaves neither name behind. The source is the file
// checked_source found (regular, its size and permissions read); the target
// is looked at here, after the source, and every call on the target side
// goes through its folder, opened once for the phase.
Result<PlacedFile> copy_into_place(FileLayer& files, fs::path const& source, FileInfo const& info,
    fs::path const& target, SyncBatch& sync)
{
    auto [folder_text, name_text] = split_path(target);
    if (name_text.empty())
        return copy_failed(source, target, std::make_error_code(std::errc::is_a_directory));
    auto folder = sync.open_folder(files, folder_text);
    if (!folder)
        return copy_failed(source, target, folder.error());
    fs::path const name(name_text);
    if (auto there = files.lstat_at(*folder, name); there || there.error() != std::errc::no_such_file_or_directory)
        return target_taken(target);
    auto const temp_leaf = temp_name(name_text);
    auto const temp = placement_temp_path(target);
    auto from = open_source(files, source, sync);
    if (!from)
        return copy_failed(source, target, from.error());
    auto to = open_temp(files, *folder, temp_leaf, temp, info.permissions);
    if (!to)
        return copy_failed(source, target, to.error());
    auto written = [&]() -> FileResult<FileInfo> {
        auto copied = kernel_copy(files, from->get(), to->get(), info.size, sync.reflinks());
        if (!copied)
            return std::unexpected(copied.error());
        auto made = files.fstat(to->get());
        if (!made)
            return made;
        if (auto closed = to->close(); !closed)
            return std::unexpected(closed.error());
        return made;
    }();
    if (!written) {
        *to = FileHandle();
        (void)files.unlink(temp);
        return copy_failed(source, target, written.error());
    }
    if (auto renamed = files.rename_no_replace_at(*folder, fs::path(temp_leaf), *folder, name); !renamed) {
        (void)files.unlink(temp);
        return copy_failed(source, target, renamed.error());
    }
    sync.note_folder(files, folder_text);
    return PlacedFile {DeploymentMode::Copy, {written->device, written->inode, written->size, written->modified_ns}};
}

}

std::optional<RecordedDeployment> parse_recorded_deployment(std::string_view text)
{
    auto mode = ascii_lower(trim_text(text));
    if (mode == "copy")
        return RecordedDeployment::Copy;
    if (mode == "hard_link")
        return RecordedDeployment::HardLink;
    if (mode == "symbolic_link")
        return RecordedDeployment::SymbolicLink;
    return std::nullopt;
}

void SyncBatch::note_folder(FileLayer& files, std::string_view folder)
{
    auto device = folder_device(files, folder);
    // A file system noted already keeps the folder it was noted by: most
    // placements of a phase land on one.
    if (device && m_folders.contains(*device))
        return;
    fs::path path(folder.empty() ? std::string_view(".") : folder);
    // A folder whose device cannot be read is kept on its own, so it is
    // still synced.
    if (device)
        m_folders.try_emplace(*device, std::move(path));
    else
        m_unknown.push_back(std::move(path));
}

void SyncBatch::take(SyncBatch&& other)
{
    for (auto& [device, folder] : other.m_folders)
        m_folders.try_emplace(device, std::move(folder));
    std::ranges::move(other.m_unknown, std::back_inserter(m_unknown));
    other.m_folders.clear();
    other.m_unknown.clear();
}

FileResult<std::uint64_t> SyncBatch::folder_device(FileLayer& files, std::string_view folder)
{
    if (auto known = m_devices.find(folder); known != m_devices.end())
        return known->second;
    auto device = files.device_of(fs::path(folder));
    if (device)
        m_devices.emplace(folder, *device);
    return device;
}

FileResult<int> SyncBatch::open_folder(FileLayer& files, std::string_view folder)
{
    // The folder of the last placements is the likeliest. A folder asked
    // again moves to the back, so the one closed for a new folder is never
    // one a placement holds (a placement holds two: its source's and its
    // target's).
    for (auto open = m_open.rbegin(); open != m_open.rend(); ++open) {
        if (open->folder != folder)
            continue;
        if (open != m_open.rbegin())
            std::rotate(std::next(open).base(), open.base(), m_open.end());
        return m_open.back().handle.get();
    }
    auto handle = open_file(files, folder.empty() ? fs::path(".") : fs::path(folder), OpenFor::Folder);
    if (!handle)
        return std::unexpected(handle.error());
    if (m_open.size() == kOpenFolders)
        m_open.pop_front();
    m_open.push_back({std::string(folder), *std::move(handle)});
    return m_open.back().handle.get();
}

Result<void> SyncBatch::flush(FileLayer& files)
{
    std::vector<fs::path> folders;
    for (auto& [device, folder] : m_folders)
        folders.push_back(std::move(folder));
    std::ranges::move(m_unknown, std::back_inserter(folders));
    m_folders.clear();
    m_unknown.clear();
    m_devices.clear();
    m_open.clear();
    for (auto const& folder : folders) {
        auto fd = open_file(files, folder, OpenFor::Folder);
        if (!fd)
            return failed(fd.error());
        if (auto synced = files.sync_file_system(fd->get()); !synced)
            return failed(synced.error());
    }
    return {};
}

fs::path placement_temp_path(fs::path const& target)
{
    auto [folder, name] = split_path(target);
    std::string temp(folder);
    if (!temp.empty() && temp.back() != '/')
        temp += '/';
    return temp + temp_name(name);
}

Result<void> check_deploy_paths(FileLayer& files, fs::path const& source, fs::path const& target)
{
    TRY(checked_source(files, source, target, nullptr));
    return {};
}

Result<PlacedFile> copy_deploy_file(FileLayer& files, fs::path const& source, fs::path const& target, SyncBatch& sync)
{
    // copy_into_place looks at the target itself, inside its folder.
    auto checked = TRY(checked_source(files, source, target, &sync, TargetCheck::ByTheCopy));
    return copy_into_place(files, source, checked.info, target, sync);
}

Result<PlacedFile> hard_link_deploy_file(FileLayer& files, fs::path const& source, fs::path const& target,
    SyncBatch& sync)
{
    auto checked = TRY(checked_source(files, source, target, &sync, TargetCheck::ByTheLink));
    if (!one_volume(files, checked.info, target, sync)) {
        if (path_exists_no_follow(files, target))
            return target_taken(target);
        return cross_volume(source, target);
    }
    if (auto made = make_link(files, checked.file, target, sync); !made) {
        if (made.error() == std::errc::file_exists)
            return target_taken(target);
        // Two mounts of one file system share st_dev, yet refuse a link
        // between them just as two file systems do.
        if (made.error() == std::errc::cross_device_link)
            return cross_volume(source, target);
        return link_failed(source, target, made.error());
    }
    sync.note_folder(files, split_path(target).folder);
    return linked(checked.info);
}

Result<PlacedFile> install_file_linked(FileLayer& files, fs::path const& source, fs::path const& target,
    SyncBatch& sync)
{
    auto checked = TRY(checked_source(files, source, target, &sync, TargetCheck::ByTheLink));
    bool across = !one_volume(files, checked.info, target, sync);
    if (!across) {
        auto made = make_link(files, checked.file, target, sync);
        if (made) {
            sync.note_folder(files, split_path(target).folder);
            return linked(checked.info);
        }
        if (made.error() == std::errc::file_exists)
            return target_taken(target);
        across = made.error() == std::errc::cross_device_link;
        if (!across) {
            logger()->warn("同盘硬链接失败，改为复制：source={}, target={}, error={}", log::outside(source),
                log::outside(target), os_error_text(made.error()));
        }
    }
    if (across) {
        logger()->info("跨盘安装（MOD 库与游戏不在同一个卷），直接复制：source={}, target={}", log::outside(source),
            log::outside(target));
    }
    return copy_into_place(files, source, checked.info, target, sync);
}

Result<PlacedFile> place_deploy_file(FileLayer& files, InstallMode mode, fs::path const& source,
    fs::path const& target, SyncBatch& sync)
{
    switch (mode) {
    case InstallMode::Copy:
        return copy_deploy_file(files, source, target, sync);
    case InstallMode::HardLink:
        return hard_link_deploy_file(files, source, target, sync);
    case InstallMode::None:
        break;
    }
    return install_file_linked(files, source, target, sync);
}

std::size_t placement_threads(std::size_t count)
{
    // A thread costs less than a few small copies or links do.
    constexpr std::size_t kFilesPerThread = 4;
    constexpr std::size_t kMostThreads = 8;
    return std::min({std::max<std::size_t>(1, count / kFilesPerThread), platform::usable_cores(), kMostThreads});
}

Result<void> place_on_threads(FileLayer& files, SyncBatch& sync, std::size_t count, std::size_t threads,
    std::function<std::unique_ptr<FileLayer>()> const& layer_for_thread, PlacementStep const& step)
{
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    if (threads == 1) {
        for (std::size_t index = 0; index < count; ++index)
            TRY(step(index, files, sync));
        return {};
    }
    // The file system takes one link or unlink at a time in a folder, so the
    // threads work apart: each starts on a segment of its own of the indexes
    // (neighbouring indexes share a folder), and one whose segment is done
    // takes the later half of the largest left, away from where its owner is.
    // A thread claims a short run of its segment at a time, so that what it
    // has not reached yet can still be taken by another.
    std::size_t const run = std::clamp<std::size_t>(count / (threads * 8), 1, 64);
    struct Segment {
        std::size_t next = 0;
        std::size_t end = 0;
        std::size_t left() const { return end - next; }
    };
    std::vector<Segment> segments(threads);
    for (std::size_t i = 0; i < threads; ++i)
        segments[i] = {count * i / threads, count * (i + 1) / threads};
    std::mutex segments_mutex;
    // The next run of the thread's segment, none once no index is left.
    auto take = [&](std::size_t own) -> std::optional<std::pair<std::size_t, std::size_t>> {
        std::lock_guard lock(segments_mutex);
        auto& mine = segments[own];
        if (mine.left() == 0) {
            auto& most = *std::ranges::max_element(segments, {}, &Segment::left);
            if (most.left() == 0)
                return std::nullopt;
            auto const half = most.next + most.left() / 2;
            mine = {half, most.end};
            most.end = half;
        }
        auto const first = mine.next;
        mine.next = std::min(mine.end, first + run);
        return std::pair(first, mine.next);
    };
    std::atomic<bool> stopped {false};
    std::mutex failure_mutex;
    std::optional<std::pair<std::size_t, std::string>> failure;
    auto work = [&](std::size_t own, FileLayer& layer, SyncBatch& batch) {
        while (auto taken = take(own)) {
            for (auto index = taken->first; index < taken->second; ++index) {
                if (stopped.load())
                    return;
                auto done = step(index, layer, batch);
                if (!done) {
                    std::lock_guard lock(failure_mutex);
                    if (!failure || index < failure->first)
                        failure.emplace(index, std::move(done).error());
                    stopped.store(true);
                    return;
                }
            }
        }
    };
    // The batch goes before its layer, through which it closes its folders.
    struct Helper {
        std::unique_ptr<FileLayer> layer;
        SyncBatch batch;
    };
    std::vector<Helper> helpers(threads - 1);
    {
        std::vector<std::jthread> running;
        for (auto& helper : helpers) {
            if (layer_for_thread)
                helper.layer = layer_for_thread();
            FileLayer& layer = helper.layer ? *helper.layer : files;
            try {
                running.emplace_back([&work, &layer, &helper, own = running.size() + 1] { work(own, layer, helper.batch); });
            } catch (std::system_error const& error) {
                // Fewer threads do the same work.
                logger()->warn("placement thread not started: {}", error.what());
                break;
            }
        }
        work(0, files, sync);
    }
    for (auto& helper : helpers)
        sync.take(std::move(helper.batch));
    if (failure)
        return fail_text(std::move(failure->second));
    return {};
}

Result<void> clear_deploy_target(FileLayer& files, fs::path const& target)
{
    auto info = files.lstat(target);
    if (!info) {
        if (info.error() == std::errc::no_such_file_or_directory)
            return {};
        return failed(info.error());
    }
    if (info->type == FileType::Directory)
        return fail("部署目标不是文件，已阻止覆盖：{}", path_to_string(target));
    if (auto removed = files.unlink(target); !removed)
        return failed(removed.error());
    return {};
}

bool path_exists_no_follow(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    return info || info.error() != std::errc::no_such_file_or_directory;
}

Result<bool> is_placed_file(FileLayer& files, fs::path const& target, PlacedIdentity const& identity)
{
    auto info = files.lstat(target);
    if (!info) {
        if (info.error() == std::errc::no_such_file_or_directory)
            return false;
        return failed(info.error());
    }
    return is_placed_file(*info, identity);
}

bool is_placed_file(FileInfo const& here, PlacedIdentity const& identity)
{
    if (here.type != FileType::Regular || here.device != identity.device || here.inode != identity.inode)
        return false;
    if (identity.size && *identity.size != here.size)
        return false;
    return !identity.modified_ns || *identity.modified_ns == here.modified_ns;
}

std::optional<std::string> volume_key(std::string_view path_text)
{
    auto text = ascii_lower(with_separators(path_text, PathFlavour::Windows));
    // The first `parts` components of what follows a prefix.
    auto component = [](std::string_view rest, int parts) {
        std::size_t end = 0;
        for (int part = 0; part < parts; ++part) {
            end = rest.find('\\', part == 0 ? 0 : end + 1);
            if (end == std::string_view::npos)
                return std::string(rest);
        }
        return std::string(rest.substr(0, end));
    };
    if (text.starts_with("\\\\?\\unc\\"))
        return "\\\\" + component(std::string_view(text).substr(8), 2);
    if (text.starts_with("\\\\?\\"))
        return component(std::string_view(text).substr(4), 1);
    if (!is_absolute_path_text(path_text, PathFlavour::Windows))
        return std::nullopt;
    if (text.starts_with("\\\\"))
        return "\\\\" + component(std::string_view(text).substr(2), 2);
    return text.substr(0, 2);
}

bool same_volume(FileLayer& files, fs::path const& source, fs::path const& target)
{
    auto from = files.device_of(source);
    auto to = files.device_of(target);
    return !from || !to || *from == *to;
}

}
