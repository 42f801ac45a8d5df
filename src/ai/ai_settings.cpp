/*
 * Turns the assistant's fields of the desktop settings record into the view the form shows, and
 * writes the form's input back. The stored key stays out of that view: view_of reduces it to a
 * flag and a short hint. Saving makes its edits inside one change callback, then answers through
 * the same load path as a plain read. The model name passes through model_or_default both when
 * saved and when read, so an absent one becomes the default either way.
 */
#include "ai/ai_settings.h"

#include "base/text/unicode.h"

namespace korvel::ai {

json::RecordCodec<AiConfigView> const& json_codec(json::Tag<AiConfigView>)
{
    using V = AiConfigView;
    static json::RecordCodec<V> const codec {"AiConfigView", {
                                                                 json::field("enabled", &V::enabled),
                                                                 json::field("model", &V::model),
                                                                 json::field("hasApiKey", &V::hasApiKey),
                                                                 json::field("apiKeyHint", &V::apiKeyHint),
                                                             }};
    return codec;
}

namespace {

std::string model_or_default(std::optional<std::string> const& model)
{
    auto trimmed = trimmed_or_none(model);
    return trimmed ? *trimmed : std::string(DEFAULT_AI_MODEL);
}

bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

AiConfigView view_of(storage::DesktopShellSettings const& settings)
{
    auto key = settings.aiApiKey ? trim_text(*settings.aiApiKey) : std::string();
    return {settings.aiEnabled, model_or_default(settings.aiModel), !key.empty(), ai_api_key_hint(key)};
}

}

std::string ai_api_key_hint(std::string_view trimmed_key)
{
    if (trimmed_key.size() < 4)
        return {};
    // Example: "ab€cd" is 7 bytes with the euro sign at 2 to 4, so start is 3, inside that sign;
    // the loop steps back to 2 and the hint ends in "€cd".
    auto start = trimmed_key.size() - 4;
    while (start > 0 && is_continuation_byte(trimmed_key[start]))
        --start;
    return "\u2026" + std::string(trimmed_key.substr(start));
}

Result<AiConfigView> ai_config_view(storage::SettingsPlaces const& places)
{
    return view_of(TRY(storage::load_desktop_shell_settings(places)));
}

Result<AiConfigView> save_ai_config(storage::SettingsPlaces const& places, model::AiConfigInput const& input)
{
    TRY(storage::change_desktop_shell_settings(places, [&](storage::DesktopShellSettings& settings) {
        settings.aiEnabled = input.enabled;
        settings.aiModel = model_or_default(input.model);
        // An input without a key leaves the stored one alone; one that trims to nothing is stored
        // as none, which clears it.
        if (input.api_key)
            settings.aiApiKey = trimmed_or_none(*input.api_key);
    }));
    return ai_config_view(places);
}

std::string ai_model_from_settings(storage::SettingsPlaces const& places)
{
    auto settings = storage::load_desktop_shell_settings(places);
    if (!settings)
        return DEFAULT_AI_MODEL;
    return model_or_default(settings->aiModel);
}

Result<std::string> require_ai_api_key(storage::SettingsPlaces const& places, std::string_view console_host)
{
    auto settings = TRY(storage::load_desktop_shell_settings(places));
    if (auto key = trimmed_or_none(settings.aiApiKey))
        return *key;
    return fail("尚未配置 DeepSeek API Key。请在「设置 → AI 助手」里填入（{} 创建）。", console_host);
}

std::string url_host(std::string_view url)
{
    if (auto scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    // The scheme must be gone by now, or this cut would stop at its own slashes. Cutting here also
    // keeps an "@" in the path from being taken for the end of the user part.
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    // A bracketed IPv6 host holds colons itself, so it is cut at its bracket: "[::1]:8080" gives
    // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is empty.
    if (url.starts_with('['))
        return std::string(url.substr(0, url.find(']') + 1));
    return std::string(url.substr(0, url.find(':')));
}

}
