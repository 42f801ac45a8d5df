/*
 * Locates, opens and exports the log folder, and passes web links or local paths to the desktop's
 * opener. The log functions all take the folder from the storage context, while the opener
 * function depends only on its arguments.
 */
#include "games/logs.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <fmt/format.h>

#include "base/text/address.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/path_lookup.h"
#include "base/text/ascii.h"
#include "base/clock.h"
#include "platform/folders.h"
#include "storage/legacy_storage.h"

namespace korvel::games {

namespace fs = std::filesystem;

Result<std::string> get_log_dir_path(storage::StorageContext const& context)
{
    return path_to_string(TRY(storage::storage_logs_dir(context)));
}

Result<void> open_log_dir(storage::StorageContext const& context)
{
    auto folder = TRY(storage::storage_logs_dir(context));
    return storage::open_path_in_file_manager(*context.machine.opener, path_to_string(folder));
}

// Copies the log folder's top-level files into a new subfolder of the target. A failed copy ends
// the export and leaves the files already copied in place.
Result<model::MessageResult> export_logs(storage::StorageContext const& context, std::string const& target_dir)
{
    auto trimmed = trim_text(target_dir);
    if (trimmed.empty())
        return fail_text("请选择导出目录。");
    fs::path target(trimmed);
    TRY(storage::ensure_dir_writable(target));
    auto logs = TRY(storage::storage_logs_dir(context));
    // The name has one-second resolution, so two exports to one target within the same second
    // share a folder and replace files of the same name.
    fs::path export_dir = target / fmt::format("korvel-logs-{}", unix_now_secs());
    TRY(platform::ensure_dir(export_dir));

    std::uint64_t count = 0;
    std::error_code error;
    // Without a log folder the export still succeeds, with a count of 0 and an empty export
    // folder.
    if (fs::exists(logs, error)) {
        fs::directory_iterator it(logs, error);
        if (error)
            return fail_text(os_error_text(error));
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                return fail_text(os_error_text(error));
            std::error_code kind_error;
            // Subfolders are skipped, and so is an entry whose kind cannot be read, without
            // failing the export.
            if (!it->is_regular_file(kind_error) || !it->path().has_filename())
                continue;
            TRY(copy_file_replacing(platform::posix_file_layer(), it->path(), export_dir / it->path().filename()));
            ++count;
        }
    }
    return model::MessageResult {fmt::format("已导出 {} 个日志文件到目录。", count), path_to_string(export_dir)};
}

Result<void> open_external_target(platform::Opener const& opener, std::string const& target)
{
    auto trimmed = trim_text(target);
    if (trimmed.empty())
        return fail_text("目标链接不能为空。");
    bool web = address_kind(trimmed) == AddressKind::Web;
    // The web test comes first, so an address is never looked up as a path. A relative path is
    // refused even if it exists, as it would depend on the working directory.
    bool local = !web && fs::path(trimmed).is_absolute() && path_exists(fs::path(trimmed));
    if (!web && !local)
        return fail("只能打开 http/https 链接或已存在的本地路径：{}", trimmed);
    return opener.open(local ? trimmed : target);
}

}
