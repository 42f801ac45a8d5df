/*
 * Turns raw chat input into a checked turn and then records it. The cheap checks of text and
 * images run before the settings and the key are read, and the first failure ends the sequence, so
 * the registry is touched only after everything has passed.
 */
#include "ai/ai_chat.h"

#include "ai/ai_settings.h"
#include "base/text/unicode.h"

namespace korvel::ai {

Result<std::string> check_ai_chat_message(std::string const& message, std::vector<std::string> const& images)
{
    auto trimmed = trim_text(message);
    if (trimmed.empty() && images.empty())
        return fail_text("消息不能为空。");
    if (images.size() > AI_MAX_IMAGES)
        return fail("一次最多发 {} 张图片。", AI_MAX_IMAGES);
    for (auto const& image : images) {
        if (!image.starts_with("data:image/"))
            return fail_text("图片格式不支持（需要 data:image/... 的 base64 数据）。");
        // The size covers the whole data URL, prefix included; exactly 6,291,456 bytes still
        // passes.
        if (image.size() > AI_MAX_IMAGE_URL_BYTES)
            return fail_text("图片太大（base64 后上限约 6MB），请压缩后再发。");
    }
    return trimmed;
}

Result<AiChatTurn> check_ai_chat_turn(storage::SettingsPlaces const& places, std::string_view console_host,
    std::optional<std::string> const& session_id, std::string const& message, std::vector<std::string> const& images)
{
    auto text = TRY(check_ai_chat_message(message, images));
    auto settings = TRY(storage::load_desktop_shell_settings(places));
    if (!settings.aiEnabled)
        return fail_text("AI 助手当前是关闭状态，请先在「设置 → AI 助手」里启用。");
    auto key = TRY(require_ai_api_key(places, console_host));
    // A missing id and a blank one both end up empty here and get a new id.
    auto id = trimmed_or_none(session_id).value_or(std::string());
    if (id.empty())
        id = new_ai_session_id();
    return AiChatTurn {std::move(id), std::move(key), std::move(text)};
}

Result<AiChatTurn> begin_ai_chat_turn(AiSessionRegistry& registry, storage::SettingsPlaces const& places,
    std::string_view console_host, std::optional<std::string> const& session_id, std::string const& message,
    std::vector<std::string> const& images)
{
    auto turn = TRY(check_ai_chat_turn(places, console_host, session_id, message, images));
    // The history receives the trimmed text, but the images as they came.
    registry.begin_user_turn(turn.session_id, turn.text, images);
    return turn;
}

}
