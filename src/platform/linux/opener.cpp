#include "platform/opener.h"

namespace korvel::platform {

namespace fs = std::filesystem;

Result<void> open_with_default_handler(Processes const& processes, std::string const& target)
{
    if (target.empty())
        return fail_text("打开目标不能为空。");
    if (target.front() == '-')
        return fail("拒绝打开以“-”开头的目标：{}", target);
    TRY(processes.spawn_detached("xdg-open", {target}, std::nullopt));
    return {};
}

Result<void> open_in_file_manager(Processes const& processes, fs::path const& path)
{
    std::error_code error;
    // An absolute path can never be read as an option by xdg-open.
    fs::path absolute = fs::absolute(path, error);
    if (error)
        return fail_text(os_error_text(error));
    fs::path folder = fs::is_directory(absolute, error) ? absolute : absolute.parent_path();
    if (folder.empty())
        folder = absolute;
    return open_with_default_handler(processes, folder.string());
}

}
