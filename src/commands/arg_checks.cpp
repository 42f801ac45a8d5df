/*
 * Walks the arguments a command declares and applies their text checks, going down into records
 * and lists until it reaches strings, which all end in check_text. The first failure is passed
 * straight up and ends the walk. Decoding must have succeeded before, because values of an
 * unexpected shape are skipped here and not reported.
 */
#include "commands/arg_checks.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/path_text.h"
#include "storage/sidecar_store.h"

namespace korvel::commands {

using nlohmann::json;

namespace {

bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

Result<void> check_mod_name(std::string_view name)
{
    // Testing this first also keeps text with a NUL out of the message below, which quotes the
    // name.
    if (has_nul(name))
        return fail_text("模组文件名不能包含空字符。");
    // The key too: "..disabled" names the mod "." once its suffix is gone.
    if (!is_one_path_component(name) || !is_one_path_component(storage::mod_key_for(name)))
        return fail("无效的模组文件名：「{}」", name);
    return {};
}

Result<void> check_path(ArgCheck check, std::string_view text)
{
    if (has_nul(text))
        return fail_text("路径不能包含空字符。");
    // A plain Path is held to the NUL rule alone, so relative paths pass.
    if (check != ArgCheck::AbsolutePath)
        return {};
    // A blank text means "none" to the commands that take one; what they use is the trimmed text.
    auto const trimmed = trim_text(text);
    // What counts as absolute depends on the platform: "C:\mods" is absolute on Windows but not on
    // Linux. " mods " is trimmed to "mods" and refused on both.
    if (!trimmed.empty() && !std::filesystem::path(trimmed).is_absolute())
        return fail("路径必须是绝对路径：{}", trimmed);
    return {};
}

// Declared ahead because check_record and check_value call each other for records nested in
// records.
Result<void> check_value(ArgKind kind, ArgCheck check, std::string_view record, json const& value);

// The fields of a record given as an object or in its array form (fields in order).
Result<void> check_record(RecordSpec const& spec, json const& value)
{
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        auto const& field = spec.fields[i];
        json const* found = nullptr;
        if (value.is_object()) {
            auto it = value.find(field.key);
            if (it != value.end())
                found = &*it;
        } else if (value.is_array() && i < value.size()) {
            // In array form the position picks the field, so ["a", "b"] gives "b" to the second
            // field. Fields beyond the end of a short array are left unchecked.
            found = &value[i];
        }
        if (found != nullptr)
            TRY(check_value(field.kind, field.check, field.record, *found));
    }
    return {};
}

Result<void> check_value(ArgKind kind, ArgCheck check, std::string_view record, json const& value)
{
    switch (kind) {
    case ArgKind::Record:
    case ArgKind::OptRecord:
    case ArgKind::RecordList: {
        auto const* spec = find_record(record);
        // A null record has no fields to check, and a name that find_record does not know is
        // passed over.
        if (spec == nullptr || value.is_null())
            return {};
        if (kind != ArgKind::RecordList)
            return check_record(*spec, value);
        for (auto const& item : value)
            TRY(check_record(*spec, item));
        return {};
    }
    default:
        break;
    }
    if (check == ArgCheck::None)
        return {};
    if (value.is_string())
        return check_text(check, value.get_ref<std::string const&>());
    if (value.is_array()) {
        for (auto const& item : value) {
            // Items that are not strings are skipped; the others share the argument's one check.
            if (item.is_string())
                TRY(check_text(check, item.get_ref<std::string const&>()));
        }
    }
    return {};
}

}

Result<void> check_text(ArgCheck check, std::string_view text)
{
    switch (check) {
    case ArgCheck::None:
        return {};
    case ArgCheck::ModName:
        return check_mod_name(text);
    case ArgCheck::Path:
    case ArgCheck::AbsolutePath:
        return check_path(check, text);
    }
    return {};
}

Result<void> check_args(CommandSpec const& spec, Payload const& payload)
{
    if (payload.is_bytes())
        return {};
    auto const& object = std::get<json>(payload.body);
    if (!object.is_object())
        return {};
    // The loop follows the declared arguments, so extra keys in the payload are ignored and absent
    // ones pass.
    for (auto const& arg : spec.args) {
        auto it = object.find(arg.key);
        if (it != object.end())
            TRY(check_value(arg.kind, arg.check, arg.record, *it));
    }
    return {};
}

}
