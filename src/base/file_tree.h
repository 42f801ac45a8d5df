#pragma once

// Folder-wide steps made of file-layer calls, so that a failure or a crash at
// any one of them can be tested. Links are never followed (a link is removed
// or listed as itself) unless a tree copy's policy asks for the files they
// point to. Errors are the system's texts.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/file_layer.h"
#include "base/result.h"

namespace korvel {

// Makes the folder and every missing parent; an existing folder is fine.
Result<void> make_dirs(FileLayer& files, std::filesystem::path const& path);

// The bytes of `from` (open for reading, at its start) into `to` (new and
// empty) by the kernel alone: a reflink of the first `size` bytes where the
// file system shares blocks between files, else copy_file_range, which falls
// back to reading and writing where the kernel cannot copy between the two.
// `reflinks` says whether a reflink is worth a try; a file system that
// refuses one clears it, so a run of copies asks once. Answers the bytes
// copied: `size`, or fewer when the source ended first.
FileResult<std::uint64_t> kernel_copy(FileLayer& files, int from, int to, std::uint64_t size, bool& reflinks);

// What a new copy is once copy_file_new answers.
enum class NewCopy {
    // Closed: durable with the next sync of its file system (a caller that
    // copies many files syncs that once, after the last).
    Written,
    // On the disk (synced before it is closed) and whole: a source whose size
    // changed during the copy fails it with "复制时文件大小改变：{}".
    Durable,
};

// Copies a regular file's bytes by kernel_copy, with its permission bits
// (0777), into `to`, which is made new (never written through a link or
// over a file); on a failure the part made is removed. Answers the bytes
// copied.
Result<std::uint64_t> copy_file_new(FileLayer& files, std::filesystem::path const& from,
    std::filesystem::path const& to, NewCopy how = NewCopy::Written);

// Copies a regular file's bytes over `to` (made or replaced): the copy is
// written beside it as "<to>.tmp" and renamed over it, so `to` is the old file
// or the whole new one. Answers the bytes copied.
Result<std::uint64_t> copy_file_replacing(FileLayer& files, std::filesystem::path const& from,
    std::filesystem::path const& to);

// A file step for a tree copy's policy: a hard link of `from` at `to`, and a
// copy (copy_file_new) where the link cannot be made (another file system, a
// file system without hard links).
Result<void> link_or_copy_file(FileLayer& files, std::filesystem::path const& from, std::filesystem::path const& to);

// A file a tree copy has made, for a caller that checks or counts the copies.
struct CopiedFile {
    std::filesystem::path const& from;
    std::filesystem::path const& to;
    // The source as it was looked at before the copy.
    FileInfo const& source;
};

// What a tree copy does with the folders it makes, with links and special
// files (FIFOs, sockets, devices), and with what already stands where a file
// or link goes; how each file is copied, and who is told of each one.
struct TreeCopyPolicy {
    enum class Folders {
        New, // made new: one already there fails the copy
        MayExist, // made where missing, an existing one used
    };
    enum class Links {
        Refuse, // the copy fails
        Skip, // left out (told to `left_out`)
        Recreate, // made again as a link with the same target text
        CopyTarget, // the file it points to copied in its place: only for a tree the user picked as a whole
    };
    enum class Specials {
        Refuse, // the copy fails
        Skip, // left out (told to `left_out`)
    };
    enum class Existing {
        Refuse, // a file or link already at the target fails the copy
        Replace, // it is removed first, and the copy made new in its place
    };
    Folders folders = Folders::New;
    Links links = Links::Refuse;
    Specials specials = Specials::Refuse;
    Existing existing = Existing::Refuse;
    // Whether `from` itself is the file or folder the user picked, reached
    // by its path as given: a link there is followed, and anything but a
    // folder is copied as a file (so a FIFO or device named there fails the
    // copy, as copy_file_new refuses it). The entries below it are judged as
    // `links` and `specials` say.
    bool follow_from = false;
    // Makes each folder of the copy, `to` itself first; as `folders` says when empty.
    std::function<Result<void>(FileLayer&, std::filesystem::path const& folder)> make_folder {};
    // Copies one regular file to `to`; copy_file_new (which fails where
    // anything stands) when empty. Under Existing::Replace what stood there
    // is gone before it is called.
    std::function<Result<void>(FileLayer&, std::filesystem::path const& from, std::filesystem::path const& to)>
        copy_file {};
    // Asked of each entry before it is copied (`from` itself first, links and
    // special files included, as the copy looked at them): false leaves it
    // out unseen (a folder with all it holds), a failure ends the copy.
    std::function<Result<bool>(std::filesystem::path const& entry, FileInfo const& info)> admit {};
    // The failure for a refused link or special file; the system's text when
    // empty ("Too many levels of symbolic links", "Operation not supported").
    std::function<Failure(std::filesystem::path const& entry)> refusal {};
    // Told of each link or special file left out.
    std::function<void(std::filesystem::path const& entry, FileType type)> left_out {};
    // Told of each regular file once it is copied (progress, or a check of the
    // copy); a failure it answers ends the copy.
    std::function<Result<void>(CopiedFile const& copied)> copied {};
};

// Copies a file, or a folder with everything in it, to `to` as the policy
// says; a link is never followed unless the policy copies link targets or
// follows `from`.
Result<void> copy_folder_tree(FileLayer& files, std::filesystem::path const& from, std::filesystem::path const& to,
    TreeCopyPolicy const& policy);

// Removes a file or link, or a folder with everything in it. A missing path
// is an error. Nothing of another file system is entered or removed: a mount
// point met inside (or the folder itself, when it is one) is kept, everything
// else goes, and the answer is a failure naming what was kept.
Result<void> remove_tree(FileLayer& files, std::filesystem::path const& path);

}
