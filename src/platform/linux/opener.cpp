#include "platform/opener.h"

#include <fmt/format.h>

#include "platform/process.h"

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

namespace {

bool is_uri_path_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

// "['file:///percent-encoded/path']": no quote or backslash can appear in it.
std::string file_uri_list(fs::path const& absolute)
{
    std::string uri = "file://";
    for (char c : absolute.native()) {
        if (is_uri_path_char(c))
            uri.push_back(c);
        else
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return "['" + uri + "']";
}

}

Result<void> open_in_file_manager(Processes const& processes, fs::path const& path)
{
    std::error_code error;
    // An absolute path can never be read as an option by xdg-open.
    fs::path absolute = fs::absolute(path, error);
    if (error)
        return fail_text(os_error_text(error));
    if (fs::is_directory(absolute, error))
        return open_with_default_handler(processes, absolute.string());
    fs::path folder = absolute.parent_path();
    if (folder.empty())
        folder = absolute;
    // The file manager's own interface selects the file in its folder; a
    // desktop without it (or without a session bus) gets the folder opened
    // instead. Both programs are found on the machine's PATH.
    ProcessRequest show;
    show.program = "gdbus";
    show.args = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
        "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", file_uri_list(absolute),
        ""};
    show.time_limit = std::chrono::seconds(3);
    if (auto shown = processes.run(show); shown && shown->succeeded())
        return {};
    return open_with_default_handler(processes, folder.string());
}

}
