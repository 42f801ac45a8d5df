#pragma once

// Saving, listing and deleting a game's profiles: one file per profile in the
// `orders` folder of its mods folder, named "<save time>-<stem>.json" and
// written through a temp file renamed over the target. A save applies its
// order to the game first, writes the new file, and only then removes the
// older files of the same trimmed name, so a failed write loses no profile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/game_view.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "model/profile_records.h"
#include "storage/storage_root.h"

namespace korvel::library {

inline constexpr std::string_view kOrdersFolder = "orders";

Result<model::ModOrderFile> read_mod_order_file_at(std::filesystem::path const& path);

// The profile of the view's mod list, in list order.
model::ModOrderFile mod_order_file_of(model::GameView const& view, std::string const& profile_name, std::uint64_t save_time);

// Writes <mods>/orders/<stem>.json (a stem ending in ".json" loses it first)
// and answers its path.
Result<std::filesystem::path> write_mod_profile_file(std::filesystem::path const& mods_dir, model::GameView const& view,
    std::string_view stem, std::string const& profile_name, std::uint64_t save_time);

// The save time is the context's clock in Unix seconds.
Result<model::ModProfileSummary> save_mod_profile(storage::StorageContext const& context, std::string_view game_id,
    std::optional<std::string> const& name, std::vector<std::string> const& ordered_file_names,
    ModEntryLister const& lister = list_mod_entries);

// Newest first; files that are no readable profile are left out.
Result<std::vector<model::ModProfileSummary>> list_mod_profiles(
    storage::StorageContext const& context, std::string_view game_id);

Result<model::MessageResult> delete_mod_profile(storage::StorageContext const& context, std::string_view game_id,
    std::string const& profile_id, ModEntryLister const& lister = list_mod_entries);

// "无效的方案ID。" unless the id is one path component without ":" or "..".
Result<void> check_profile_id(std::string_view profile_id);

}
