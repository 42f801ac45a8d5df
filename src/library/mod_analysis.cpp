#include "library/mod_analysis.h"

#include <system_error>

#include "platform/folders.h"

namespace korvel::library {

namespace fs = std::filesystem;

Result<model::ModAnalysisEntry> build_mod_analysis_entry(model::ModListEntry const& mod)
{
    model::ModAnalysisEntry entry;
    entry.file_name = mod.file_name;
    entry.enabled = mod.enabled;
    entry.kind = mod.kind;
    std::error_code error;
    if (fs::is_directory(fs::path(mod.path), error))
        entry.relative_files = TRY(platform::list_relative_files_sorted(fs::path(mod.path)));
    else
        entry.relative_files = {mod.file_name};
    entry.file_count = entry.relative_files.size();
    return entry;
}

}
