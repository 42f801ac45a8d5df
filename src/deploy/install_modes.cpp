/*
 * Reads and changes the mode texts of one shared settings file. Storing, carrying and looking up
 * build their keys with install_mode_key and parse through parse_install_modes, so they agree on
 * names and on what counts as damaged. The writers read the file once before the locked update,
 * then parse again inside its callback, and only that second map is changed and written.
 */
#include "deploy/install_modes.h"

#include "base/json/json.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "model/install_mode_records.h"
#include "storage/shared_app_files.h"

namespace korvel::deploy {

namespace {

constexpr std::string_view kDisabledSuffix = ".disabled";

Result<InstallModeMap> parse_install_modes(std::optional<std::string> const& content)
{
    if (!content)
        return InstallModeMap {};
    auto file = model::read_mod_install_mode_file(*content);
    if (!file)
        return fail("安装方式设置文件无法解析：{}", file.error());
    return std::move(file->mods);
}

std::string shown_mode(std::optional<std::string> const& stored)
{
    return stored ? fmt::format("Some(\"{}\")", *stored) : std::string("None");
}

}

// Trimming comes first, or a blank after the suffix would hide it: " g1 " and "Foo.pak.disabled "
// give "g1|Foo.pak".
std::string install_mode_key(std::string_view game_id, std::string_view mod_file_name)
{
    auto game = trim_text(game_id);
    auto mod = trim_text(mod_file_name);
    if (mod.ends_with(kDisabledSuffix))
        mod.erase(mod.size() - kDisabledSuffix.size());
    return fmt::format("{}|{}", game, mod);
}

InstallMode install_mode_from_text(std::string_view stored)
{
    auto mode = parse_deployment_mode(stored);
    if (!mode)
        return InstallMode::None;
    // A parsed mode other than Copy becomes HardLink, so a new DeploymentMode value would need its
    // own case here.
    return *mode == DeploymentMode::Copy ? InstallMode::Copy : InstallMode::HardLink;
}

Result<InstallModeMap> read_install_modes(storage::StorageContext const& context)
{
    auto content = storage::read_shared_app_file(context, storage::SharedAppFile::ModInstallModes);
    if (!content)
        return fail("安装方式设置文件无法读取：{}", content.error());
    return parse_install_modes(*content);
}

Result<std::optional<std::string>> set_mod_install_mode(storage::StorageContext const& context,
    std::string_view game_id, std::string_view mod_id, std::optional<std::string> const& mode)
{
    auto key = install_mode_key(game_id, mod_id);
    std::optional<std::string> stored;
    // A mode that does not parse leaves `stored` empty, just as passing none does, and so removes
    // the key. One that parses is stored in a fixed spelling: "COPY" becomes "copy".
    if (mode) {
        if (auto parsed = parse_deployment_mode(*mode))
            stored = std::string(*parsed == DeploymentMode::Copy ? "copy" : "hard_link");
    }
    // Worded here; the read under the lock below only repeats it.
    TRY(read_install_modes(context));
    TRY(storage::update_shared_app_file(context, storage::SharedAppFile::ModInstallModes,
        [&](std::optional<std::string> const& current) -> Result<std::string> {
            // Parsed from the text handed in under the lock, since another writer may have changed
            // the file after the read above; reusing that earlier map would drop the change.
            model::ModInstallModeFile file {TRY(parse_install_modes(current))};
            if (stored)
                file.mods[key] = *stored;
            else
                file.mods.erase(key);
            return model::write_mod_install_mode_file(file);
        }));
    log::get("korvel_lib::mod_manager")
        ->info("set_mod_install_mode: game_id={}, mod_id={}, mode={}", log::outside(game_id), log::outside(mod_id),
            shown_mode(stored));
    return stored;
}

Result<void> carry_mod_install_mode(storage::StorageContext const& context, std::string_view game_id,
    std::string_view from_file_name, std::string_view to_file_name, ModeCarry carry)
{
    auto const from = install_mode_key(game_id, from_file_name);
    auto const to = install_mode_key(game_id, to_file_name);
    // "Foo.pak" and "Foo.pak.disabled" share one key; without this return a move would store the
    // mode and then erase it. The read also spares a write when there is no mode to carry.
    if (from == to || !TRY(read_install_modes(context)).contains(from))
        return {};
    TRY(storage::update_shared_app_file(context, storage::SharedAppFile::ModInstallModes,
        [&](std::optional<std::string> const& current) -> Result<std::string> {
            model::ModInstallModeFile file {TRY(parse_install_modes(current))};
            // Looked up again, as the entry may have gone since the unlocked read. A mode already
            // under `to` is overwritten, but stays when `from` has none.
            if (auto found = file.mods.find(from); found != file.mods.end()) {
                file.mods[to] = found->second;
                if (carry == ModeCarry::Move)
                    file.mods.erase(from);
            }
            return model::write_mod_install_mode_file(file);
        }));
    log::get("korvel_lib::mod_manager")
        ->info("carry_mod_install_mode: game_id={}, from={}, to={}, carry={}", log::outside(game_id),
            log::outside(from_file_name), log::outside(to_file_name), carry == ModeCarry::Move ? "move" : "copy");
    return {};
}

Result<InstallMode> lookup_install_mode(storage::StorageContext const& context, std::string_view game_id,
    std::string_view mod_file_name)
{
    auto modes = TRY(read_install_modes(context));
    auto found = modes.find(install_mode_key(game_id, mod_file_name));
    // A missing entry and a stored text that is no mode both answer None.
    if (found == modes.end())
        return InstallMode::None;
    return install_mode_from_text(found->second);
}

}
