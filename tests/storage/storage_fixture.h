#pragma once

// A storage context over a temp tree: the app data folder, the executable's
// folder, environment variables and drives are all the test's own.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "storage/storage_root.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace korvel::storage::test_support {

class StorageFixture : public ::testing::Test {
protected:
    StorageFixture()
    {
        // Nothing here may reach the real home folder, even by accident.
        m_env_guard.set("HOME", m_tree.path("home").string());
        m_env_guard.set("XDG_CONFIG_HOME", m_tree.path("home/.config").string());
        m_env_guard.set("XDG_DATA_HOME", m_tree.path("home/.local/share").string());
        m_env_guard.clear(std::string(kStorageDirEnv));
        m_context = StorageContext::system();
        m_context.roaming_app_data_dir = [this]() -> Result<std::filesystem::path> { return m_tree.path("roaming"); };
        m_context.executable_dir = [this]() { return m_exe_dir; };
        m_context.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = m_env.find(std::string(name));
            if (it == m_env.end())
                return std::nullopt;
            return it->second;
        };
    }

    std::filesystem::path app_data() const
    {
        return m_tree.path("roaming") / kAppIdentifier / kAppDataFolderName;
    }
    std::filesystem::path settings_file() const { return app_data() / kDesktopSettingsFile; }
    std::filesystem::path drive(char letter)
    {
        auto root = m_tree.path(std::string("drive-") + letter);
        std::filesystem::create_directories(root);
        m_context.drives[letter] = root;
        return root;
    }
    void write(std::filesystem::path const& path, std::string const& content) { m_tree.write(path.string(), content); }
    std::string read(std::filesystem::path const& path)
    {
        return std::filesystem::exists(path) ? m_tree.read(path.string()) : "<missing>";
    }

    korvel::test::TempTree m_tree;
    korvel::test::ScopedEnv m_env_guard;
    std::map<std::string, std::string> m_env;
    std::optional<std::filesystem::path> m_exe_dir;
    StorageContext m_context;
};

}
