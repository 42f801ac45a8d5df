#include <gtest/gtest.h>

#include "deploy/backups.h"
#include "deploy/enable.h"
#include "deploy_fixture.h"
#include "platform/file_layer.h"
#include "support/log_capture.h"

namespace korvel::deploy {
namespace {

using test_support::DeployFixture;
namespace fs = std::filesystem;

class Enable : public DeployFixture {
protected:
    Result<void> enable(std::string const& name = "X") { return enable_mod_deployment(m_context, m_game, mods(), name); }

    std::uint64_t inode_of(fs::path const& path)
    {
        auto info = platform::posix_file_layer().lstat(path);
        return info ? info->inode : 0;
    }
};

TEST_F(Enable, PlacesNewFilesAndBacksUpReplacedOnes)
{
    write(game() / "Data/g1.esp", "original");
    write(mods() / "X/Data/g1.esp", "mod g1");
    write(mods() / "X/NewA/NewB/new.txt", "new");
    auto done = enable();
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(m_tree.read((game() / "Data/g1.esp").string()), "mod g1");
    EXPECT_EQ(m_tree.read((game() / "NewA/NewB/new.txt").string()), "new");
    EXPECT_EQ(inode_of(game() / "NewA/NewB/new.txt"), inode_of(mods() / "X/NewA/NewB/new.txt"));
    auto x = record("X");
    EXPECT_EQ(x.enabled, true);
    ASSERT_EQ(x.installed_files.size(), 2u);
    std::map<std::string, model::SidecarInstalledFile> by_original;
    for (auto const& entry : x.installed_files)
        by_original[entry.original_path] = entry;
    auto const& replaced = by_original.at("Data\\g1.esp");
    ASSERT_TRUE(replaced.backup_path);
    EXPECT_EQ(m_tree.read(*replaced.backup_path), "original");
    EXPECT_TRUE(fs::path(*replaced.backup_path).string().starts_with((store() / "mod-replacements/g1/X/").string()));
    EXPECT_EQ(replaced.deployment_mode, "hard_link");
    ASSERT_TRUE(replaced.placed_identity);
    EXPECT_EQ(replaced.placed_identity->inode, inode_of(game() / "Data/g1.esp"));
    EXPECT_FALSE(by_original.at("NewA\\NewB\\new.txt").backup_path);
    EXPECT_EQ(x.created_dirs, (std::vector<std::string> {(game() / "NewA").string(), (game() / "NewA/NewB").string()}));
    EXPECT_FALSE(fs::exists(store() / "deploy-journal"));
}

}
}
