#pragma once

// The assistant's settings as the settings form and the chat read them. They
// live in the desktop settings record and are loaded afresh at every use, so a
// saved change applies to the next request.

#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/result.h"
#include "model/command_inputs.h"
#include "storage/desktop_settings.h"

namespace korvel::ai {

inline constexpr char DEFAULT_AI_MODEL[] = "deepseek-flash";

struct AiConfigView {
    bool enabled = false;
    std::string model;
    bool hasApiKey = false;
    std::string apiKeyHint;

    bool operator==(AiConfigView const&) const = default;
};

json::RecordCodec<AiConfigView> const& json_codec(json::Tag<AiConfigView>);

// "…" and the key's last four bytes, widened back to the start of the
// character they begin in; empty for a key shorter than four bytes.
std::string ai_api_key_hint(std::string_view trimmed_key);

Result<AiConfigView> ai_config_view(storage::SettingsPlaces const& places);

// Changes the three assistant settings and nothing else, then answers the view read afresh.
Result<AiConfigView> save_ai_config(storage::SettingsPlaces const& places, model::AiConfigInput const& input);

// Never fails: a settings file that cannot be read gives the default model.
std::string ai_model_from_settings(storage::SettingsPlaces const& places);

// The trimmed key, or the text that tells the user where to create one;
// `console_host` is the host name of the DeepSeek web console.
Result<std::string> require_ai_api_key(storage::SettingsPlaces const& places, std::string_view console_host);

// The host name of an http(s) address: "https://a.example:8443/x" gives "a.example".
std::string url_host(std::string_view url);

}
