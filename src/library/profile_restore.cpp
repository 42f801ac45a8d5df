/*
 * Restores a saved profile in two passes over its entries, sorted by index. The first switches
 * mods whose state differs; the second turns the entries into a load order against a freshly
 * loaded view and applies it. Both match entries to mods through the same lookup, and entries
 * without a listed mod are skipped.
 */
#include "library/profile_restore.h"

#include <algorithm>
#include <filesystem>

#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "library/mod_profile_store.h"
#include "library/mod_reorder.h"
#include "platform/folders.h"

namespace korvel::library {

namespace fs = std::filesystem;

model::ModListEntry const* find_profile_mod_entry(
    std::vector<model::ModListEntry> const& mods, model::ModOrderEntry const& entry)
{
    // An identifier that no listed mod carries is not the end: the search falls through to the
    // name.
    if (entry.qv_uuid && !is_blank(*entry.qv_uuid)) {
        auto it = std::ranges::find_if(mods, [&](model::ModListEntry const& mod) { return mod.qv_uuid == entry.qv_uuid; });
        if (it != mods.end())
            return &*it;
    }
    auto it = std::ranges::find(mods, entry.name, &model::ModListEntry::name);
    return it == mods.end() ? nullptr : &*it;
}

Result<model::GameView> restore_mod_profile(
    ModBatchContext const& context, std::string_view game_id, std::string const& profile_id)
{
    auto view = TRY(load_game_view(context.storage, game_id, context.lister));
    if (!view.mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    // The identifier passes both checks before it becomes part of a path.
    auto const id = TRY(validate_file_name(profile_id));
    TRY(check_profile_id(id));
    auto const path = fs::path(*view.mods_dir) / kOrdersFolder / id;
    if (!platform::path_entry_exists(path))
        return fail_text("配置方案不存在或已损坏。");
    auto profile = TRY(read_mod_order_file_at(path));
    auto entries = profile.mod_order;
    std::ranges::stable_sort(entries, {}, &model::ModOrderEntry::index);

    for (auto const& entry : entries) {
        // Looked up anew for each entry, since a switch may change view.mods and leave an older
        // pointer stale.
        auto const* mod = find_profile_mod_entry(view.mods, entry);
        if (mod == nullptr || mod->enabled == entry.enabled)
            continue;
        auto const action = entry.enabled ? ModBatchAction::Enable : ModBatchAction::Disable;
        // The first failed switch ends the restore; switches already made are not undone here.
        TRY(run_mod_batch_action_on(context, view, {mod->file_name}, action));
    }

    auto final_view = TRY(load_game_view(context.storage, game_id, context.lister));
    std::vector<std::string> order;
    for (auto const& entry : entries) {
        auto const* mod = find_profile_mod_entry(final_view.mods, entry);
        // Two entries can resolve to one mod, which then keeps its earliest place.
        if (mod != nullptr && std::ranges::find(order, mod->file_name) == order.end())
            order.push_back(mod->file_name);
    }
    // Mods the profile does not name follow in their listed order: profile C, A with A, B, C
    // listed gives C, A, B.
    for (auto const& mod : final_view.mods)
        if (std::ranges::find(order, mod.file_name) == order.end())
            order.push_back(mod.file_name);
    return apply_mod_order(context.storage, final_view, order, context.lister);
}

}
