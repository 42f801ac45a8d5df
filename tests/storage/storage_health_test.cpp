/*
 * Checks the sentences reported when the data folder's disk is full or when a file stands where a
 * folder is needed. Free space comes from a probe passed in, so no disk has to be filled.
 */
#include <gtest/gtest.h>

#include "storage/storage_health.h"
#include "storage_fixture.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

class StorageHealth : public test_support::StorageFixture {
protected:
    // The probe ignores its path and gives the same number for every folder.
    SpaceProbe room(std::uint64_t bytes)
    {
        return [bytes](fs::path const&) -> Result<std::uint64_t> { return bytes; };
    }
};

// Each sentence says what is wrong and names the folder.
TEST_F(StorageHealth, AFullRootAndARootThatIsAFileAreSaidWithTheirPath)
{
    auto const root = m_tree.path("root");
    m_env[std::string(kStorageDirEnv)] = root.string();
    EXPECT_EQ(storage_health_issues(m_context, room(1ULL << 30)), std::vector<std::string> {});
    // 1 << 20 is 1048576, the number the sentence must quote.
    EXPECT_EQ(storage_health_issues(m_context, room(1ULL << 20)),
        std::vector<std::string> {"数据目录所在磁盘已满（只剩 1048576 字节），导入、启用和备份都会失败，请先释放空间："
            + root.string()});

    write(m_tree.path("a-file"), "not a folder");
    m_env[std::string(kStorageDirEnv)] = m_tree.path("a-file").string();
    auto issues = storage_health_issues(m_context, room(1ULL << 30));
    ASSERT_EQ(issues.size(), 1U);
    EXPECT_TRUE(issues[0].starts_with("数据目录无法使用：" + m_tree.path("a-file").string() + "：")) << issues[0];

    // The app data folder's place taken by a file.
    m_env[std::string(kStorageDirEnv)] = root.string();
    // A file replaces the parent of the app data folder, so that folder cannot be made. The root
    // is usable again, which puts this issue first.
    fs::remove_all(m_tree.path("roaming") / kAppIdentifier);
    write(m_tree.path("roaming") / kAppIdentifier, "a file");
    issues = storage_health_issues(m_context, room(1ULL << 30));
    ASSERT_FALSE(issues.empty());
    EXPECT_TRUE(issues[0].starts_with("应用数据目录无法使用：" + app_data().string() + "：")) << issues[0];
}

}
}
