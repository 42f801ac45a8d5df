#include "storage/legacy_storage.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/folders.h"
#include "storage/store_lock.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

// Compared in blocks: a mod archive can be far larger than memory. Stream
// reads (unlike a buffer iterator) report a read error through the stream's
// state, which becomes the answer.
Result<bool> same_content(fs::path const& a, fs::path const& b)
{
    std::error_code error;
    auto const size_a = fs::file_size(a, error);
    if (error)
        return false;
    auto const size_b = fs::file_size(b, error);
    if (error || size_a != size_b)
        return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right)
        return fail_text(os_error_text(errno));
    std::vector<char> block_a(1 << 16);
    std::vector<char> block_b(1 << 16);
    for (;;) {
        left.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        right.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (left.bad() || right.bad())
            return fail_text(os_error_text(errno != 0 ? errno : EIO));
        auto const count = left.gcount();
        if (count != right.gcount() || !std::equal(block_a.begin(), block_a.begin() + count, block_b.begin()))
            return false;
        if (count == 0 || left.eof() || right.eof())
            return left.eof() == right.eof();
    }
}

Failure conflict(fs::path const& source, fs::path const& target)
{
    return fail("旧盒子 Storage 与当前数据冲突，未导入：{} -> {}", path_to_string(source), path_to_string(target));
}

bool is_link(fs::path const& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// An old store is the user's pick, but what lies inside it is not: a link
// there could bring any file of the user's into the store (a key file, say),
// or loop. Links are passed over and named in the log.
void skip_link(fs::path const& path)
{
    log::get("korvel_lib::mod_manager")->warn("import_legacy_storage: link skipped: path=\"{}\"", path_to_string(path));
}

// Walks the source as the copy will and finds what the copy would replace.
Result<void> check_import(fs::path const& source, fs::path const& target)
{
    std::error_code error;
    if (is_link(source))
        return {};
    auto target_status = fs::symlink_status(target, error);
    if (error || !fs::exists(target_status))
        return {};
    bool source_folder = fs::is_directory(fs::symlink_status(source, error));
    if (source_folder != fs::is_directory(target_status))
        return conflict(source, target);
    if (!source_folder)
        return TRY(same_content(source, target)) ? Result<void>() : conflict(source, target);
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
        TRY(check_import(it->path(), target / it->path().filename()));
    return {};
}

// Folders and plain files, never links; the check walks the same entries as
// the copy and leaves the reporting to it.
enum class LinkReport { Quiet,
    Log };

std::vector<fs::path> importable_entries(fs::path const& source, LinkReport report)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        auto status = it->symlink_status(kind_error);
        if (kind_error)
            continue;
        if (fs::is_directory(status) || fs::is_regular_file(status))
            entries.push_back(it->path());
        else if (fs::is_symlink(status) && report == LinkReport::Log)
            skip_link(it->path());
    }
    return entries;
}

// A folder's tree without its links (named in the log) and special files;
// what the check found the same at the target is replaced.
Result<void> copy_importable(fs::path const& entry, fs::path const& destination)
{
    TreeCopyPolicy const policy {
        .folders = TreeCopyPolicy::Folders::MayExist,
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
        .existing = TreeCopyPolicy::Existing::Replace,
        .left_out =
            [](fs::path const& path, FileType type) {
                if (type == FileType::Symlink)
                    skip_link(path);
            },
    };
    return copy_folder_tree(platform::posix_file_layer(), entry, destination, policy);
}

// The store's own `configs` or `mods`, when it is a folder and not a link.
bool is_store_folder(fs::path const& source, LinkReport report)
{
    std::error_code error;
    auto status = fs::symlink_status(source, error);
    if (fs::is_symlink(status) && report == LinkReport::Log)
        skip_link(source);
    return fs::is_directory(status);
}

Result<std::size_t> copy_entries(fs::path const& source, fs::path const& target)
{
    if (!is_store_folder(source, LinkReport::Log))
        return std::size_t {0};
    TRY(platform::ensure_dir(target));
    std::size_t count = 0;
    for (auto const& entry : importable_entries(source, LinkReport::Log)) {
        TRY(copy_importable(entry, target / entry.filename()));
        ++count;
    }
    return count;
}

Result<void> check_entries(fs::path const& source, fs::path const& target)
{
    if (!is_store_folder(source, LinkReport::Quiet))
        return {};
    for (auto const& entry : importable_entries(source, LinkReport::Quiet))
        TRY(check_import(entry, target / entry.filename()));
    return {};
}

}

Result<std::size_t> import_legacy_dir_contents(fs::path const& source, fs::path const& target)
{
    TRY(check_entries(source, target));
    return copy_entries(source, target);
}

Result<LegacyImportSummary> import_legacy_storage(StorageContext const& context, std::string const& source_path)
{
    fs::path source(trim_text(source_path));
    std::error_code error;
    if (source.empty() || !fs::is_directory(source, error))
        return fail_text("旧盒子 Storage 目录不存在。");
    auto app_data = TRY(app_data_dir(context));
    TRY(resolve_storage_root(context));
    // The root is resolved again under the store: a root change that ran
    // meanwhile has moved the store, and the import belongs in its new place.
    auto store_move = TRY(acquire_store_move());
    auto root = TRY(resolve_storage_root(context));

    TRY(check_entries(source / "configs", app_data / "configs"));
    TRY(check_entries(source / "mods", root / "mods"));
    auto configs = TRY(copy_entries(source / "configs", app_data / "configs"));
    auto mods = TRY(copy_entries(source / "mods", root / "mods"));
    return LegacyImportSummary {
        fmt::format("已导入旧盒子 Storage：配置 {} 项，模组资源 {} 项。", configs, mods),
        path_to_string(root),
    };
}

Result<void> open_path_in_file_manager(platform::Opener const& opener, std::string const& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (path.empty() || error || !fs::exists(status))
        return fail_text("目标路径不存在。");
    return opener.show_in_file_manager(path);
}

}
