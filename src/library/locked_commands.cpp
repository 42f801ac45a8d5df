/*
 * Carries out enabling, disabling, deleting and retyping of a game's mods and words the answer for
 * each. The first three hand their names to the given batch runner; its success leads to the
 * conflict recompute, its failure goes straight back to the caller. Retyping uses no runner and
 * asks for no recompute: it writes the new type into the sidecar records of the mods folder. No
 * function here takes the game's write lock itself, so the caller must already hold it.
 */
#include "library/locked_commands.h"

#include <system_error>

#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

void log_recompute_failure(std::string const& game_id, std::string const& error)
{
    log::get("korvel_lib::mod_manager")
        ->warn("conflict recompute failed, the command's answer stands: game_id={}, error={}", log::outside(game_id),
            log::outside(error));
}

std::string batch_update_mods_message(ModBatchAction action, std::size_t count)
{
    switch (action) {
    case ModBatchAction::Enable:
        return fmt::format("已批量启用 {} 个模组。", count);
    case ModBatchAction::Disable:
        return fmt::format("已批量禁用 {} 个模组。", count);
    case ModBatchAction::Delete:
        break;
    }
    // Delete leaves the switch to be answered here, so every path returns a text while the switch
    // still names each action and needs no default.
    return fmt::format("已批量删除 {} 个模组。", count);
}

std::string toggle_mod_enabled_message(bool enabled)
{
    return enabled ? "模组已启用。" : "模组已禁用。";
}

namespace {

// The message, then each line the run told, one per line.
model::MessageResult told_message(std::string message, std::vector<std::string> const& told)
{
    // The break goes before each line, so a run that told nothing leaves the message as it was,
    // without a trailing line feed.
    for (auto const& line : told)
        message += "\n" + line;
    return {std::move(message), std::nullopt};
}

}

Result<model::MessageResult> batch_update_mods(std::string_view game_id, std::vector<std::string> const& file_names,
    std::size_t sent_count, ModBatchAction action, ModBatchRun const& run, ConflictRecompute const& recompute)
{
    // The lambda may capture by reference because then_recompute calls it before returning and
    // does not keep it.
    return then_recompute(
        game_id, [&]() -> Result<model::MessageResult> {
            auto done = run(file_names, action);
            if (!done)
                return fail_text(done.error());
            // The count told is the caller's `sent_count`, not the size of `file_names`: with 3
            // sent and 2 names handed over, the text says 3.
            return told_message(batch_update_mods_message(action, sent_count), *done);
        },
        recompute);
}

Result<model::MessageResult> toggle_mod_enabled(std::string_view game_id, std::string const& file_name, bool enabled,
    ModBatchRun const& run, ConflictRecompute const& recompute)
{
    return then_recompute(
        game_id, [&]() -> Result<model::MessageResult> {
            // A single mod goes through the batch runner as a list of one, so both ways share one
            // body.
            auto done = run({file_name}, enabled ? ModBatchAction::Enable : ModBatchAction::Disable);
            if (!done)
                return fail_text(done.error());
            return told_message(toggle_mod_enabled_message(enabled), *done);
        },
        recompute);
}

Result<model::MessageResult> delete_mod(
    std::string_view game_id, std::string const& file_name, ModBatchRun const& run, ConflictRecompute const& recompute)
{
    return then_recompute(
        game_id, [&]() -> Result<model::MessageResult> {
            auto done = run({file_name}, ModBatchAction::Delete);
            if (!done)
                return fail_text(done.error());
            return told_message("模组已删除。", *done);
        },
        recompute);
}

Result<model::MessageResult> batch_update_mod_type_in(std::string_view game_id,
    std::optional<std::filesystem::path> const& mods_dir,
    std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type)
{
    if (!mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    std::error_code ec;
    // With `ec` passed, a folder that cannot be queried does not throw; it gets the same answer as
    // a missing one.
    if (auto const found = std::filesystem::status(*mods_dir, ec); ec || !std::filesystem::exists(found))
        return fail_text("模组目录不存在。");
    auto const new_type = trimmed_or_none(mod_type);
    // Every name is checked before the first write, so one bad name fails the whole call with no
    // record changed.
    for (auto const& name : file_names)
        if (auto key = storage::checked_mod_key(name); !key)
            return fail_text(key.error());

    // One connection serves every name; it is opened only when a name is found.
    storage::SidecarDb db;
    // Counts writes, not distinct mods: a name given twice and found is counted twice.
    std::size_t count = 0;
    std::string skipped;
    for (auto const& name : file_names) {
        auto const base = storage::mod_key_for(name);
        std::error_code exists_ec;
        // A disabled mod counts as present too: for base "A", either "A" or "A.disabled" will do.
        // A failed query reads as absent, so that name is skipped.
        bool const present = std::filesystem::exists(*mods_dir / base, exists_ec)
            || std::filesystem::exists(*mods_dir / (base + ".disabled"), exists_ec);
        if (!present) {
            if (!skipped.empty())
                skipped += '\n';
            skipped += fmt::format("跳过 {}：源文件不存在", base);
            continue;
        }
        // The check validate_sidecar_path makes, and the row must belong to
        // this folder's database: a name with folder parts names no row here.
        auto path = storage::sidecar_path_for(*mods_dir, name);
        if (!path)
            return fail_text(path.error());
        auto parts = storage::parse_sidecar_path(*path);
        if (!parts || !storage::same_path(parts->mods_dir, *mods_dir))
            return fail("无效的 sidecar 路径：{}", path_to_string(*path));
        if (!db) {
            auto opened = storage::open_sidecar_db_for_records(*mods_dir, game_id);
            if (!opened)
                return fail_text(opened.error());
            db = std::move(*opened);
        }
        // The record is read first and only its type replaced, so its other fields are written
        // back as they were read.
        auto record = storage::read_sidecar_for_update(*db, parts->key);
        if (!record)
            return fail_text(record.error());
        record->type = new_type;
        // A failed write ends the loop at once; the names after it are not tried.
        if (auto written = storage::upsert_sidecar(*db, parts->key, *record); !written)
            return fail_text(written.error());
        ++count;
    }
    // One skipped name makes the whole answer a failure: with "A" found and "B" missing, "A" has
    // its new type, yet the answer names only "B".
    if (!skipped.empty())
        return fail_text(skipped);
    return model::MessageResult {
        fmt::format("已将 {} 个模组的类型修改为「{}」。", count, new_type.value_or(std::string(kUncategorizedModType))),
        std::nullopt};
}

Result<model::MessageResult> batch_update_mod_type(storage::StorageContext const& context, std::string_view game_id,
    std::vector<std::string> const& file_names, std::optional<std::string> const& mod_type, ModEntryLister const& lister)
{
    // A failed look-up returns here, before any record is touched.
    auto view = TRY(load_game_view(context, game_id, lister));
    std::optional<std::filesystem::path> mods_dir;
    if (view.mods_dir)
        mods_dir = std::filesystem::path(*view.mods_dir);
    return batch_update_mod_type_in(game_id, mods_dir, file_names, mod_type);
}

}
