/*
 * Checks the settings, autostart, background media, page log, download tool and storage root
 * commands against a temp tree. Most tests send an update through call_json, then compare the
 * answered state with the settings file, the log or the folders on disk. The fixture fixes the
 * storage root through KORVEL_STORAGE_DIR, and the test that moves the store has to clear that
 * variable first. Media answers come in two kinds, bytes or a file, and whole_answer is there for
 * the file kind, whose size and content type are needed as well.
 */
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "call_helper.h"
#include "support/log_capture.h"
#include "support/media_bytes.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The settings screen's commands through the real dispatcher, with the home,
// config folder and storage root in a temp tree.
class ShellCommands : public ::testing::Test {
protected:
    ShellCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        m_port = make_dispatcher(m_events, m_machine);
    }

    // The last argument turns off parse exceptions: a body that is not JSON gives a discarded
    // value, after the error check has already printed the body if the call failed.
    nlohmann::json call_json(std::string const& name, std::string const& body = "{}")
    {
        auto answer = test::call(*m_port, name, body);
        EXPECT_FALSE(answer.is_error()) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    // The whole answer, where the helper keeps only kind and body.
    CommandAnswer whole_answer(std::string const& name)
    {
        // The callback shares ownership of the promise, so an answer that arrives after the
        // timeout below still has a live promise to set.
        auto answered = std::make_shared<std::promise<CommandAnswer>>();
        auto future = answered->get_future();
        m_port->invoke(name, "{}", CallOrigin::Page, [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); });
        // The limit turns a callback that never comes into an error answer instead of a test that
        // hangs.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return CommandAnswer::error("<no answer>");
        return future.get();
    }

    std::string settings_file() const { return m_tree.read("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json"); }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(ShellCommands, StateAnswersSettingsWithoutKeys)
{
    auto state = call_json("get_desktop_shell_state");
    EXPECT_EQ(state["settings"].size(), 17U);
    // The text form pins the number's precision: a 32-bit float widened to double would print as
    // 0.6000000238418579.
    EXPECT_EQ(state["settings"]["backgroundOpacity"].dump(), "0.6");
    EXPECT_EQ(state["autostartEnabled"], false);
    EXPECT_EQ(state["resolvedStorageRootDir"], m_tree.path("root").string());
    auto raw = test::call(*m_port, "get_desktop_shell_state").body;
    // The first 12 characters are exactly the opening brace, the quoted key and the colon. Raw
    // text is used because the parsed object no longer has the answered key order.
    EXPECT_EQ(raw.substr(0, 12), "{\"settings\":");
    EXPECT_NE(raw.find("},\"autostartEnabled\":false,\"resolvedStorageRootDir\":"), std::string::npos);
}

TEST_F(ShellCommands, UpdateAppliesTheScreensRulesAndNeverAnswersKeys)
{
    // The capture has to exist before the update, or the line logged by it would be missed.
    test::LogCapture logs;
    auto state = call_json("update_desktop_shell_settings",
        R"({"closeToTray": false, "backgroundOpacity": 1.7, "backgroundTextMode": "Dark-Text",
            "nexusApiKey": "　 nexus-key-1 ", "translationSecretId": " id ", "translationSecretKey": "tk",
            "backgroundMediaMuted": false})");
    auto const& s = state["settings"];
    EXPECT_EQ(s["closeToTray"], false);
    // 1.7 is brought down to 1.0, and on the next line the unaccepted text mode falls back to
    // auto; neither makes the update fail.
    EXPECT_EQ(s["backgroundOpacity"], 1.0);
    EXPECT_EQ(s["backgroundTextMode"], "auto");
    // The keys stay in the answer as null members. Because s is const, nlohmann's lookup requires
    // the member to exist and does not add one.
    EXPECT_TRUE(s["nexusApiKey"].is_null());
    EXPECT_TRUE(s["translationSecretKey"].is_null());
    EXPECT_EQ(s["translationSecretId"], "id");
    auto file = settings_file();
    EXPECT_EQ(file.find("nexus-key-1"), std::string::npos);
    // The quotes are part of the search because the two letters alone could turn up inside other
    // text.
    EXPECT_EQ(file.find("\"tk\""), std::string::npos);
    EXPECT_TRUE(logs.contains("korvel_lib::desktop_shell",
        "[background-media] settings updated path=None muted=false opacity=1 text_mode=auto"));
    EXPECT_EQ(logs.text().find("nexus-key-1"), std::string::npos);

    // An empty update keeps everything; a null key leaves its setting.
    auto again = call_json("update_desktop_shell_settings", R"({"closeToTray": null})");
    // closeToTray was set to false above, so a null that reset it to another value would show
    // here.
    EXPECT_EQ(again["settings"], s);
}

TEST_F(ShellCommands, AutostartFollowsTheSetting)
{
    auto on = call_json("update_desktop_shell_settings", R"({"launchOnStartup": true})");
    EXPECT_EQ(on["autostartEnabled"], true);
    EXPECT_TRUE(fs::exists(m_tree.path("config/autostart/korvel.desktop")));
    auto off = call_json("update_desktop_shell_settings", R"({"launchOnStartup": false})");
    EXPECT_EQ(off["autostartEnabled"], false);
    EXPECT_FALSE(fs::exists(m_tree.path("config/autostart/korvel.desktop")));
    // An update without the field leaves autostart off, as the previous call set it.
    EXPECT_EQ(call_json("update_desktop_shell_settings")["autostartEnabled"], false);
}

TEST_F(ShellCommands, BackgroundMediaIsServedFromTheManagedFolderOnly)
{
    auto none = test::call(*m_port, "get_background_media_bytes");
    ASSERT_TRUE(none.is_error());
    EXPECT_EQ(none.body, "尚未配置背景媒体。");

    auto picture = m_tree.write("pictures/sky.png", test::png_bytes());
    auto body = nlohmann::json {{"backgroundImagePath", picture.string()}}.dump();
    auto state = call_json("update_desktop_shell_settings", body);
    auto stored = state["settings"]["backgroundImagePath"].get<std::string>();
    // The picture was written outside the storage root, yet the answered setting names a file in
    // background-media and not the path that was sent.
    EXPECT_NE(stored.find("/background-media/background-"), std::string::npos);
    auto bytes = test::call(*m_port, "get_background_media_bytes");
    ASSERT_FALSE(bytes.is_error()) << bytes.body;
    EXPECT_EQ(bytes.kind, CommandAnswer::Kind::Bytes);
    EXPECT_EQ(bytes.body, test::png_bytes());

    // A large file is answered as the file itself, for the host to stream.
    auto const large = test::mp4_bytes(std::string((1U << 20) + 1, 'v'));
    // The payload inside this file is 1,048,577 bytes, one more than 1 MiB, while the small
    // picture above came back as bytes.
    auto video = m_tree.write("videos/sea.mp4", large);
    call_json("update_desktop_shell_settings", nlohmann::json {{"backgroundImagePath", video.string()}}.dump());
    auto answers = whole_answer("get_background_media_bytes");
    ASSERT_EQ(answers.kind, CommandAnswer::Kind::File) << answers.body;
    EXPECT_NE(answers.body.find("/background-media/background-"), std::string::npos);
    EXPECT_EQ(answers.size, large.size());
    EXPECT_EQ(answers.content_type, "application/octet-stream");
    // The answer holds an absolute path, but the tree reads by a path relative to its root, so the
    // root is taken off first.
    EXPECT_EQ(m_tree.read(fs::path(answers.body).lexically_relative(m_tree.root()).string()), large);

    // The update itself accepts this path; the refusal comes when the media is asked for. The file
    // is written before that, so the error cannot come from its absence.
    call_json("update_desktop_shell_settings", R"({"backgroundImagePath": "../outside.png"})");
    m_tree.write("outside.png", "x");
    auto refused = test::call(*m_port, "get_background_media_bytes");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.body, "背景媒体不在受管理的数据目录中。");
}

TEST_F(ShellCommands, PageLogLinesAreOneLineEach)
{
    test::LogCapture logs;
    // In the JSON body the escapes stand for real line breaks, and the log must show them as a
    // backslash and a letter. The details are logged as text even though they are not JSON.
    auto answer = test::call(*m_port, "log_mod_toggle_event", R"({"label": "a\nb", "detailsJson": "not json\r\n"})");
    EXPECT_EQ(answer.body, "null");
    EXPECT_TRUE(logs.contains("korvel_lib::desktop_shell", "[mod-toggle] frontend a\\nb: not json\\r\\n"));
    test::call(*m_port, "log_background_media_event", R"({"label": "l", "detailsJson": "{}"})");
    EXPECT_TRUE(logs.contains("korvel_lib::desktop_shell", "[background-media] frontend l: {}"));
}

TEST_F(ShellCommands, DownloadToolIsReportedAndNotFoundWithoutACopy)
{
    auto status = call_json("get_download_tool_status");
    auto dir = m_tree.path("root/download-tools/pcl2");
    EXPECT_EQ(status["expectedDir"], dir.string());
    EXPECT_EQ(status["expectedFilePath"], (dir / "Plain Craft Launcher 2.exe").string());
    EXPECT_EQ(status["installed"], false);
    auto launch = test::call(*m_port, "launch_download_tool");
    ASSERT_TRUE(launch.is_error());
    EXPECT_EQ(launch.body, "未检测到下载工具，请先把 Plain Craft Launcher 2.exe 放到：" + dir.string());
    // Neither asking for the status nor trying to launch creates the expected folder.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ShellCommands, StorageRootIsFixedByTheEnvironment)
{
    auto answer = test::call(*m_port, "update_storage_root_dir", R"({"storageRootDir": "/elsewhere"})");
    ASSERT_TRUE(answer.is_error());
    EXPECT_NE(answer.body.find("KORVEL_STORAGE_DIR"), std::string::npos) << answer.body;
}

// A real move of the store through the command: the store's folders go to the
// new root, the setting follows, and the background keeps being served.
TEST_F(ShellCommands, StorageRootMovesTheStoreAndTheBackgroundFollows)
{
    // The dispatcher was built while the variable was set. Clearing it now still takes effect, as
    // the assertion on the old root below confirms.
    m_machine.environment().clear("KORVEL_STORAGE_DIR");
    auto old_root = m_tree.path("old");
    auto new_root = m_tree.path("new");
    m_tree.write("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json",
        nlohmann::json {{"storageRootDir", old_root.string()}}.dump());
    m_tree.write("old/mods/stardew/SpaceCore/manifest.json", "{}");
    m_tree.write("old/background-media/background-0123456789abcdef.png", test::png_bytes());
    // The path is stored relative to the root, so the same text can name the picture under the old
    // root and under the new one.
    m_tree.write("old/configs/appearance.json",
        R"({"backgroundImagePath":"background-media/background-0123456789abcdef.png"})");
    ASSERT_EQ(call_json("get_desktop_shell_state")["resolvedStorageRootDir"], old_root.string());

    // The spaces around the path are trimmed before it is used and stored.
    auto state = call_json("update_storage_root_dir",
        nlohmann::json {{"storageRootDir", "  " + new_root.string() + " "}}.dump());
    EXPECT_EQ(state["resolvedStorageRootDir"], new_root.string());
    EXPECT_EQ(state["settings"]["storageRootDir"], new_root.string());
    EXPECT_EQ(state["settings"]["backgroundImagePath"], (new_root / "background-media/background-0123456789abcdef.png").string());
    EXPECT_EQ(m_tree.read("new/mods/stardew/SpaceCore/manifest.json"), "{}");
    // With the manifest readable under the new root, this shows the folder was moved and not
    // copied.
    EXPECT_FALSE(fs::exists(old_root / "mods"));
    EXPECT_NE(settings_file().find(new_root.string()), std::string::npos);
    auto bytes = test::call(*m_port, "get_background_media_bytes");
    EXPECT_EQ(bytes.kind, CommandAnswer::Kind::Bytes) << bytes.body;
    EXPECT_EQ(bytes.body, test::png_bytes());

    // A target inside a folder that moves is refused and nothing moves.
    auto inside = test::call(*m_port, "update_storage_root_dir",
        nlohmann::json {{"storageRootDir", (new_root / "mods" / "x").string()}}.dump());
    EXPECT_TRUE(inside.is_error());
    EXPECT_EQ(call_json("get_desktop_shell_state")["resolvedStorageRootDir"], new_root.string());
    EXPECT_EQ(m_tree.read("new/mods/stardew/SpaceCore/manifest.json"), "{}");
}

}
}
