/*
 * Maps each shared file to its name and byte-order-mark handling in one table. Reading and
 * updating both go through shared_app_file_path and rule_for, so they agree on the file and on how
 * its text begins.
 */
#include "storage/shared_app_files.h"

#include <iterator>

namespace korvel::storage {

namespace {

struct SharedAppFileRule {
    std::string_view name;
    ByteOrderMark mark;
};

// Indexed by SharedAppFile.
constexpr SharedAppFileRule kRules[] = {
    {kModInstallModesFileName, ByteOrderMark::Skip},
    {kPakAssignmentsFileName, ByteOrderMark::Keep},
};
// Checks the number of rows, not their order, which must follow the enum. A value added after
// PakAssignments needs a row and must replace it in this check.
static_assert(std::size(kRules) == static_cast<std::size_t>(SharedAppFile::PakAssignments) + 1);

SharedAppFileRule const& rule_for(SharedAppFile file)
{
    return kRules[static_cast<std::size_t>(file)];
}

}

Result<std::filesystem::path> shared_app_file_path(StorageContext const& context, SharedAppFile file)
{
    return TRY(app_data_dir(context)) / std::string(rule_for(file).name);
}

Result<std::optional<std::string>> read_shared_app_file(StorageContext const& context, SharedAppFile file)
{
    auto path = TRY(shared_app_file_path(context, file));
    return read_file_if_exists(path, rule_for(file).mark);
}

Result<void> update_shared_app_file(StorageContext const& context, SharedAppFile file, FileChange const& change)
{
    auto path = TRY(shared_app_file_path(context, file));
    return update_file(*context.files, path, rule_for(file).mark, change, LockScope::AllProcesses);
}

}
