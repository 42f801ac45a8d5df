/*
 * Turns loosely filled input into plain values: blank texts become none, doubled backslashes
 * become single, and a text is picked out of JSON of uncertain shape. The functions keep no state
 * of their own.
 */
#include "storage/value_helpers.h"

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::storage {

namespace fs = std::filesystem;

std::optional<std::string> filter_non_blank(std::optional<std::string> const& text)
{
    if (!text || trim_text(*text).empty())
        return std::nullopt;
    return text;
}

void prefer_non_blank(std::optional<std::string>& preferred, std::optional<std::string> const& fallback)
{
    if (filter_non_blank(preferred))
        return;
    // When both are blank this clears `preferred`, so a blank text does not stay behind.
    preferred = filter_non_blank(fallback);
}

std::string unescape_vdf_backslashes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        // Skipping the second of a pair halves doubled backslashes; a lone one stays, and three in
        // a row give two.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\')
            ++i;
    }
    return out;
}

void insert_into_string_set(std::string const& text, std::set<std::string>& seen, std::vector<std::string>& ordered)
{
    // The set alone decides what is new, so both containers must be passed together on each call.
    if (seen.insert(text).second)
        ordered.push_back(text);
}

std::optional<std::string> json_pick_string_field(nlohmann::json const& object, std::vector<std::string> const& keys)
{
    if (!object.is_object())
        return std::nullopt;
    for (auto const& key : keys) {
        auto it = object.find(key);
        if (it == object.end())
            continue;
        nlohmann::json const* value = &*it;
        // Takes a plain text or an object with a "url" text; an unusable value moves on to the
        // next key.
        if (value->is_object()) {
            auto url = value->find("url");
            if (url == value->end())
                continue;
            value = &*url;
        }
        if (!value->is_string())
            continue;
        std::string trimmed = trim_text(value->get_ref<std::string const&>());
        if (!trimmed.empty())
            return trimmed;
    }
    return std::nullopt;
}

std::string invalid_mod_name_error()
{
    return "无效的模组名称。";
}

std::string web_preview_save_error(std::error_code const& error)
{
    return "保存网页预览图失败: " + os_error_text(error);
}

}
