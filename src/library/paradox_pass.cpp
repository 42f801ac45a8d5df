/*
 * Enables, disables or deletes mods of Paradox games by changing the launcher's index files and
 * its list of enabled mods. run_paradox_pass resolves the places once, then runs
 * run_paradox_pass_name for each name, which checks the name and picks the action. The index file
 * and the launcher entry are separate files, so the order of the two writes decides what a failure
 * between them leaves behind. Errors of single names are collected and do not stop the batch,
 * whereas a failure in prepare_paradox_pass ends it before any name is touched.
 */
#include "library/paradox_pass.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/file_lock.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "games/paradox_descriptor.h"
#include "games/paradox_dlc_load.h"
#include "library/library_log.h"
#include "library/library_texts.h"
#include "library/mod_batch.h"
#include "platform/file_layer.h"
#include "platform/folders.h"
#include "platform/machine.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// The message lists the running processes that were found, so the user knows what to close.
Result<void> refuse_while_running(ParadoxPassContext const& context, games::ParadoxGame const& game)
{
    auto const running = games::find_running_processes(game, context.launcher.processes);
    if (running.empty())
        return {};
    return fail("{} 或其启动器正在运行（{}），现在写入会被覆盖。请先完全退出游戏和启动器再操作。", game.display_name,
        fmt::join(running, ", "));
}

// A context without a clock falls back to the system clock, so callers need not set one.
Clock const& clock_of(ParadoxPassContext const& context)
{
    return context.launcher.clock ? *context.launcher.clock : system_clock();
}

// A null file layer means the POSIX one.
FileLayer& files_of(ParadoxPassContext const& context)
{
    return context.files ? *context.files : platform::posix_file_layer();
}

bool listed_in(std::vector<std::string> const& list, std::string const& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Drops every launcher entry of the index file; writes only when one went.
Result<void> unlist_index_file(ParadoxPassContext const& context, ParadoxPassPlaces const& places, std::string const& index_file)
{
    auto const entry = games::paradox_entry_text(index_file);
    return games::update_dlc_load(places.dlc_load, clock_of(context), [&](games::DlcLoad& record) {
        auto const before = record.enabled_mods.size();
        // Removes equal entries in one go: if the list shrinks from 4 to 2, the entry was there
        // twice, and the callback reports a change.
        games::remove_equal_strings(record.enabled_mods, entry);
        return record.enabled_mods.size() != before;
    });
}

// The index file need not be named after the content folder, so it is looked up by the content it
// belongs to. No value means that no index was found.
std::optional<std::string> index_file_of(ParadoxPassPlaces const& places, std::string const& content)
{
    return games::find_index_files_for_content(places.index_dir, places.mods_dir, content, places.form);
}

Result<void> delete_name(ParadoxPassContext const& context, ParadoxPassPlaces const& places, std::string const& content)
{
    // The launcher entry goes before its index file: a failure between the
    // two leaves an unlisted index, never a listed entry without one.
    if (auto index_file = index_file_of(places, content)) {
        TRY(unlist_index_file(context, places, *index_file));
        auto const path = places.index_dir / *index_file;
        // Held until the end of this block, so it covers the unlink. An index file that is already
        // gone counts as removed.
        FileLock lock(path);
        if (auto removed = files_of(context).unlink(path); !removed && removed.error() != std::errc::no_such_file_or_directory)
            return fail("删除索引失败：{}", os_error_text(removed.error()));
    }
    auto const folder = places.mods_dir / content;
    // A missing folder is success, so a delete that stopped after removing the index can be run
    // again and finishes the rest.
    if (!platform::path_entry_exists(folder))
        return {};
    if (auto removed = platform::remove_path(folder); !removed)
        return fail("删除内容失败：{}", removed.error());
    return {};
}

Result<void> disable_name(ParadoxPassContext const& context, ParadoxPassPlaces const& places, std::string const& content)
{
    // Tested before the lookup, so disabling fails for these games even when the mod has no index
    // file.
    if (places.game.enable_kind == games::ParadoxEnableKind::Sqlite)
        return fail("{} 的启用状态由启动器的 sqlite 管理，本工具无法写入", places.game.display_name);
    auto index_file = index_file_of(places, content);
    // Without an index file there is no entry name to take off the list, so there is nothing to
    // do.
    if (!index_file)
        return {};
    return unlist_index_file(context, places, *index_file);
}

// Writes the index before listing it, the reverse of delete_name: if the second step fails, an
// unlisted index remains, not an entry without its file. The entry text comes from the index file
// name that the write returned, not from the content name.
Result<void> enable_name(ParadoxPassContext const& context, ParadoxPassPlaces const& places, std::string const& content)
{
    auto const enabled = games::read_dlc_load(places.dlc_load).enabled_mods;
    auto const known = games::collect_item_names(games::list_paradox_index_entries(places.index_dir, enabled, places.form));
    auto written = TRY(games::write_paradox_mod_index(places.index_dir, path_to_string(places.mods_dir), content, known, places.form));
    logger()->info("[pdx] 已生成索引 {} → {}（内容留在 {}）", log::outside(written.index_file), log::outside(written.index_path),
        log::outside(written.content_path));
    if (written.removed_remote_file_id)
        logger()->info("[pdx] 已移除 remote_file_id（否则启动器会把 path 改回工坊位置）");
    // Missing dependencies are only logged; the mod is enabled all the same.
    if (!written.missing_dependencies.empty()) {
        logger()->warn("[pdx] {} 缺少依赖：{}", log::outside(written.index_file),
            log::outside(fmt::format("{}", fmt::join(written.missing_dependencies, " / "))));
    }
    // Here enabling ends in success with just the index written, while disable_name returns an
    // error for the same games.
    if (places.game.enable_kind == games::ParadoxEnableKind::Sqlite) {
        logger()->info("[pdx] {} 的启用状态由启动器 sqlite 管理，只生成了索引", places.game.display_name);
        return {};
    }
    auto const entry = games::paradox_entry_text(written.index_file);
    return games::update_dlc_load(places.dlc_load, clock_of(context), [&](games::DlcLoad& record) {
        // Enabling a mod twice leaves one entry at its old position, and false reports that
        // nothing changed.
        if (listed_in(record.enabled_mods, entry))
            return false;
        record.enabled_mods.push_back(entry);
        return true;
    });
}

}

ParadoxPassContext ParadoxPassContext::from(platform::Machine const& machine)
{
    return {games::ParadoxContext::from(machine), &platform::posix_file_layer()};
}

// Strips the suffix as often as it occurs: "Foo" followed by it twice becomes "Foo". A name made
// up of nothing but suffixes becomes empty, which is why the result has to be checked as well as
// the input.
std::string paradox_content_folder_name(std::string_view file_name)
{
    while (file_name.ends_with(kDisabledSuffix))
        file_name.remove_suffix(kDisabledSuffix.size());
    return std::string(file_name);
}

// Checks the mods folder first, then running processes, then resolves the launcher's paths, and
// writes nothing itself. The result serves all names of a batch.
Result<ParadoxPassPlaces> prepare_paradox_pass(
    ParadoxPassContext const& context, model::GameView const& view, games::ParadoxGame const& game, ModBatchAction action)
{
    if (!view.mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    fs::path const mods_dir(*view.mods_dir);
    if (!platform::path_entry_exists(mods_dir))
        return fail_text("模组目录不存在。");
    if (action != ModBatchAction::Delete)
        TRY(refuse_while_running(context, game));
    auto user_dir = TRY(games::paradox_user_dir(context.launcher.places, game));
    return ParadoxPassPlaces {game, mods_dir, TRY(games::paradox_mod_index_dir(context.launcher.places, game)),
        TRY(games::paradox_dlc_load_path(context.launcher.places, game)), user_dir.form};
}

Result<void> run_paradox_pass_name(
    ParadoxPassContext const& context, ParadoxPassPlaces const& places, std::string const& file_name, ModBatchAction action)
{
    // The name comes from the page or the assistant: it must name a folder
    // directly inside the mods folder, before and after its suffixes go.
    auto const content = paradox_content_folder_name(file_name);
    // Both forms are tested because the later steps join the content name to the mods folder, and
    // delete_name removes what it finds there.
    if (!is_one_path_component(file_name) || !is_one_path_component(content))
        return fail("无效的模组文件名：「{}」", file_name);
    switch (action) {
    case ModBatchAction::Enable:
        return enable_name(context, places, content);
    case ModBatchAction::Disable:
        return disable_name(context, places, content);
    case ModBatchAction::Delete:
        return delete_name(context, places, content);
    }
    return {};
}

// Names that succeeded stay done when others fail. With three names of which the last two fail,
// the first remains changed and the returned error joins two messages.
Result<void> run_paradox_pass(ParadoxPassContext const& context, model::GameView const& view,
    games::ParadoxGame const& game, std::vector<std::string> const& file_names, ModBatchAction action)
{
    // Taken before the preparation, so the logged time includes it. The steady clock keeps changes
    // of the wall clock out of the figure.
    auto const started = clock_of(context).steady_now();
    auto places = TRY(prepare_paradox_pass(context, view, game, action));
    std::vector<std::string> errors;
    for (auto const& name : file_names) {
        auto done = run_paradox_pass_name(context, places, name, action);
        if (done)
            continue;
        auto const content = paradox_content_folder_name(name);
        // The cleaned name is used as the label only if it is a single path component; otherwise
        // the name is shown as it was given.
        auto const label = is_one_path_component(content) ? content : name;
        logger()->warn("[pdx] {} 处理失败：{}", log::outside(label), log::outside(done.error()));
        errors.push_back(fmt::format("{}：{}", label, done.error()));
    }
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_of(context).steady_now() - started);
    logger()->info("[pdx] 批次完成 action={} 数量={} 耗时={}ms", batch_action_log_name(action), file_names.size(), elapsed.count());
    if (errors.empty())
        return {};
    return fail("{}", fmt::join(errors, "；"));
}

}
