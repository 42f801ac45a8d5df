#include "library/mod_sync.h"

namespace korvel::library {

Result<std::size_t> sync_existing_mods(
    ImportSetup const&, std::string const&, std::filesystem::path const&, SyncTranslation)
{
    return fail_text("该功能尚未构建：sync_existing_mods");
}

}
