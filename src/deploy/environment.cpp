/*
 * Fixes a newest-first order over all of a game's records and walks it, uninstalling each mod that
 * still tracks a deployment. The records are loaded once for the order, but each is read again at
 * its turn, because one uninstall can change what another record claims. One set of keys and one
 * collection of notes go to every uninstall of the run. A failing step ends the run with its
 * error; otherwise the count, settled runs and notes become one answer text.
 */
#include "deploy/environment.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text/unicode.h"
#include "deploy/deploy_journal.h"
#include "deploy/uninstall.h"
#include "deploy/file_steps.h"
#include "storage/sidecar_db.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

// One sign is enough: a record switched off but still listing files counts, and so does an enabled
// one that lists none. An unset enabled flag reads as off.
bool tracks_deployment(model::SidecarModMetadata const& record)
{
    return record.enabled.value_or(false) || !record.installed_files.empty() || !record.replaced_roots.empty();
}

}

std::vector<std::string> environment_restore_order(
    std::vector<std::string> const& load_order, storage::SidecarMap const& records)
{
    struct Item {
        std::uint64_t last_enabled;
        std::size_t order;
        std::string key;
    };
    std::vector<Item> items;
    for (auto const& [key, record] : records) {
        // Unlisted counts above every index.
        std::size_t order = std::numeric_limits<std::size_t>::max();
        // The first match wins, so a name listed twice counts at its earlier place.
        for (std::size_t i = 0; i < load_order.size(); ++i) {
            if (storage::mod_key_for(load_order[i]) == key) {
                order = i;
                break;
            }
        }
        items.push_back({record.last_enabled_unix.value_or(0), order, key});
    }
    // The greater tuple goes first. With equal times and a load order of a, b, an unlisted c comes
    // first, then b (1), then a (0). A record without a time counts as 0.
    std::ranges::sort(items, [](Item const& a, Item const& b) {
        return std::tie(a.last_enabled, a.order, a.key) > std::tie(b.last_enabled, b.order, b.key);
    });
    std::vector<std::string> keys;
    for (auto& item : items)
        keys.push_back(std::move(item.key));
    return keys;
}

Result<model::MessageResult> restore_game_environment(
    storage::StorageContext const& context, model::GameView const& game)
{
    auto& files = *context.files;
    if (!game.mods_dir || is_blank(*game.mods_dir))
        return fail_text("当前游戏还没有配置模组目录。");
    fs::path mods_dir(trim_text(*game.mods_dir));
    if (!files.stat(mods_dir))
        return fail_text("模组目录不存在。");
    auto db = TRY(open_records_for_deployment(context, game.id, mods_dir));
    // A run cut off before this one, settled now or by the lock's entry step
    // just before: the mods whose disable it finished count as taken out.
    auto settled = take_settled_runs(context, game.id);
    auto records = TRY(storage::select_all_sidecars(*db));
    auto order = environment_restore_order(game.load_order, records);
    std::set<std::string> batch(order.begin(), order.end());
    logger()->info("restore game environment start: game_id={}, candidate_mods={}, ordered_sample={}",
        log::outside(game.id), order.size(),
        log::outside(fmt::format("{}", std::vector(order.begin(), order.begin() + std::min<std::size_t>(order.size(), 12)))));

    std::size_t count = 0;
    UninstallNotes notes;
    for (auto const& key : order) {
        // Read afresh: an earlier uninstall may have consumed this record's claims.
        auto record = TRY(storage::read_sidecar_for_update(*db, key));
        if (!tracks_deployment(record))
            continue;
        // The name the mod is enabled under decides its pak entry.
        std::string file_name = key;
        // Only a lone .disabled entry changes the name; with both entries present, or neither, the
        // plain key is used.
        if (!files.lstat(mods_dir / key) && files.lstat(mods_dir / (key + ".disabled")))
            file_name = key + ".disabled";
        TRY(uninstall_mod_files(context, game, mods_dir, file_name, &batch, &notes));
        // The pak branch leaves the record alone; it is switched off here.
        auto after = TRY(storage::select_sidecar(*db, key));
        // Read again so that writing it back keeps what the uninstall changed; a record that is
        // gone is not created anew.
        if (after.state == storage::SidecarRow::State::Found && after.record.enabled.value_or(false)) {
            after.record.enabled = false;
            TRY(storage::upsert_sidecar(*db, key, after.record));
        }
        ++count;
    }
    // Two uninstalls above and one finished disable give 3; settled runs of other kinds only add
    // their text below.
    count += static_cast<std::size_t>(std::ranges::count(settled, SettledRun::Kind::DisableFinished, &SettledRun::kind));
    model::MessageResult answer;
    answer.message = count == 0 ? std::string("当前没有需要还原的已安装模组。")
                                : fmt::format("已还原环境，卸载 {} 个模组并恢复备份文件。", count);
    for (auto const& run : settled)
        answer.message += "\n" + settled_run_text(run);
    for (auto const* lines : {&notes.not_restored, &notes.moved_aside}) {
        for (auto const& line : *lines)
            answer.message += "\n" + line;
    }
    if (game.install_dir)
        answer.path = *game.install_dir;
    return answer;
}

}
