/*
 * Checks how the assistant's switch, model and API key are read from desktop-shell.json and saved
 * back, along with the key hint and the host name taken from a URL. The fixture lays out a temp
 * tree, and places() hands its folders to the storage code. A test puts raw JSON there with
 * write_settings(), then reads it through view(), the displayed form, or stored(), the saved form.
 * Comparing the two shows what is cleaned up on reading and what is cleaned up on saving.
 */
#include <gtest/gtest.h>

#include "ai/ai_settings.h"
#include "base/json/json.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;

class AiSettings : public ::testing::Test {
protected:
    AiSettings()
    {
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        fs::create_directories(m_tree.path("root"));
        fs::create_directories(m_tree.path("appdata"));
    }

    storage::SettingsPlaces places() const
    {
        // The lambdas capture this and work out the path when called, so the result must not
        // outlive the fixture.
        return {[this]() -> Result<fs::path> { return m_tree.path("appdata"); },
            [this]() -> Result<fs::path> { return m_tree.path("root"); }, m_machine.machine().folders};
    }

    void write_settings(std::string const& text) { m_tree.write("appdata/desktop-shell.json", text); }

    storage::DesktopShellSettings stored() const
    {
        auto loaded = storage::load_desktop_shell_settings(places());
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value; after a failed load the test goes on with default settings.
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded.value_or(storage::DesktopShellSettings {});
    }

    AiConfigView view() const
    {
        auto answer = ai_config_view(places());
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(AiConfigView {});
    }

    // Must stay ahead of m_machine, whose initializer calls m_tree.path(); members are built in
    // the order of declaration.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
};

TEST(AiApiKeyHint, EndsOnWholeCharacters)
{
    struct Case {
        char const* key;
        char const* hint;
    };
    // The limit of four counts bytes, not characters: "abcd" is shown whole, while "键" alone has
    // three bytes and gives no hint.
    Case const cases[] = {
        {"", ""},
        {"abc", ""},
        {"abcd", "\u2026abcd"},
        {"sk-0123456789abcdefgh", "\u2026efgh"},
        // The last four bytes begin inside the three-byte "键": the hint starts with all of it.
        {"sk-\u952eab", "\u2026\u952eab"},
        {"sk-x\u952e", "\u2026x\u952e"},
        {"\u952e", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ai_api_key_hint(c.key), c.hint) << c.key;
}

TEST_F(AiSettings, ViewOfStoredSettings)
{
    struct Case {
        char const* name;
        char const* file;
        AiConfigView view;
    };
    Case const cases[] = {
        {"no AI members", "{}", {false, "deepseek-flash", false, ""}},
        {"blank model, short key", R"({"aiEnabled": true, "aiModel": " \u3000 ", "aiApiKey": "abc"})",
            {true, "deepseek-flash", true, ""}},
        {"white space around key and model", R"({"aiModel": "\u3000deepseek-pro ", "aiApiKey": "  sk-0123456789abcdefgh\t"})",
            {false, "deepseek-pro", true, "\u2026efgh"}},
        {"blank key", R"({"aiApiKey": " \u3000"})", {false, "deepseek-flash", false, ""}},
    };
    for (auto const& c : cases) {
        write_settings(c.file);
        EXPECT_EQ(view(), c.view) << c.name;
    }
    EXPECT_EQ(json::write_compact(AiConfigView {true, "m", true, "\u2026abcd"}),
        R"({"enabled":true,"model":"m","hasApiKey":true,"apiKeyHint":"…abcd"})");
}

TEST_F(AiSettings, SavingChangesOnlyTheAssistantSettings)
{
    write_settings(R"({"closeToTray": false, "nexusApiKey": "nexus-key", "aiApiKey": "sk-old-key-1234"})");
    auto before = stored();

    auto saved = save_ai_config(places(), {true, "  deepseek-pro ", std::nullopt});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (AiConfigView {true, "deepseek-pro", true, "\u20261234"}));
    auto after = stored();
    EXPECT_EQ(after.aiApiKey, "sk-old-key-1234") << "an absent key keeps the stored one";
    EXPECT_EQ(after.aiModel, "deepseek-pro");
    // Putting the two changed members back lets one comparison of the whole struct cover the rest,
    // closeToTray and nexusApiKey included.
    after.aiEnabled = before.aiEnabled;
    after.aiModel = before.aiModel;
    EXPECT_EQ(after, before) << "no other member changes";

    saved = save_ai_config(places(), {false, "", std::string(" sk-new-key-9876 ")});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (AiConfigView {false, "deepseek-flash", true, "\u2026"
                                                                    "9876"}));
    EXPECT_EQ(stored().aiModel, "deepseek-flash") << "an empty model is stored as the default";
    EXPECT_EQ(stored().aiApiKey, "sk-new-key-9876");

    // A key that is present but blank deletes the stored one, whereas nullopt keeps it.
    saved = save_ai_config(places(), {true, "m", std::string(" \u3000")});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->hasApiKey);
    EXPECT_EQ(stored().aiApiKey, std::nullopt);
    auto key = require_ai_api_key(places(), "platform.deepseek.com");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "尚未配置 DeepSeek API Key。请在「设置 → AI 助手」里填入（platform.deepseek.com 创建）。");
}

TEST_F(AiSettings, ModelAndKeyForTheChat)
{
    // This file never went through save_ai_config(), so reading has to trim and apply the default
    // model by itself.
    write_settings(R"({"aiModel": "  ", "aiApiKey": " sk-abc "})");
    EXPECT_EQ(ai_model_from_settings(places()), "deepseek-flash");
    auto key = require_ai_api_key(places(), "console.example");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, "sk-abc");

    // With broken JSON the model falls back to its default, but the key lookup and the save report
    // an error.
    write_settings("{ not json");
    EXPECT_EQ(ai_model_from_settings(places()), "deepseek-flash") << "a damaged file gives the default";
    EXPECT_FALSE(require_ai_api_key(places(), "console.example"));
    EXPECT_FALSE(save_ai_config(places(), {true, "m", std::nullopt}));
    EXPECT_EQ(m_tree.read("appdata/desktop-shell.json"), "{ not json") << "a failed save writes nothing";
}

TEST(AiUrlHost, TakesTheHostName)
{
    EXPECT_EQ(url_host("https://platform.deepseek.com"), "platform.deepseek.com");
    // Port, path and query are cut off; in the next case the colons inside the brackets must not
    // be taken for the start of a port.
    EXPECT_EQ(url_host("https://127.0.0.1:8443/x?y"), "127.0.0.1");
    EXPECT_EQ(url_host("http://[::1]:80/"), "[::1]");
}

}
}
