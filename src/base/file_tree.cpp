/*
 * Copies and removes files and folder trees through a FileLayer, wording its error codes as
 * failures. copy_folder_tree examines the root and hands it to copy_tree_entry, which recurses
 * into folders and lets the TreeCopyPolicy decide about links, special files and existing targets.
 * Without a copy callback, files go through copy_file_new, which asks kernel_copy for a shared
 * clone before copying bytes. remove_tree works from the leaves up and stays on one file system. A
 * failure ends the walk, and what was copied or removed by then stays so.
 */
#include "base/file_tree.h"

#include <string>
#include <vector>

namespace korvel {

namespace fs = std::filesystem;

namespace {

Failure failed(std::error_code const& error)
{
    return fail_text(os_error_text(error));
}

}

// Makes the missing ancestors first, then the folder: with only "a" present, "a/b/c" makes "a/b"
// and then "a/b/c". stat follows links, so a link to a folder counts as one.
Result<void> make_dirs(FileLayer& files, fs::path const& path)
{
    if (path.empty())
        return {};
    auto existing = files.stat(path);
    if (existing) {
        if (existing->type == FileType::Directory)
            return {};
        return failed(std::make_error_code(std::errc::not_a_directory));
    }
    // Only a missing path is a reason to create; other errors, such as denied access, are reported
    // as they are.
    if (existing.error() != std::errc::no_such_file_or_directory)
        return failed(existing.error());
    // The root is its own parent, so the comparison ends the recursion there.
    if (auto parent = path.parent_path(); !parent.empty() && parent != path)
        TRY(make_dirs(files, parent));
    // Trailing separators name the same folder as their parent component.
    if (!path.has_filename())
        return {};
    if (auto made = files.mkdir(path, 0777); !made) {
        // Made by someone else meanwhile.
        if (made.error() == std::errc::file_exists) {
            // The same error comes when a file or a dangling link holds the name, so only a folder
            // found now counts as success.
            if (auto now = files.stat(path); now && now->type == FileType::Directory)
                return {};
        }
        return failed(made.error());
    }
    return {};
}

namespace {

Result<void> refuse(TreeCopyPolicy const& policy, fs::path const& entry, std::errc error)
{
    if (policy.refusal)
        return policy.refusal(entry);
    return failed(std::make_error_code(error));
}

// Answers success, so the walk goes on with the next entry.
Result<void> leave_out(TreeCopyPolicy const& policy, fs::path const& entry, FileType type)
{
    if (policy.left_out)
        policy.left_out(entry, type);
    return {};
}

// Clears the way for a file or link under Existing::Replace; what stands
// there otherwise makes the copy fail as it is made.
Result<void> clear_target(FileLayer& files, TreeCopyPolicy const& policy, fs::path const& to)
{
    // lstat also finds a dangling link, which would still block the new entry. A folder in the way
    // is not replaced, because unlink refuses folders.
    if (policy.existing != TreeCopyPolicy::Existing::Replace || !files.lstat(to))
        return {};
    if (auto removed = files.unlink(to); !removed)
        return failed(removed.error());
    return {};
}

// The link's text is copied unchanged, so a relative target is resolved from the new place. It is
// read before the old entry is cleared, so a failed read costs nothing at the destination.
Result<void> copy_link(FileLayer& files, fs::path const& from, fs::path const& to, TreeCopyPolicy const& policy)
{
    auto target = files.read_link(from);
    if (!target)
        return failed(target.error());
    TRY(clear_target(files, policy, to));
    if (auto made = files.symlink(*target, to); !made)
        return failed(made.error());
    return {};
}

// A regular file, or a link's target under Links::CopyTarget (the file
// copies open and look at what the path names).
Result<void> copy_one_file(FileLayer& files, fs::path const& from, fs::path const& to, FileInfo const& source,
    TreeCopyPolicy const& policy)
{
    // This has to come before the copy, since copy_file_new creates its target as a new file and
    // fails on an existing one.
    TRY(clear_target(files, policy, to));
    if (policy.copy_file)
        TRY(policy.copy_file(files, from, to));
    else
        TRY(copy_file_new(files, from, to));
    // Runs once the file is complete; a failure from the callback ends the whole tree copy.
    if (policy.copied)
        TRY(policy.copied(CopiedFile {from, to, source}));
    return {};
}

Result<void> copy_entry(FileLayer& files, fs::path const& from, fs::path const& to, FileInfo const& info,
    TreeCopyPolicy const& policy)
{
    using Links = TreeCopyPolicy::Links;
    switch (info.type) {
    case FileType::Regular:
        return copy_one_file(files, from, to, info, policy);
    case FileType::Symlink:
        switch (policy.links) {
        case Links::Refuse:
            return refuse(policy, from, std::errc::too_many_symbolic_link_levels);
        case Links::Skip:
            return leave_out(policy, from, info.type);
        case Links::Recreate:
            return copy_link(files, from, to, policy);
        case Links::CopyTarget: {
            // A dangling link fails here, before anything at the target is cleared.
            auto pointed = files.stat(from);
            if (!pointed)
                return failed(pointed.error());
            return copy_one_file(files, from, to, *pointed, policy);
        }
        }
        break;
    // Folders are handled by copy_tree_entry and do not arrive here.
    case FileType::Directory:
    case FileType::Other:
        break;
    }
    if (policy.specials == TreeCopyPolicy::Specials::Skip)
        return leave_out(policy, from, info.type);
    return refuse(policy, from, std::errc::operation_not_supported);
}

// The policy's own callback comes first. Otherwise MayExist merges into an existing folder and
// makes missing parents, while the plain mkdir fails in both cases.
Result<void> make_folder(FileLayer& files, fs::path const& to, TreeCopyPolicy const& policy)
{
    if (policy.make_folder)
        return policy.make_folder(files, to);
    if (policy.folders == TreeCopyPolicy::Folders::MayExist)
        return make_dirs(files, to);
    if (auto made = files.mkdir(to, 0777); !made)
        return failed(made.error());
    return {};
}

// One entry as `info` says it is; `named` for the followed `from` of
// follow_from, which is copied as a file when it is not a folder.
Result<void> copy_tree_entry(FileLayer& files, fs::path const& from, fs::path const& to, FileInfo const& info,
    TreeCopyPolicy const& policy, bool named)
{
    // Asked before anything is made, so a folder that is not admitted is left out with all it
    // holds.
    if (policy.admit && !TRY(policy.admit(from, info)))
        return {};
    if (info.type != FileType::Directory)
        return named ? copy_one_file(files, from, to, info, policy) : copy_entry(files, from, to, info, policy);
    TRY(make_folder(files, to, policy));
    auto names = files.read_dir(from);
    if (!names)
        return failed(names.error());
    for (auto const& name : *names) {
        // Children are examined with lstat and passed as not named, so following a link applies to
        // the root alone and links below it obey policy.links.
        auto entry = files.lstat(from / name);
        if (!entry)
            return failed(entry.error());
        TRY(copy_tree_entry(files, from / name, to / name, *entry, policy, false));
    }
    return {};
}

}

Result<void> link_or_copy_file(FileLayer& files, fs::path const& from, fs::path const& to)
{
    // Whatever made the link fail, a copy is tried; an existing `to` makes that fail too. A hard
    // link shares its contents with `from`, so a later write in place through either name shows in
    // both.
    if (files.link(from, to))
        return {};
    TRY(copy_file_new(files, from, to));
    return {};
}

Result<void> copy_folder_tree(FileLayer& files, fs::path const& from, fs::path const& to, TreeCopyPolicy const& policy)
{
    auto info = policy.follow_from ? files.stat(from) : files.lstat(from);
    if (!info)
        return failed(info.error());
    return copy_tree_entry(files, from, to, *info, policy, policy.follow_from);
}

// `reflinks` is read and written: a caller that keeps it across files pays for an unsupported
// clone once. A clone moves no offsets, so the fallback starts at the same positions.
FileResult<std::uint64_t> kernel_copy(FileLayer& files, int from, int to, std::uint64_t size, bool& reflinks)
{
    if (size > 0 && reflinks) {
        auto cloned = files.clone_file(from, to, size);
        if (cloned)
            return size;
        // A refusal of the file system (or of these two together) holds for
        // the files after this one; any other failure is this file's, and its
        // bytes still go by copy_file_range, which answers for them.
        auto const error = cloned.error();
        if (error == std::errc::operation_not_supported || error == std::errc::cross_device_link
            || error == std::errc::invalid_argument || error == std::errc::inappropriate_io_control_operation
            || error == std::errc::function_not_supported)
            reflinks = false;
    }
    return files.copy_file_range(from, to, size);
}

// Opens, measures, creates, copies, syncs if Durable, and closes; a failure after the target was
// created unlinks it again.
Result<std::uint64_t> copy_file_new(FileLayer& files, fs::path const& from, fs::path const& to, NewCopy how)
{
    auto source = open_file(files, from, OpenFor::Reading);
    if (!source)
        return failed(source.error());
    // The file opened is the one measured, whatever the path names by now.
    auto info = files.fstat(source->get());
    if (!info)
        return failed(info.error());
    // The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    auto target = open_file(files, to, OpenFor::NewFile, info->permissions & 0777);
    if (!target)
        return failed(target.error());
    bool reflinks = true;
    auto copied = kernel_copy(files, source->get(), target->get(), info->size, reflinks);
    FileResult<void> synced = copied && how == NewCopy::Durable ? files.fsync(target->get()) : FileResult<void>();
    // A skipped step holds an empty success, so the selection below reports the first step that
    // really failed.
    FileResult<void> closed = copied && synced ? target->close() : FileResult<void>();
    if (!copied || !synced || !closed) {
        auto error = !copied ? copied.error() : !synced ? synced.error()
                                                        : closed.error();
        // Closes the descriptor if the copy or sync failed before close() ran; after close() it
        // holds -1 and nothing is closed twice.
        target = FileHandle();
        (void)files.unlink(to);
        return failed(error);
    }
    // A source that shrank after fstat yields fewer bytes than measured. Without Durable, the
    // short count goes to the caller as the result.
    if (how == NewCopy::Durable && *copied != info->size) {
        (void)files.unlink(to);
        return fail("复制时文件大小改变：{}", from.string());
    }
    return *copied;
}

// Writes the copy beside the target and renames it over, so `to` names either the old file or the
// finished new one. Staying in the same folder keeps the rename within one file system.
Result<std::uint64_t> copy_file_replacing(FileLayer& files, fs::path const& from, fs::path const& to)
{
    auto temp = to;
    // Appends to the file name, "a.txt" to "a.txt.tmp"; a leftover of that name is removed first
    // because copy_file_new refuses an existing target.
    temp += ".tmp";
    (void)files.unlink(temp);
    auto copied = TRY(copy_file_new(files, from, temp));
    if (auto renamed = files.rename(temp, to); !renamed) {
        (void)files.unlink(temp);
        return failed(renamed.error());
    }
    return copied;
}

namespace {

// Removes what lies on `device` below and at the path; an entry of another
// file system (a mount point) is kept with all it holds and named in `kept`.
// Answers whether the path is gone.
Result<bool> remove_on_device(FileLayer& files, fs::path const& path, std::uint64_t device, std::vector<fs::path>& kept)
{
    // lstat sees a link itself, so the link is removed and its target left alone.
    auto info = files.lstat(path);
    if (!info)
        return failed(info.error());
    if (info->device != device) {
        kept.push_back(path);
        return false;
    }
    if (info->type != FileType::Directory) {
        if (auto removed = files.unlink(path); !removed)
            return failed(removed.error());
        return true;
    }
    auto names = files.read_dir(path);
    if (!names)
        return failed(names.error());
    bool all = true;
    // The recursive call stands before `&& all`, so the remaining entries are still visited after
    // one was kept; the other order would skip them.
    for (auto const& name : *names)
        all = TRY(remove_on_device(files, path / name, device, kept)) && all;
    // A folder above a kept mount point is not empty and rmdir would fail, so it stays, as do its
    // ancestors up to the root of the removal.
    if (!all)
        return false;
    if (auto removed = files.rmdir(path); !removed)
        return failed(removed.error());
    return true;
}

}

Result<void> remove_tree(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    if (!info)
        return failed(info.error());
    // The path itself is a mount point when its parent lies on another file system.
    auto device = info->device;
    // Taking the parent's device makes a mounted root count as foreign: a folder on device 7 under
    // a parent on device 3 is compared with 3 and kept whole. With no parent component or an
    // unreadable parent, its own device stands.
    if (auto parent = path.parent_path(); info->type == FileType::Directory && !parent.empty() && parent != path) {
        if (auto above = files.lstat(parent); above)
            device = above->device;
    }
    std::vector<fs::path> kept;
    TRY(remove_on_device(files, path, device, kept));
    // By now everything else is already gone; the failure below only reports which mount points
    // remain.
    if (kept.empty())
        return {};
    std::string named;
    for (auto const& mount : kept)
        named += (named.empty() ? "" : "、") + mount.string();
    return fail("没有删除另一个文件系统上的内容，已保留挂载点：{}", named);
}

}
