/*
 * Finds, installs and starts a separate download program. The installed copy lives under the
 * storage root, and launching copies a shipped one there first when none is present. The status
 * query uses the same path rules but changes nothing on disk. The process start is passed in as a
 * function, so the launch logic does not depend on how programs are run.
 */
#include "downloads/download_tool.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include "base/text/utf8.h"

#ifndef KORVEL_DEV_RESOURCES_DIR
#define KORVEL_DEV_RESOURCES_DIR ""
#endif

namespace korvel::downloads {

namespace fs = std::filesystem;

namespace {

// An entry exists when its attributes can be read; what kind it is does not matter.
bool path_exists(fs::path const& path)
{
    // symlink_status does not follow links, so a dangling link counts as existing. A read error
    // gives a status for which exists() is false instead of throwing.
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

}

fs::path download_tool_dir(std::string const& storage_root)
{
    return fs::path(storage_root) / "download-tools" / "pcl2";
}

std::vector<fs::path> download_tool_search_dirs(platform::Machine const& machine)
{
    // The order is the search priority, because shipped_download_tool_path takes the first match.
    std::vector<fs::path> dirs;
    if (auto exe = machine.folders->executable_dir()) {
        // Normalizing works on the text alone: an executable in /opt/k/bin gives
        // /opt/k/share/korvel.
        auto resources = (*exe / ".." / "share" / "korvel").lexically_normal();
        dirs.push_back(resources / "tools");
        dirs.push_back(resources / "resources" / "tools");
        dirs.push_back(*exe / "tools");
        dirs.push_back(*exe / "resources" / "tools");
    }
    // Comes last, so a copy near the executable wins over the development one.
    if (std::string_view dev = KORVEL_DEV_RESOURCES_DIR; !dev.empty())
        dirs.push_back(fs::path(dev) / "tools");
    return dirs;
}

std::optional<fs::path> shipped_download_tool_path(std::vector<fs::path> const& tools_dirs)
{
    for (auto const& dir : tools_dirs)
        if (auto candidate = dir / kDownloadToolFileName; path_exists(candidate))
            return candidate;
    return std::nullopt;
}

json::RecordCodec<DownloadToolStatus> const& json_codec(json::Tag<DownloadToolStatus>)
{
    using S = DownloadToolStatus;
    // Built once and kept for the life of the process, which keeps the returned reference valid.
    static json::RecordCodec<S> const codec {"DownloadToolStatus", {
                                                                       json::field("expectedDir", &S::expectedDir),
                                                                       json::field("expectedFilePath", &S::expectedFilePath),
                                                                       json::field("installed", &S::installed),
                                                                       json::field("bundledAvailable", &S::bundledAvailable),
                                                                   }};
    return codec;
}

DownloadToolStatus download_tool_status(std::string const& storage_root, std::vector<fs::path> const& tools_dirs)
{
    auto dir = download_tool_dir(storage_root);
    auto file = dir / kDownloadToolFileName;
    // The values fill the struct by position; swapping the two path members would go unnoticed by
    // the compiler. The last two flags are independent: a tool can be installed without a shipped
    // copy, and the reverse.
    return {utf8_lossy(dir.string()), utf8_lossy(file.string()), path_exists(file),
        shipped_download_tool_path(tools_dirs).has_value()};
}

Result<fs::path> launch_download_tool(std::string const& storage_root, std::vector<fs::path> const& tools_dirs,
    ProgramStarter const& start)
{
    auto dir = download_tool_dir(storage_root);
    auto file = dir / kDownloadToolFileName;
    // An installed file is used as it stands and never replaced by the shipped one, even if they
    // differ.
    if (!path_exists(file)) {
        auto shipped = shipped_download_tool_path(tools_dirs);
        if (!shipped)
            return fail("未检测到下载工具，请先把 Plain Craft Launcher 2.exe 放到：{}", utf8_lossy(dir.string()));
        auto& files = platform::posix_file_layer();
        // The folder must exist before the copy; on a first launch it may not.
        TRY(make_dirs(files, dir));
        // A copy cut short must not stand under the tool's name: the next
        // launch would take it as installed and start a broken program.
        if (auto copied = copy_file_replacing(files, *shipped, file); !copied)
            return fail("准备下载工具失败：{}", copied.error());
    }
    // If the start fails, the copied file stays, so the next launch goes straight to this step.
    TRY(start(file));
    return file;
}

ProgramStarter download_tool_starter(platform::Machine const& machine)
{
    // Captures its own copy of the processes handle rather than the machine reference, so the
    // starter does not refer to the Machine object after this returns.
    return [processes = machine.processes](fs::path const& program) -> Result<void> {
        auto started = processes->spawn_windows_program(program, {}, program.parent_path());
        if (!started)
            return fail("启动下载工具失败：{}", started.error());
        return {};
    };
}

}
