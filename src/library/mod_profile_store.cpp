/*
 * Saves, lists and deletes mod profiles, which are JSON files in a folder below the game's mods
 * folder. Saving applies the given order first, writes the resulting view to a new file and only
 * then removes other files with the same stored name. Listing reads the game registry rather than
 * the mods, and takes the write lock only when manager folders need renaming. Deleting checks the
 * id before touching a file, then looks for one by file name and last by the profile name stored
 * inside.
 */
#include "library/mod_profile_store.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "games/game_view.h"
#include "games/managed_mods.h"
#include "library/library_log.h"
#include "library/library_texts.h"
#include "library/mod_profiles.h"
#include "library/mod_reorder.h"
#include "platform/atomic_file.h"
#include "platform/file_layer.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonExtension = ".json";

std::uint64_t save_time_of(storage::StorageContext const& context)
{
    // A clock set in the context replaces the system time; one that reads before 1970 gives 0, as
    // the result is unsigned.
    if (context.machine.clock == nullptr)
        return unix_now_secs();
    auto const since = std::chrono::duration_cast<std::chrono::seconds>(context.machine.clock->now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

bool has_json_extension(fs::path const& path)
{
    return ascii_iequals(path.extension().string(), kJsonExtension);
}

bool ends_with_json(std::string_view name)
{
    return name.size() >= kJsonExtension.size()
        && ascii_iequals(name.substr(name.size() - kJsonExtension.size()), kJsonExtension);
}

std::string profile_name_for(model::GameView const& view, std::optional<std::string> const& name, std::uint64_t save_time)
{
    // A missing or blank name gets one made from the game and the time: a game named G saved at
    // 1700000000 gives G_MOD方案_1700000000.
    if (name) {
        auto trimmed = trim_text(*name);
        if (!trimmed.empty())
            return trimmed;
    }
    return fmt::format("{}_MOD方案_{}", view.name, save_time);
}

// The profile files of the folder in listing order; a missing folder has none.
Result<std::vector<fs::directory_entry>> profile_entries(fs::path const& orders)
{
    // The entries are collected before they are used, so a caller can remove files without
    // changing a folder that is still being read.
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(orders, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail_text(os_error_text(ec));
        entries.push_back(*it);
    }
    return entries;
}

// The first profile file whose stored name, trimmed, is the text trimmed.
std::optional<fs::path> first_profile_named(std::vector<fs::directory_entry> const& entries, std::string_view wanted)
{
    auto const target = trim_text(wanted);
    for (auto const& entry : entries) {
        if (!has_json_extension(entry.path()))
            continue;
        // The name inside the file is compared, not the file name, so JSON files are read one by
        // one until one matches; one that fails to read is passed over.
        auto file = read_mod_order_file_at(entry.path());
        if (file && trim_text(file->name) == target)
            return entry.path();
    }
    return std::nullopt;
}

// Older files of the same trimmed name go once the new one is in place;
// a file that cannot be read or removed is passed over.
void remove_same_name_profiles(fs::path const& orders, fs::path const& kept, std::string const& profile_name)
{
    auto entries = profile_entries(orders);
    if (!entries)
        return;
    auto const target = trim_text(profile_name);
    for (auto const& entry : *entries) {
        // The kept file was just written with the same stored name, so without this test it would
        // be removed too. Both paths start from the same orders folder, which is what lets them
        // compare equal.
        if (entry.path() == kept || !has_json_extension(entry.path()))
            continue;
        auto file = read_mod_order_file_at(entry.path());
        if (file && trim_text(file->name) == target)
            (void)platform::posix_file_layer().unlink(entry.path());
    }
}

bool metadata_readable(fs::path const& path)
{
    // Status follows links, so a link whose target is gone answers false, as a missing path does.
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

Result<fs::path> mods_dir_of(model::GameView const& view)
{
    if (!view.mods_dir)
        return fail_text(std::string(kNoModsDir));
    return fs::path(*view.mods_dir);
}

}

Result<model::ModOrderFile> read_mod_order_file_at(fs::path const& path)
{
    auto text = TRY(read_file(path));
    return model::read_mod_order_file(text);
}

model::ModOrderFile mod_order_file_of(model::GameView const& view, std::string const& profile_name, std::uint64_t save_time)
{
    model::ModOrderFile file;
    file.name = profile_name;
    file.description = fmt::format("保存于 {}", save_time);
    file.created_at = std::to_string(save_time);
    file.game_title = view.name;
    file.version = std::string(model::kModOrderFileVersion);
    file.mod_order.reserve(view.mods.size());
    // The saved index is the mod's place in the view counted from 0; mods that are switched off
    // are saved too and keep their place.
    std::uint64_t index = 0;
    for (auto const& mod : view.mods)
        file.mod_order.push_back(model::ModOrderEntry {mod.qv_uuid, mod.name, mod.enabled, index++});
    return file;
}

Result<fs::path> write_mod_profile_file(fs::path const& mods_dir, model::GameView const& view, std::string_view stem,
    std::string const& profile_name, std::uint64_t save_time)
{
    auto const orders = mods_dir / kOrdersFolder;
    TRY(platform::ensure_dir(orders));
    // A stem that already ends in .json loses that ending here, so run.json is written as run.json
    // and not as run.json.json. Only the lower-case ending is dropped.
    if (stem.size() >= kJsonExtension.size() && stem.ends_with(kJsonExtension))
        stem.remove_suffix(kJsonExtension.size());
    // Names that the stem drops alike ("a/b", "c:d") saved in one second
    // share a stem: each profile gets a file of its own, never another's.
    auto path = orders / (std::string(stem) + std::string(kJsonExtension));
    // With a.json taken, the tries go on to a (2).json, a (3).json and so on until a name is free.
    for (int n = 2; platform::path_entry_exists(path); ++n)
        path = orders / fmt::format("{} ({}){}", stem, n, kJsonExtension);
    TRY(write_file_atomic(path, model::write_mod_order_file(mod_order_file_of(view, profile_name, save_time))));
    return path;
}

Result<model::ModProfileSummary> save_mod_profile(storage::StorageContext const& context, std::string_view game_id,
    std::optional<std::string> const& name, std::vector<std::string> const& ordered_file_names, ModEntryLister const& lister)
{
    auto view = TRY(load_game_view(context, game_id, lister));
    auto const mods_dir = TRY(mods_dir_of(view));
    if (!metadata_readable(mods_dir))
        return fail_text("模组目录不存在。");
    // The profile is written from the view this returns, so it holds the order as applied and not
    // the names as they were passed in.
    auto ordered = TRY(apply_mod_order(context, view, ordered_file_names, lister));
    auto const save_time = save_time_of(context);
    auto const profile_name = profile_name_for(ordered, name, save_time);
    auto const valid = validate_file_name(profile_name);
    // A display name that cannot be a file name does not stop the save: the file takes mod-profile
    // instead, while the text inside keeps the name. For time 1700000000 the stem is then built
    // from 1700000000-mod-profile.
    auto const file_stem = TRY(validate_file_name(fmt::format("{}-{}", save_time, valid ? *valid : "mod-profile")));
    auto const path = TRY(write_mod_profile_file(mods_dir, ordered, file_stem, profile_name, save_time));
    remove_same_name_profiles(mods_dir / kOrdersFolder, path, profile_name);
    return profile_summary_from_path(path);
}

Result<std::vector<model::ModProfileSummary>> list_mod_profiles(
    storage::StorageContext const& context, std::string_view game_id)
{
    std::vector<model::ModProfileSummary> summaries;
    // The profiles are files of their own folder: neither the mods nor their
    // records are read, so the list never meets a sync of the folder.
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    // A game without a mods folder lists nothing here, whereas saving and deleting fail for it.
    if (!game.mods_dir)
        return summaries;
    fs::path const mods_dir(*game.mods_dir);
    // The list takes no lock of its own and answers on the caller's thread; a
    // rename is a write, so only a list that has one to make waits for the game.
    if (TRY(games::manager_folder_names_need_repair(mods_dir))) {
        TRY(storage::with_game_write_step(
            game_id, "normalize_manager_folder_names", [&] { return games::normalize_manager_folder_names(mods_dir); }));
    }
    auto const orders = mods_dir / kOrdersFolder;
    // Looked at after the rename step, so that a folder which only then got its expected name is
    // found.
    if (!metadata_readable(orders))
        return summaries;
    for (auto const& entry : TRY(profile_entries(orders))) {
        if (auto summary = profile_summary_from_entry(entry))
            summaries.push_back(std::move(*summary));
    }
    // Newest first; profiles with the same creation time stay in listing order because the sort is
    // stable.
    std::ranges::stable_sort(summaries, std::ranges::greater {}, &model::ModProfileSummary::created_unix);
    return summaries;
}

Result<void> check_profile_id(std::string_view profile_id)
{
    // The id becomes part of a path to be removed, so separators, colons and two dots in a row are
    // refused anywhere in it: a..b fails although it holds no separator.
    if (profile_id.find_first_of("/\\:") != std::string_view::npos || profile_id.find("..") != std::string_view::npos
        || !is_one_path_component(profile_id))
        return fail_text("无效的方案ID。");
    return {};
}

Result<model::MessageResult> delete_mod_profile(storage::StorageContext const& context, std::string_view game_id,
    std::string const& profile_id, ModEntryLister const& lister)
{
    auto view = TRY(load_game_view(context, game_id, lister));
    auto const orders = TRY(mods_dir_of(view)) / kOrdersFolder;
    logger()->info("delete_mod_profile: game_id={}, profile_id={}, orders_dir={}", log::outside(game_id),
        log::outside(profile_id), log::outside(orders));
    TRY(check_profile_id(profile_id));
    // For the id x the search tries x.json, then x, and last the first file whose stored name is
    // x. An id that already ends in .json, in upper or lower case, gets no second ending, so the
    // first two paths are then the same.
    auto const with_ext = orders / (ends_with_json(profile_id) ? profile_id : profile_id + std::string(kJsonExtension));
    auto const raw = orders / profile_id;
    std::optional<fs::path> target;
    if (metadata_readable(with_ext))
        target = with_ext;
    else if (metadata_readable(raw))
        target = raw;
    else if (auto entries = profile_entries(orders))
        target = first_profile_named(*entries, profile_id);
    if (!target) {
        logger()->warn("delete_mod_profile: 找不到对应方案文件，candidate_with_ext={}, candidate_raw={}", log::outside(with_ext),
            log::outside(raw));
        return fail_text("配置方案不存在。");
    }
    if (auto removed = platform::posix_file_layer().unlink(*target); !removed)
        return fail_text(os_error_text(removed.error()));
    logger()->info("delete_mod_profile: removed {}", log::outside(*target));
    return model::MessageResult {"配置方案已删除。", path_to_string(*target)};
}

}
