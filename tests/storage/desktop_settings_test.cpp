#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "platform/secrets.h"
#include "storage/background_media.h"
#include "storage/desktop_settings.h"
#include "base/crypto/digest.h"
#include "support/fifo.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/media_bytes.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

constexpr char kDefaultsFile[] = R"({
  "closeToTray": true,
  "startMinimized": false,
  "launchOnStartup": false,
  "runStartupChecksOnLaunch": true,
  "backgroundImagePath": null,
  "backgroundOpacity": 0.6,
  "backgroundTextMode": "auto",
  "backgroundMediaMuted": true,
  "storageRootDir": null,
  "downloadToolPath": null,
  "translationSecretId": null,
  "translationSecretKey": null,
  "nexusApiKey": null,
  "autoLocalizeMods": false,
  "aiApiKey": null,
  "aiModel": null,
  "aiEnabled": false
})";

constexpr char kDefaultAppearance[] = R"({
  "backgroundImagePath": null,
  "backgroundOpacity": 0.6,
  "backgroundTextMode": "auto",
  "backgroundMediaMuted": true
})";

constexpr char kShellFile[] = "appdata/desktop-shell.json";
constexpr char kAppearanceFile[] = "root/configs/appearance.json";

// The settings of one test: app data and storage root in a temp tree, and the
// per-user key in the config folder of the test's machine.
class DesktopSettings : public ::testing::Test {
protected:
    DesktopSettings()
    {
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        fs::create_directories(root());
    }

    fs::path root() const { return m_tree.path("root"); }
    std::string root_text() const { return path_to_string(root()); }

    SettingsPlaces places() const
    {
        return {[this]() -> Result<fs::path> { return m_tree.path("appdata"); },
            [this]() -> Result<fs::path> { return root(); }, m_machine.machine().folders};
    }

    // The closed folders the settings' own imports use.
    Result<MediaImport> media_import_for_test() const
    {
        MediaImport how;
        how.closed_folders = {m_tree.path("appdata"), m_tree.path("config/korvel")};
        return how;
    }

    std::string shell_file() const { return m_tree.read(kShellFile); }
    std::string shell_value(std::string_view key) const
    {
        auto parsed = json::parse(shell_file());
        return parsed->at(std::string(key)).dump();
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
};

TEST_F(DesktopSettings, FirstLoadAnswersDefaultsAndWritesBothFilesPretty)
{
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, DesktopShellSettings {});
    EXPECT_EQ(shell_file(), kDefaultsFile);
    EXPECT_EQ(m_tree.read(kAppearanceFile), kDefaultAppearance);
}

struct ReadCase {
    char const* name;
    std::string file;
    std::function<void(DesktopShellSettings&)> expected_change;
};

TEST_F(DesktopSettings, ReadsFilesTolerantInShape)
{
    std::string const bom = "\xEF\xBB\xBF";
    ReadCase const cases[] = {
        {"two byte-order marks", bom + bom + R"({"closeToTray": false})", [](auto& s) { s.closeToTray = false; }},
        {"only closeToTray", R"({"closeToTray": false})", [](auto& s) { s.closeToTray = false; }},
        {"unknown key ignored", R"({"extra": [1, 2], "aiModel": "m"})", [](auto& s) { s.aiModel = "m"; }},
        {"values as they stand", R"({"backgroundOpacity": 1.5, "backgroundTextMode": "Dark-Text"})",
            [](auto& s) {
                s.backgroundOpacity = 1.5F;
                s.backgroundTextMode = "Dark-Text";
            }},
        {"nulls for optional texts", R"({"storageRootDir": null, "nexusApiKey": null})", [](auto&) {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_tree.write(kShellFile, c.file);
        fs::remove(m_tree.path(kAppearanceFile));
        auto loaded = load_desktop_shell_settings(places());
        ASSERT_TRUE(loaded) << loaded.error();
        DesktopShellSettings expected;
        c.expected_change(expected);
        EXPECT_EQ(*loaded, expected);
        EXPECT_EQ(shell_file().find("extra"), std::string::npos);
    }
}

TEST_F(DesktopSettings, MalformedFilesFailWithTheReadersTextAndStayUnchanged)
{
    struct Case {
        std::string file;
        std::string error;
    };
    Case const cases[] = {
        {R"({"closeToTray": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 21"},
        {R"({"backgroundOpacity": null})", "invalid type: null, expected f32 at line 1 column 26"},
        {R"({"closeToTray": true, "closeToTray": false})", "duplicate field `closeToTray` at line 1 column 35"},
        {"5", "invalid type: integer `5`, expected struct DesktopShellSettings at line 1 column 1"},
        {R"({} x)", "trailing characters at line 1 column 4"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        m_tree.write(kShellFile, c.file);
        auto loaded = load_desktop_shell_settings(places());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
        EXPECT_EQ(shell_file(), c.file);
        EXPECT_FALSE(fs::exists(m_tree.path(kAppearanceFile)));
    }
    m_tree.write(kShellFile, "{}");
    m_tree.write(kAppearanceFile, R"("x")");
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "invalid type: string \"x\", expected struct PortableAppearanceSettings at line 1 column 3");
}

TEST_F(DesktopSettings, AppearanceFileWinsOverTheShellFile)
{
    m_tree.write(kShellFile, R"({"backgroundOpacity": 0.8, "backgroundMediaMuted": true})");
    m_tree.write(kAppearanceFile, R"({"backgroundOpacity": 0.3, "backgroundMediaMuted": false})");
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FLOAT_EQ(loaded->backgroundOpacity, 0.3F);
    EXPECT_FALSE(loaded->backgroundMediaMuted);
}

TEST_F(DesktopSettings, OpacityIsWrittenInShortestFormWithAPoint)
{
    for (auto [value, text] : {std::pair {1.0F, "1.0"}, {0.6F, "0.6"}, {0.0F, "0.0"}, {0.35F, "0.35"}}) {
        DesktopShellSettings settings;
        settings.backgroundOpacity = value;
        ASSERT_TRUE(save_desktop_shell_settings(places(), settings));
        EXPECT_EQ(shell_value("backgroundOpacity"), text);
        EXPECT_NE(m_tree.read(kAppearanceFile).find(std::string("\"backgroundOpacity\": ") + text), std::string::npos);
    }
}

TEST_F(DesktopSettings, KeysAreHeldProtectedAndClearKeysAreMigrated)
{
    m_tree.write(kShellFile, R"({"nexusApiKey": "nexus-clear", "translationSecretId": "AKID1", "aiModel": "m"})");
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->nexusApiKey, "nexus-clear");

    auto file = shell_file();
    EXPECT_EQ(file.find("nexus-clear"), std::string::npos);
    EXPECT_NE(shell_value("nexusApiKey").find(platform::kProtectedTextPrefix), std::string::npos);
    EXPECT_EQ(shell_value("translationSecretId"), "\"AKID1\"");
    EXPECT_EQ(shell_value("aiModel"), "\"m\"");

    auto again = load_desktop_shell_settings(places());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->nexusApiKey, "nexus-clear");

    auto key_file = m_tree.path("config/korvel/user.key");
    struct stat st { };
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(DesktopSettings, ProtectedValueThatCannotBeReadIsNotSet)
{
    DesktopShellSettings settings;
    settings.aiApiKey = "sk-secret";
    settings.translationSecretKey = "tencent-secret";
    ASSERT_TRUE(save_desktop_shell_settings(places(), settings));
    auto file = shell_file();
    auto at = file.find(platform::kProtectedTextPrefix, file.find("\"aiApiKey\""));
    ASSERT_NE(at, std::string::npos);
    auto flip = at + platform::kProtectedTextPrefix.size() + 20;
    file[flip] = file[flip] == 'A' ? 'B' : 'A';
    m_tree.write(kShellFile, file);

    test::LogCapture logs;
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->aiApiKey);
    EXPECT_EQ(loaded->translationSecretKey, "tencent-secret");
    EXPECT_EQ(logs.text().find("sk-secret"), std::string::npos);
    EXPECT_EQ(logs.text().find("tencent-secret"), std::string::npos);

    // Another user's key file cannot read the values either.
    fs::remove(m_tree.path("config/korvel/user.key"));
    auto other = load_desktop_shell_settings(places());
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->translationSecretKey);
}

TEST_F(DesktopSettings, FailedRenameLeavesTheOldFileAndNoTemporary)
{
    ASSERT_TRUE(load_desktop_shell_settings(places()));
    // A folder in the temporary file's place makes the write fail.
    fs::create_directories(m_tree.path("appdata/desktop-shell.json.tmp/x"));
    DesktopShellSettings settings;
    settings.closeToTray = false;
    auto saved = save_desktop_shell_settings(places(), settings);
    EXPECT_FALSE(saved);
    EXPECT_EQ(shell_file(), kDefaultsFile);
}

TEST_F(DesktopSettings, TwoChangersOfDifferentSettingsKeepBothChanges)
{
    ASSERT_TRUE(load_desktop_shell_settings(places()));
    constexpr int kRounds = 20;
    auto changer = [this](auto change) {
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(change_desktop_shell_settings(places(), change));
    };
    std::thread a(changer, [](DesktopShellSettings& s) { s.aiModel = s.aiModel.value_or("") + "a"; });
    std::thread b(changer, [](DesktopShellSettings& s) { s.downloadToolPath = s.downloadToolPath.value_or("") + "b"; });
    a.join();
    b.join();
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->aiModel, std::string(kRounds, 'a'));
    EXPECT_EQ(loaded->downloadToolPath, std::string(kRounds, 'b'));
}

TEST_F(DesktopSettings, BackgroundMediaIsImportedAndStoredRelative)
{
    m_tree.write("root/background-media/background-old.png", "old");
    m_tree.write("root/background-media/keep.txt", "keep");
    auto source = m_tree.write("pictures/Sky.JPG", test::jpeg_bytes("sky"));
    auto expected = "background-media/background-" + crypto::sha256_hex(test::jpeg_bytes("sky")).substr(0, 16) + ".JPG";

    DesktopShellSettings settings;
    settings.backgroundImagePath = "  " + source.string() + " ";
    ASSERT_TRUE(save_desktop_shell_settings(places(), settings));
    EXPECT_EQ(shell_value("backgroundImagePath"), "\"" + expected + "\"");
    EXPECT_NE(m_tree.read(kAppearanceFile).find(expected), std::string::npos);
    EXPECT_FALSE(fs::exists(m_tree.path("root/background-media/background-old.png")));
    EXPECT_TRUE(fs::exists(m_tree.path("root/background-media/keep.txt")));

    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded);
    auto absolute = fs::canonical(root() / expected);
    EXPECT_EQ(loaded->backgroundImagePath, absolute.string());
    auto resolved = resolve_background_media_path(root_text(), *loaded->backgroundImagePath);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, absolute);
}

TEST_F(DesktopSettings, AFailedCopyLeavesTheBackgroundInUseWhole)
{
    auto const picture = test::png_bytes(std::string(4096, 'b'));
    auto source = m_tree.write("pictures/sky.png", picture);
    auto first = import_background_media(root_text(), source.string());
    ASSERT_TRUE(first && *first) << (first ? "none" : first.error());
    auto in_use = root() / **first;
    {
        test::FileSizeLimit limit(1024);
        auto again = import_background_media(root_text(), source.string());
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().starts_with("复制背景媒体失败：")) << again.error();
    }
    EXPECT_EQ(m_tree.read(fs::relative(in_use, m_tree.root()).string()), picture);
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "background-media"), fs::directory_iterator()), 1);
}

TEST_F(DesktopSettings, BackgroundMediaValuesTable)
{
    auto inside = root() / "pics" / "a.png";
    m_tree.write("root/pics/a.png", "a");
    m_tree.write("root/background-media/twin.png", "t");
    // The copy is named after the file's real kind, not its name.
    auto plain = m_tree.write("outside/noext", test::png_bytes());
    auto renamed = m_tree.write("outside/clip.txt", test::webm_bytes());
    auto jpeg_as_png = m_tree.write("outside/photo.PNG", test::jpeg_bytes());
    auto named = [](std::string const& bytes, char const* ext) {
        return "background-media/background-" + crypto::sha256_hex(bytes).substr(0, 16) + "." + ext;
    };
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> stored;
    };
    Case const cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"HTTPS://Example.test/a.png", "HTTPS://Example.test/a.png"},
        {"data:video/mp4;base64,AAAA", "data:video/mp4;base64,AAAA"},
        {inside.string(), "pics/a.png"},
        {".\\pics\\a.png", "pics/a.png"},
        {"\\\\?\\" + inside.string(), "pics/a.png"},
        {"/nowhere/twin.png", "background-media/twin.png"},
        {"/nowhere/missing.png", "/nowhere/missing.png"},
        {plain.string(), named(test::png_bytes(), "png")},
        {renamed.string(), named(test::webm_bytes(), "webm")},
        {jpeg_as_png.string(), named(test::jpeg_bytes(), "jpg")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("<none>"));
        auto stored = import_background_media(root_text(), c.value);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, c.stored);
    }
}

// Whatever its name, a file that is no picture or video, or that lies in the
// settings or key folders, is never copied into the store (from where it
// would be served back to the page).
TEST_F(DesktopSettings, OnlyPicturesAndVideosOutsideTheProgramsFoldersAreImported)
{
    auto key = m_tree.path("config/korvel/user.key");
    ASSERT_TRUE(load_desktop_shell_settings(places())) << "makes the app data folder";
    ASSERT_TRUE(platform::protect_for_user(*m_machine.machine().folders, "x")) << "makes the key";
    auto settings_file = m_tree.path(kShellFile);
    auto private_key = m_tree.write("home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n");
    auto png_in_app_data = m_tree.write("appdata/cover.png", test::png_bytes());
    auto png_in_key_folder = m_tree.write("config/korvel/k.png", test::png_bytes());
    auto icon = m_tree.write("pictures/a.ico", std::string("\0\0\1\0\1\0", 6));
    auto song = m_tree.write("music/a.mp3", test::mp3_bytes());
    auto empty = m_tree.write("pictures/empty.png", "");
    fs::create_directory_symlink(m_tree.path("config/korvel"), m_tree.path("pictures/keys"));
    auto fifo = m_tree.path("pictures/pipe.png");
    ASSERT_TRUE(test::make_fifo(fifo));
    auto how = *media_import_for_test();
    for (auto const& source : {key, settings_file, private_key, png_in_app_data, png_in_key_folder, icon, song, empty,
             fifo, m_tree.path("pictures/keys/k.png")}) {
        SCOPED_TRACE(source.string());
        auto stored = import_background_media(root_text(), source.string(), how);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), unfit_background_media_text(source.string()));

        DesktopShellSettings chosen;
        chosen.backgroundImagePath = source.string();
        auto saved = save_desktop_shell_settings(places(), chosen);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), unfit_background_media_text(source.string()));
    }
    EXPECT_FALSE(fs::exists(root() / "background-media"));
    EXPECT_EQ(shell_value("backgroundImagePath"), "null");
}

// A value of a file that is no fit background, written there by hand, neither
// stops the settings from loading nor other changes; it is kept, not copied.
TEST_F(DesktopSettings, AnUnfitStoredBackgroundIsKeptButNeverImported)
{
    auto notes = m_tree.write("outside/notes.png", "not a picture");
    m_tree.write(kAppearanceFile, nlohmann::json {{"backgroundImagePath", notes.string()}}.dump());
    auto loaded = load_desktop_shell_settings(places());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->backgroundImagePath, notes.string());
    auto changed = change_desktop_shell_settings(places(), [](DesktopShellSettings& s) { s.closeToTray = false; });
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_FALSE(fs::exists(root() / "background-media"));
    fs::create_directories(root() / "background-media");
    EXPECT_EQ(resolve_background_media_path(root_text(), notes.string()).error(), "背景媒体不在受管理的数据目录中。");
}

TEST_F(DesktopSettings, OnlyFilesInsideTheManagedFolderAreServed)
{
    m_tree.write("root/background-media/x.png", test::png_bytes());
    m_tree.write("root/background-media/background-0123456789abcdef.png", "key bytes copied by an older version");
    m_tree.write("root/secret.txt", "s");
    m_tree.write("other.png", "o");
    EXPECT_TRUE(resolve_background_media_path(root_text(), "background-media/x.png"));
    for (auto value : {"background-media/../secret.txt", "../other.png", "https://a.test/x.png"}) {
        auto resolved = resolve_background_media_path(root_text(), value);
        ASSERT_FALSE(resolved) << value;
    }
    EXPECT_EQ(resolve_background_media_path(root_text(), "background-media/../secret.txt").error(),
        "背景媒体不在受管理的数据目录中。");
    auto old_copy = root() / "background-media/background-0123456789abcdef.png";
    EXPECT_EQ(resolve_background_media_path(root_text(), "background-media/background-0123456789abcdef.png").error(),
        unfit_background_media_text(fs::canonical(old_copy).string()));
    EXPECT_EQ(resolve_background_media_path(root_text(), "background-media/none.png").error(),
        "No such file or directory (os error 2)");
}

}
}

namespace korvel::storage {
namespace {

TEST(DesktopSettingsPatch, AppliesTheScreensRules)
{
    DesktopShellSettings settings;
    settings.backgroundImagePath = "/pics/a.png";
    settings.aiModel = "m";
    DesktopShellSettingsPatch patch;
    patch.closeToTray = false;
    patch.backgroundImagePath = " \t";
    patch.backgroundOpacity = 1.7F;
    patch.backgroundTextMode = "Dark-Text";
    patch.nexusApiKey = "\u3000 key-1 \u3000";
    patch.translationSecretId = " id ";
    apply_settings_patch(settings, patch);
    EXPECT_FALSE(settings.closeToTray);
    EXPECT_FALSE(settings.backgroundImagePath);
    EXPECT_FLOAT_EQ(settings.backgroundOpacity, 1.0F);
    EXPECT_EQ(settings.backgroundTextMode, "auto");
    EXPECT_EQ(settings.nexusApiKey, "key-1");
    EXPECT_EQ(settings.translationSecretId, "id");
    EXPECT_EQ(settings.aiModel, "m");

    DesktopShellSettingsPatch second;
    second.backgroundOpacity = -0.2F;
    second.backgroundTextMode = "light-text";
    apply_settings_patch(settings, second);
    EXPECT_FLOAT_EQ(settings.backgroundOpacity, 0.0F);
    EXPECT_EQ(settings.backgroundTextMode, "light-text");
    EXPECT_EQ(settings.nexusApiKey, "key-1") << "a key not given stays";
    second.backgroundTextMode = " dark-text";
    apply_settings_patch(settings, second);
    EXPECT_EQ(settings.backgroundTextMode, "auto");
}

}
}

namespace korvel::storage {
namespace {

// The settings side of a storage-root move, with the move itself done by hand:
// the store's folders are renamed and the root the places answer switches.
class StorageRootChange : public DesktopSettings {
protected:
    SettingsPlaces moving_places()
    {
        return {[this]() -> Result<fs::path> { return m_tree.path("appdata"); },
            [this]() -> Result<fs::path> { return m_root; }, m_machine.machine().folders};
    }

    void move_store_to(fs::path const& target)
    {
        fs::create_directories(target);
        for (auto folder : {"background-media", "configs"})
            fs::rename(m_root / folder, target / folder);
        m_root = target;
    }

    fs::path m_root = m_tree.path("old");
};

TEST_F(StorageRootChange, ASettingChangedWhileTheStoreMovesIsKept)
{
    m_tree.write("old/background-media/background-0123456789abcdef.png", "picture");
    m_tree.write("old/configs/appearance.json",
        R"({"backgroundImagePath":"background-media/background-0123456789abcdef.png"})");
    auto before = load_desktop_shell_settings(moving_places());
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(before->closeToTray);

    auto old_root = path_to_string(m_root);
    move_store_to(m_tree.path("new"));
    ASSERT_TRUE(change_desktop_shell_settings(moving_places(), [](DesktopShellSettings& s) { s.closeToTray = false; }));

    auto new_root = path_to_string(m_root);
    auto recorded = record_storage_root_change(moving_places(), *before, old_root, new_root, new_root);
    ASSERT_TRUE(recorded) << recorded.error();
    auto loaded = load_desktop_shell_settings(moving_places());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->closeToTray);
    EXPECT_EQ(loaded->storageRootDir, new_root);
    EXPECT_EQ(loaded->backgroundImagePath,
        fs::canonical(m_tree.path("new/background-media/background-0123456789abcdef.png")).string());
    EXPECT_EQ(shell_value("storageRootDir"), nlohmann::json(new_root).dump());
}

TEST_F(StorageRootChange, BackgroundIsNotRebasedTwiceWhenTheNewRootLiesInsideTheOld)
{
    m_tree.write("old/background-media/background-0123456789abcdef.png", "picture");
    m_tree.write("old/configs/appearance.json",
        R"({"backgroundImagePath":"background-media/background-0123456789abcdef.png"})");
    auto before = load_desktop_shell_settings(moving_places());
    ASSERT_TRUE(before) << before.error();

    auto old_root = path_to_string(m_root);
    move_store_to(m_tree.path("old/inner"));
    auto recorded = record_storage_root_change(moving_places(), *before, old_root, path_to_string(m_root), std::nullopt);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(recorded->storageRootDir, std::nullopt);
    EXPECT_EQ(recorded->backgroundImagePath,
        fs::canonical(m_tree.path("old/inner/background-media/background-0123456789abcdef.png")).string());
    EXPECT_EQ(shell_value("storageRootDir"), "null");
}

}
}

namespace korvel::storage {
namespace {

// A storage root reached through a symbolic link: the loaded background is the
// canonical path of the managed file, which must still count as lying under
// the root when the settings are saved again.
TEST_F(DesktopSettings, RootBehindASymbolicLinkKeepsItsBackgroundRelative)
{
    fs::create_directories(m_tree.path("real"));
    fs::create_directory_symlink(m_tree.path("real"), m_tree.path("linked"));
    SettingsPlaces linked {[this]() -> Result<fs::path> { return m_tree.path("appdata"); },
        [this]() -> Result<fs::path> { return m_tree.path("linked"); }, m_machine.machine().folders};
    auto source = m_tree.write("pictures/sky.png", test::png_bytes("sky"));
    auto expected = "background-media/background-" + crypto::sha256_hex(test::png_bytes("sky")).substr(0, 16) + ".png";

    DesktopShellSettings settings;
    settings.backgroundImagePath = source.string();
    ASSERT_TRUE(save_desktop_shell_settings(linked, settings));
    auto loaded = load_desktop_shell_settings(linked);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->backgroundImagePath, (m_tree.path("real") / expected).string());

    auto changed = change_desktop_shell_settings(linked, [](DesktopShellSettings& s) { s.closeToTray = false; });
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(shell_value("backgroundImagePath"), "\"" + expected + "\"");
    EXPECT_EQ(shell_value("closeToTray"), "false");
    EXPECT_EQ(m_tree.read("real/" + expected), test::png_bytes("sky"));
}

TEST(DesktopSettingsPatch, TextsLongerThanAPathNeedsAreRefusedByName)
{
    std::string const longest(kMaxSettingTextBytes, 'a');
    DesktopShellSettingsPatch fits;
    fits.downloadToolPath = longest;
    fits.nexusApiKey = longest;
    EXPECT_TRUE(check_settings_patch(fits));

    DesktopShellSettingsPatch too_long;
    too_long.backgroundImagePath = "/home/u/a.png";
    too_long.translationSecretKey = longest + "b";
    auto refused = check_settings_patch(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "设置项 translationSecretKey 的内容过长：最多 4096 字节，收到 4097 字节。");
}

TEST(DesktopSettingsAtStart, WebDataFolderFollowsStorageRootDirOnly)
{
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> preset;
        std::optional<std::string> expected; // relative to the temp root
    };
    Case const cases[] = {
        {R"({"storageRootDir":"  ROOT  "})", std::nullopt, "ROOT/webview2-data"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"storageRootDir\":\"ROOT\"}", std::nullopt, "ROOT/webview2-data"},
        // A folder set already, even to the empty text, is kept as it is.
        {R"({"storageRootDir":"ROOT"})", "", std::nullopt},
        {R"({"storageRootDir":"ROOT"})", "/elsewhere", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {R"({"storageRootDir":7})", std::nullopt, std::nullopt},
        {R"({"storageRootDir":"   "})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        test::TempTree tree;
        test::TestMachine machine(tree.path("home"));
        machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
        machine.environment().set("KORVEL_STORAGE_DIR", tree.path("env-root").string());
        if (c.preset)
            machine.environment().set(std::string(kWebDataFolderEnv), *c.preset);
        else
            machine.environment().clear(std::string(kWebDataFolderEnv));
        if (c.file) {
            std::string text = *c.file;
            auto at = text.find("ROOT");
            if (at != std::string::npos)
                text.replace(at, 4, tree.path("root").string());
            tree.write("config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json", text);
        }
        auto folder = web_data_folder_for_start(StorageContext::from(machine));
        auto label = c.file.value_or("<no file>") + " / " + c.preset.value_or("<unset>");
        if (!c.expected) {
            EXPECT_EQ(folder, std::nullopt) << label;
        } else {
            ASSERT_TRUE(folder) << label;
            EXPECT_EQ(*folder, tree.path("root") / "webview2-data") << label;
            EXPECT_TRUE(fs::is_directory(*folder)) << label;
        }
    }
}

TEST(DesktopSettingsAtStart, LogsFollowTheStorageRootAndABrokenSettingsFileIsNamedAndKept)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    machine.environment().set("KORVEL_STORAGE_DIR", " " + tree.path("env-root").string() + " ");
    auto const file = "config/com.velmar.mod/rezizer-edo-vezovav/desktop-shell.json";
    tree.write(file, "{\"closeToTray\":false");
    auto logs = storage_logs_dir(StorageContext::from(machine));
    ASSERT_TRUE(logs) << logs.error();
    EXPECT_EQ(*logs, tree.path("env-root") / "logs");
    EXPECT_TRUE(fs::is_directory(*logs));

    auto broken = load_desktop_shell_settings_naming_file(machine);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("desktop-shell.json"), std::string::npos) << broken.error();
    EXPECT_EQ(tree.read(file), "{\"closeToTray\":false");

    tree.write(file, "\xEF\xBB\xBF{\"closeToTray\":false,\"startMinimized\":true}");
    auto read = load_desktop_shell_settings_naming_file(machine);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->closeToTray);
    EXPECT_TRUE(read->startMinimized);
    EXPECT_FALSE(read->launchOnStartup);
}

}
}
