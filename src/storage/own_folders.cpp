#include "storage/own_folders.h"

#include <array>

#include "platform/instance_lock.h"
#include "platform/secrets.h"
#include "platform/temp_files.h"
#include "storage/store_migration.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

// The storage root's folders that hold korvel's records and copies, not mods.
constexpr std::array<std::string_view, 6> kBookkeepingFolders {
    "backups", "mod-replacements", "pure-baselines", "deploy-journal", "displaced", "mod-trash"};

fs::path lexical(fs::path const& path)
{
    auto normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

// The path as written and as it really is (links on its way resolved).
std::vector<fs::path> forms_of(fs::path const& path)
{
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    std::vector<fs::path> forms {lexical(error ? path : absolute)};
    auto real = fs::weakly_canonical(path, error);
    if (!error && !real.empty() && lexical(real) != forms.front())
        forms.push_back(lexical(real));
    return forms;
}

// Equal, or one inside the other, by whole components.
bool overlaps(fs::path const& a, fs::path const& b)
{
    auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return left == a.end() || right == b.end();
}

}

std::vector<fs::path> own_data_folders(StorageContext const& context)
{
    std::vector<fs::path> folders;
    if (context.roaming_app_data_dir) {
        if (auto roaming = context.roaming_app_data_dir())
            folders.push_back(*roaming / kAppIdentifier);
    }
    if (context.machine.folders) {
        if (auto keys = platform::user_key_folder(*context.machine.folders))
            folders.push_back(*keys);
    }
    // Without a runtime folder these fall back to the private temporary
    // folder, where downloads wait for their import: that one stays open.
    auto const temp = platform::private_temp_dir();
    auto add_runtime = [&](Result<fs::path> const& folder) {
        if (folder && !(temp && overlaps(lexical(*folder), lexical(*temp))))
            folders.push_back(*folder);
    };
    if (context.machine.environment)
        add_runtime(platform::instance_folder(*context.machine.environment));
    add_runtime(platform::private_runtime_dir());
    if (auto root = resolve_storage_root(context)) {
        for (auto name : kBookkeepingFolders)
            folders.push_back(*root / name);
        for (auto name : kWorkFolders)
            folders.push_back(*root / name);
    }
    return folders;
}

Result<void> refuse_own_data_source(StorageContext const& context, fs::path const& source)
{
    auto const sources = forms_of(source);
    for (auto const& folder : own_data_folders(context)) {
        for (auto const& own : forms_of(folder)) {
            for (auto const& form : sources) {
                if (overlaps(form, own))
                    return fail_text(std::string(kOwnDataSourceRefused));
            }
        }
    }
    if (context.machine.folders && platform::UserKeyFile::of(*context.machine.folders).matches(source))
        return fail_text(std::string(kOwnDataSourceRefused));
    return {};
}

}
