/*
 * Checks what happens to a chat message before anything is sent. First comes the check of text and
 * images by itself, then the start of a turn, which reads the settings, picks the session id and
 * stores the user's message in the registry. The second part needs a settings file written before
 * the turn begins, because the answer depends on it.
 */
#include <gtest/gtest.h>

#include "ai/ai_chat.h"
#include "platform/process.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;

// The size is that of the whole data URL, prefix included: image_of(100) is the 22 bytes of the
// prefix and 78 times A. A size below the prefix length would cut the prefix.
std::string image_of(std::size_t bytes, std::string prefix = "data:image/png;base64,")
{
    prefix.resize(bytes, 'A');
    return prefix;
}

// The rows also fix which complaint wins when several would fit: the number of images before their
// form, and an earlier image before a later one.
TEST(AiChatChecks, MessageAndImagesTable)
{
    struct Case {
        char const* name;
        std::string message;
        std::vector<std::string> images;
        char const* error; // null: accepted
    };
    // The table keeps c_str() pointers into these two strings, so they have to outlive it.
    std::string const format = "图片格式不支持（需要 data:image/... 的 base64 数据）。";
    std::string const size = "图片太大（base64 后上限约 6MB），请压缩后再发。";
    // The limit is 6 × 1024 × 1024 = 6291456 bytes and is itself allowed. "data:image" ends just
    // before the slash, so it does not pass as an image prefix.
    Case const cases[] = {
        {"blank without images", " \u3000\n", {}, "消息不能为空。"},
        {"blank with an image", " ", {image_of(100)}, nullptr},
        {"four images before any is looked at", "hi", {"x", "x", "x", "x"}, "一次最多发 3 张图片。"},
        {"exactly the limit", "hi", {image_of(6'291'456)}, nullptr},
        {"one byte above", "hi", {image_of(6'291'457)}, size.c_str()},
        {"upper-case prefix", "hi", {"DATA:image/png;base64,AA"}, format.c_str()},
        {"ten bytes", "hi", {"data:image"}, format.c_str()},
        {"first bad prefix decides", "hi", {"data:text/plain,x", image_of(6'291'457)}, format.c_str()},
    };
    for (auto const& c : cases) {
        auto checked = check_ai_chat_message(c.message, c.images);
        if (c.error) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
        } else {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        }
    }
}

// Runs begin_ai_chat_turn alone, with real settings in a temp tree and no service or runtime.
class AiChatTurnStart : public ::testing::Test {
protected:
    AiChatTurnStart()
    {
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        fs::create_directories(m_tree.path("root"));
    }

    storage::SettingsPlaces places() const
    {
        return {[this]() -> Result<fs::path> { return m_tree.path("appdata"); },
            [this]() -> Result<fs::path> { return m_tree.path("root"); }, m_machine.machine().folders};
    }

    // Settings are looked up anew on each call, so a test can rewrite the file between two turns.
    Result<AiChatTurn> begin(std::optional<std::string> id, std::string const& message = "hi")
    {
        return begin_ai_chat_turn(m_registry, places(), "platform.example", id, message, {});
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    AiSessionRegistry m_registry {"https://www.nexusmods.com"};
};

// The refusals come first, then the accepted turns: a key of blanks counts as missing, a blank id
// gets a new one that contains the process id, and key, given id and message are all trimmed.
TEST_F(AiChatTurnStart, SwitchKeyAndSessionId)
{
    m_tree.write("appdata/desktop-shell.json", R"({"aiEnabled": false})");
    auto turn = begin("s1");
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error(), "AI 助手当前是关闭状态，请先在「设置 → AI 助手」里启用。") << "switched off wins over a missing key";

    m_tree.write("appdata/desktop-shell.json", R"({"aiEnabled": true, "aiApiKey": "  "})");
    turn = begin("s1");
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error(), "尚未配置 DeepSeek API Key。请在「设置 → AI 助手」里填入（platform.example 创建）。");
    EXPECT_TRUE(m_registry.history_snapshot("s1").empty()) << "a refused turn registers nothing";

    m_tree.write("appdata/desktop-shell.json", R"({"aiEnabled": true, "aiApiKey": " sk-key "})");
    turn = begin(std::string(" \u3000"));
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_TRUE(turn->session_id.starts_with("ai-" + std::to_string(platform::current_process_id()) + "-"));
    EXPECT_EQ(turn->api_key, "sk-key");
    EXPECT_EQ(m_registry.history_snapshot(turn->session_id).size(), 2U);

    turn = begin(std::string(" page-7 "), "  again ");
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_EQ(turn->session_id, "page-7");
    EXPECT_EQ(m_registry.history_snapshot("page-7").back().content, nlohmann::json("again"));
}

}
}
