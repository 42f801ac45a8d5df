#pragma once

// The small pieces every deployment step shares: its log, the wording of a
// failed file call, and a look at a path that tells "nothing there" apart
// from a failure.

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/file_layer.h"
#include "base/log.h"
#include "base/result.h"

namespace korvel::deploy {

inline auto logger()
{
    return log::get("korvel_lib::mod_manager");
}

inline Failure failed(std::error_code const& error)
{
    return fail_text(os_error_text(error));
}

inline bool is_missing(std::error_code const& error)
{
    return error == std::errc::no_such_file_or_directory;
}

// A failed look at a deployment path: a link on its way (the run's file
// layer refuses those below a game's roots) is named as such.
inline Failure failed_at(std::filesystem::path const& path, std::error_code const& error)
{
    if (error == std::errc::too_many_symbolic_link_levels)
        return fail("部署路径经过符号链接，已阻止：{}", path.string());
    return failed(error);
}

// The path without "." and ".." parts and without a trailing separator.
inline std::filesystem::path normal(std::filesystem::path const& path)
{
    auto lexical = path.lexically_normal();
    if (lexical.has_filename())
        return lexical;
    return lexical.parent_path();
}

// The entry at the path (links not followed), none when nothing is there.
inline Result<std::optional<FileInfo>> look(FileLayer& files, std::filesystem::path const& path)
{
    auto info = files.lstat(path);
    if (info)
        return *info;
    if (is_missing(info.error()))
        return std::nullopt;
    return failed(info.error());
}

}
