#pragma once

// The download tool, an outside launcher ("Plain Craft Launcher 2.exe") that
// the page offers to start. Its copy lives in "download-tools/pcl2" under the
// storage root; when missing it is installed from the copy shipped with the
// program, found in the first "tools" folder that holds it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "platform/machine.h"

namespace korvel::downloads {

inline constexpr char kDownloadToolFileName[] = "Plain Craft Launcher 2.exe";

// "<storage root>/download-tools/pcl2"; looking it up creates nothing.
std::filesystem::path download_tool_dir(std::string const& storage_root);

// The "tools" folders a shipped copy may sit in, in the order they are tried:
// under the program's resource folder ("<exe dir>/../share/korvel"), its
// "resources" folder, beside the program, its "resources" folder, and the
// source tree's resources of a development build.
std::vector<std::filesystem::path> download_tool_search_dirs(platform::Machine const& machine);

// The first of the folders that holds the tool file.
std::optional<std::filesystem::path> shipped_download_tool_path(std::vector<std::filesystem::path> const& tools_dirs);

struct DownloadToolStatus {
    std::string expectedDir;
    std::string expectedFilePath;
    bool installed = false;
    bool bundledAvailable = false;
};

json::RecordCodec<DownloadToolStatus> const& json_codec(json::Tag<DownloadToolStatus>);

DownloadToolStatus download_tool_status(std::string const& storage_root,
    std::vector<std::filesystem::path> const& tools_dirs);

// Installs the shipped copy when the tool file is missing, then starts the
// tool in its folder (a Windows program: through the platform's runner).
// Answers the tool file's path.
using ProgramStarter = std::function<Result<void>(std::filesystem::path const& program)>;
Result<std::filesystem::path> launch_download_tool(std::string const& storage_root,
    std::vector<std::filesystem::path> const& tools_dirs, ProgramStarter const& start);

// The machine's start of a Windows program, without arguments, in its own folder.
ProgramStarter download_tool_starter(platform::Machine const& machine);

}
