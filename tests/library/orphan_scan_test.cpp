/*
 * Checks how scan_orphan_sidecars picks out sidecar records that no longer have a mod in the mods
 * folder. The fixture keeps the store and the mods folder apart in one temp tree, and put() fills
 * the database the scan reads, so records, files and backup folders have to be in place before the
 * scan runs. The tests then look at the returned entries, their summary and the captured log.
 */
#include "library/orphan_scan.h"

#include <gtest/gtest.h>

#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/log_capture.h"

namespace korvel::library {
namespace {

class OrphanScan : public storage::test_support::StorageFixture {
protected:
    OrphanScan() { m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string(); }

    std::filesystem::path mods() const { return m_tree.path("mods"); }

    void put(std::string const& key, model::SidecarModMetadata const& record)
    {
        auto db = storage::open_sidecar_db(mods()).value();
        ASSERT_TRUE(storage::upsert_sidecar(*db, key, record));
    }

    static model::SidecarInstalledFile installed(std::optional<std::string> target)
    {
        model::SidecarInstalledFile file;
        file.target_path = std::move(target);
        return file;
    }
};

TEST_F(OrphanScan, ReportsOrphansWithResidualFilesAndBackupFolders)
{
    write(mods() / "present", "x");
    // The .disabled suffix is not part of the key: this entry stands for the record
    // "switched-off", which is therefore no orphan.
    write(mods() / "switched-off.disabled", "x");
    write(m_tree.path("game/left.pak"), "x");
    // The path below the store is made of the game id and the record's key, so only
    // "gone-with-files" has a backup folder.
    std::filesystem::create_directories(m_tree.path("store/mod-replacements/g1/gone-with-files"));

    model::SidecarModMetadata with_files;
    with_files.name = "Shown name";
    // Of the three targets one exists, one is missing and one has no path, which leaves a single
    // residual file to report.
    with_files.installed_files = {installed(m_tree.path("game/left.pak").string()),
        installed(m_tree.path("game/removed.pak").string()), installed(std::nullopt)};
    put("gone-with-files", with_files);
    put("gone-plain", {});
    put("present", {});
    put("switched-off", {});
    put("bad:name", {});
    model::SidecarModMetadata hidden_empty;
    hidden_empty.hidden = true;
    put("hidden-no-files", hidden_empty);

    auto orphans = scan_orphan_sidecars(m_context, "g1", mods());
    ASSERT_TRUE(orphans) << orphans.error();
    std::map<std::string, model::OrphanSidecarEntry> by_key;
    for (auto const& entry : *orphans)
        by_key[entry.file_name] = entry;
    // Six records went in. "present" and "switched-off" still have their mod, and "bad:name" is
    // left out although it has none, so three remain.
    ASSERT_EQ(by_key.size(), 3u);
    auto const& first = by_key.at("gone-with-files");
    EXPECT_EQ(first.display_name, "Shown name");
    EXPECT_EQ(first.residual_files, std::vector<std::string> {m_tree.path("game/left.pak").string()});
    EXPECT_TRUE(first.has_backup_dir);
    EXPECT_FALSE(by_key.at("gone-plain").has_backup_dir);
    EXPECT_TRUE(by_key.at("gone-plain").residual_files.empty());
    EXPECT_TRUE(by_key.contains("hidden-no-files"));

    auto summary = summarize_orphan_scan(*orphans);
    EXPECT_EQ(summary.residual_file_count, 1u);
    EXPECT_EQ(summary.backup_dir_count, 1u);
}

TEST_F(OrphanScan, ProtectedRecordsAreLoggedWithAtMostEightSamples)
{
    std::filesystem::create_directories(mods());
    // A hidden record that lists installed files is held back from the result, unlike the hidden
    // record without files in the test above.
    model::SidecarModMetadata chain;
    chain.hidden = true;
    chain.installed_files = {installed("a"), installed("b")};
    // Ten records with two files each: the log counts all ten but names only p0 to p7, each as its
    // key and its number of files.
    for (int i = 0; i < 10; ++i)
        put("p" + std::to_string(i), chain);
    test::LogCapture logs;
    EXPECT_TRUE(scan_orphan_sidecars(m_context, "g1", mods()).value().empty());
    auto const text = logs.text();
    EXPECT_NE(text.find("orphan sidecar scan protected hidden backup chain: game_id=g1, protected_count=10, "
                        "protected_sample=[\"p0:2\", \"p1:2\", \"p2:2\", \"p3:2\", \"p4:2\", \"p5:2\", \"p6:2\", \"p7:2\"]"),
        std::string::npos)
        << text;
}

TEST_F(OrphanScan, ReadsOnlyAndRefusesABadGameId)
{
    test::LogCapture logs;
    // A mods folder that does not exist gives an empty result, not an error.
    EXPECT_TRUE(scan_orphan_sidecars(m_context, "g1", m_tree.path("nowhere")).value().empty());
    std::filesystem::create_directories(mods());
    EXPECT_TRUE(scan_orphan_sidecars(m_context, "g1", mods()).value().empty());
    EXPECT_FALSE(std::filesystem::exists(mods() / ".mod-manager.db"));
    EXPECT_EQ(logs.text(), "");

    put("gone", {});
    auto refused = scan_orphan_sidecars(m_context, "a?b", mods());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "文件名包含 Windows 不允许的字符。");
}

}
}
