/*
 * Runs the import of an old Storage folder against small trees on disk and compares the resulting
 * files, the summary text and the log. Each test builds a source with configs and mods below it;
 * configs end up in the app data folder and mods below the storage root that the fixture sets
 * through the environment. The import looks for conflicts before it copies, leaves the source as
 * it was and merges into game folders that already exist. Two further refusals are checked as
 * well: an import while the store is in use, and opening a missing path.
 */
#include "storage/legacy_storage.h"
#include "storage/store_lock.h"
#include "storage_fixture.h"
#include "support/log_capture.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

class LegacyStorage : public test_support::StorageFixture {
protected:
    // Sends mods to root/mods, apart from the app data folder that takes the configs, so the tests
    // can tell the two destinations from each other.
    void SetUp() override { m_env[std::string(kStorageDirEnv)] = m_tree.path("root").string(); }
};

TEST_F(LegacyStorage, CopiesConfigsAndModsAndCounts)
{
    write(m_tree.path("old/Storage/configs/Foo.json"), "{}");
    write(m_tree.path("old/Storage/configs/Bar.json"), "{}");
    write(m_tree.path("old/Storage/mods/Foo/a.pak"), "a");
    write(m_tree.path("old/Storage/other/ignored"), "x");
    write(m_tree.path("root/mods/Foo/mine.pak"), "mine");
    write(m_tree.path("root/mods/Keep/k.pak"), "k");

    // The second run meets the files copied by the first. Equal content is no conflict, and the
    // counts stay at 2 and 1 because they tell what the source holds, not what was newly written.
    for (int run = 0; run < 2; ++run) {
        // The blanks around the path are trimmed before it is used.
        auto summary = import_legacy_storage(m_context, "  " + m_tree.path("old/Storage").string() + " ");
        ASSERT_TRUE(summary.has_value()) << summary.error();
        EXPECT_EQ(summary->message, "已导入旧盒子 Storage：配置 2 项，模组资源 1 项。");
        EXPECT_EQ(summary->path, m_tree.path("root").string());
    }
    EXPECT_EQ(read(app_data() / "configs/Foo.json"), "{}");
    EXPECT_EQ(read(m_tree.path("root/mods/Foo/a.pak")), "a");
    // The current game folder is merged into, never replaced.
    EXPECT_EQ(read(m_tree.path("root/mods/Foo/mine.pak")), "mine");
    EXPECT_EQ(read(m_tree.path("root/mods/Keep/k.pak")), "k");
    EXPECT_FALSE(fs::exists(m_tree.path("root/other")));
    EXPECT_EQ(read(m_tree.path("old/Storage/mods/Foo/a.pak")), "a");
}

// New.json has no counterpart and could be copied, yet it must be absent afterwards: one differing
// mod file stops the whole import, configs included, before the first write.
TEST_F(LegacyStorage, ADifferingFileRefusesBeforeAnythingIsCopied)
{
    write(m_tree.path("old/Storage/configs/New.json"), "{}");
    write(m_tree.path("old/Storage/mods/Foo/a.pak"), "old version");
    write(m_tree.path("root/mods/Foo/a.pak"), "current version");
    auto summary = import_legacy_storage(m_context, m_tree.path("old/Storage").string());
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), "旧盒子 Storage 与当前数据冲突，未导入：" + m_tree.path("old/Storage/mods/Foo/a.pak").string() + " -> " + m_tree.path("root/mods/Foo/a.pak").string());
    EXPECT_EQ(read(m_tree.path("root/mods/Foo/a.pak")), "current version");
    EXPECT_FALSE(fs::exists(app_data() / "configs/New.json"));
}

TEST_F(LegacyStorage, LinksInsideTheOldStoreAreSkippedAndLogged)
{
    write(m_tree.path("secret/user.key"), "key bytes");
    write(m_tree.path("elsewhere/configs/Planted.json"), "{}");
    write(m_tree.path("old/Storage/mods/Foo/a.pak"), "a");
    fs::create_directories(m_tree.path("old/Storage/mods/Foo/deep"));
    fs::create_directories(m_tree.path("old/Storage/configs"));
    // The links cover different depths, since each level is walked separately: a file link deep in
    // a mod, a folder link beside it, a link directly below mods, one inside configs, and in old2
    // the configs folder itself.
    fs::create_symlink(m_tree.path("secret/user.key"), m_tree.path("old/Storage/mods/Foo/deep/key.pak"));
    fs::create_symlink(m_tree.path("secret"), m_tree.path("old/Storage/mods/Foo/folder-link"));
    fs::create_symlink(m_tree.path("secret/user.key"), m_tree.path("old/Storage/mods/top.pak"));
    fs::create_symlink(m_tree.path("secret/user.key"), m_tree.path("old/Storage/configs/Key.json"));
    fs::create_directories(m_tree.path("old2/Storage"));
    fs::create_symlink(m_tree.path("elsewhere/configs"), m_tree.path("old2/Storage/configs"));

    test::LogCapture logs;
    auto summary = import_legacy_storage(m_context, m_tree.path("old/Storage").string());
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->message, "已导入旧盒子 Storage：配置 0 项，模组资源 1 项。");
    EXPECT_EQ(read(m_tree.path("root/mods/Foo/a.pak")), "a");
    EXPECT_TRUE(fs::is_directory(m_tree.path("root/mods/Foo/deep")));
    // symlink_status looks at the entry itself. A plain exists would follow a link, so a copied
    // link whose target is gone would pass as absent.
    for (auto const* copied : {"root/mods/Foo/deep/key.pak", "root/mods/Foo/folder-link", "root/mods/top.pak"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_tree.path(copied)))) << copied;
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_data() / "configs/Key.json")));

    // With configs itself a link, its contents are not visited: Planted.json stays out and the
    // count is 0, but the import still succeeds.
    auto linked = import_legacy_storage(m_context, m_tree.path("old2/Storage").string());
    ASSERT_TRUE(linked.has_value()) << linked.error();
    EXPECT_EQ(linked->message, "已导入旧盒子 Storage：配置 0 项，模组资源 0 项。");
    EXPECT_FALSE(fs::exists(app_data() / "configs/Planted.json"));

    for (auto const* link : {"old/Storage/mods/Foo/deep/key.pak", "old/Storage/mods/Foo/folder-link",
             "old/Storage/mods/top.pak", "old/Storage/configs/Key.json", "old2/Storage/configs"}) {
        EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
            "import_legacy_storage: link skipped: path=\"" + m_tree.path(link).string() + "\""))
            << link << "\n"
            << logs.text();
    }
}

TEST_F(LegacyStorage, MissingSourcesAndEmptyStores)
{
    write(m_tree.path("a-file"), "x");
    // A file, a missing path and a blank string share one error; the blank one has nothing left
    // after trimming.
    for (auto source : {m_tree.path("a-file").string(), m_tree.path("nothing").string(), std::string("  ")})
        EXPECT_EQ(import_legacy_storage(m_context, source).error(), "旧盒子 Storage 目录不存在。");

    fs::create_directories(m_tree.path("empty/Storage"));
    auto summary = import_legacy_storage(m_context, m_tree.path("empty/Storage").string());
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->message, "已导入旧盒子 Storage：配置 0 项，模组资源 0 项。");
    // An import with nothing to copy must not leave empty destination folders behind.
    EXPECT_FALSE(fs::exists(app_data() / "configs"));
    EXPECT_FALSE(fs::exists(m_tree.path("root/mods")));
}

TEST_F(LegacyStorage, ImportWaitsForNoOneOnItsOwnThread)
{
    fs::create_directories(m_tree.path("old/Storage"));
    // The returned object has to live until the import has been tried, as it marks the store as in
    // use. Waiting here would never end, because the same thread would have to release it, so the
    // import must answer with an error at once.
    auto use = use_store();
    ASSERT_TRUE(use);
    EXPECT_EQ(import_legacy_storage(m_context, m_tree.path("old/Storage").string()).error(),
        "数据目录正被当前操作使用，无法在操作进行中迁移。");
}

TEST_F(LegacyStorage, OpenRefusesMissingPaths)
{
    EXPECT_EQ(open_path_in_file_manager(*m_context.machine.opener, m_tree.path("nothing").string()).error(), "目标路径不存在。");
    EXPECT_EQ(open_path_in_file_manager(*m_context.machine.opener, "").error(), "目标路径不存在。");
}

}
}
