/*
 * Loads, saves and edits the import rules of all games as one record. Each operation on the file
 * first works out its path, then takes the file lock, and only then calls read_at or write_at,
 * which take no lock themselves and rely on the caller holding it. Looking up one game goes
 * through the full load.
 */
#include "storage/import_rules_store.h"

#include "platform/atomic_file.h"
#include "base/file_lock.h"
#include "base/text/utf8.h"
#include "platform/folders.h"

namespace korvel::storage {

namespace {

Result<model::ImportRulesFile> read_at(std::filesystem::path const& path)
{
    // Two levels of answer: an error means the read failed, an empty optional means there is no
    // file. Keeping them apart stops an unreadable file from passing as an empty record that a
    // later write would put in its place.
    auto text = read_file_if_exists(path);
    if (!text)
        return fail_text(text.error());
    if (!*text)
        return model::ImportRulesFile {};
    TRY(require_utf8(**text));
    return model::read_import_rules_file(**text);
}

Result<void> write_at(std::filesystem::path const& path, model::ImportRulesFile const& file)
{
    if (auto made = platform::ensure_dir(path.parent_path()); !made)
        return fail_text(made.error());
    return write_file_atomic(path, model::write_import_rules_file(file));
}

}

Result<std::filesystem::path> import_rules_path(StorageContext const& context)
{
    auto dir = app_data_dir(context);
    if (!dir)
        return fail_text(dir.error());
    return *dir / std::string(kImportRulesFileName);
}

Result<model::ImportRulesFile> load_import_rules_file(StorageContext const& context)
{
    auto path = import_rules_path(context);
    if (!path)
        return fail_text(path.error());
    FileLock lock(*path, LockScope::AllProcesses, platform::posix_file_layer());
    return read_at(*path);
}

Result<void> save_import_rules_file(StorageContext const& context, model::ImportRulesFile const& file)
{
    auto path = import_rules_path(context);
    if (!path)
        return fail_text(path.error());
    // Covers this write alone, so a load followed by a save can overwrite a change made in
    // between; edits belong in update_import_rules_file.
    FileLock lock(*path, LockScope::AllProcesses, platform::posix_file_layer());
    return write_at(*path, file);
}

Result<void> update_import_rules_file(StorageContext const& context, ImportRulesChange const& change)
{
    auto path = import_rules_path(context);
    if (!path)
        return fail_text(path.error());
    // Held until the function returns, so `change` runs under it and should be quick.
    FileLock lock(*path, LockScope::AllProcesses, platform::posix_file_layer());
    auto file = read_at(*path);
    if (!file)
        return fail_text(file.error());
    if (auto changed = change(*file); !changed)
        return fail_text(changed.error());
    return write_at(*path, *file);
}

Result<model::ImportInstallRules> get_import_rules(StorageContext const& context, std::string_view game_id)
{
    auto file = load_import_rules_file(context);
    if (!file)
        return fail_text(file.error());
    // The lock is already released here; the search runs on the loaded copy.
    auto found = file->games.find(std::string(game_id));
    if (found == file->games.end())
        return model::ImportInstallRules {};
    return model::clone_import_install_rules(found->second);
}

}
