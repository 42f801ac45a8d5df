/*
 * Wires a storage context to callbacks that look up the fixture's members at the time of the call,
 * so a test may change variables, the executable's folder or the drives after construction. The
 * volumes read the same variable map and share the drive map. Because the callbacks capture the
 * fixture, a copy of the context must not outlive it.
 */
#pragma once

// A storage context over a temp tree: the app data folder, the executable's
// folder, environment variables and drives are all the test's own.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "storage/desktop_settings.h"
#include "storage/storage_root.h"
#include "support/test_machine.h"
#include "support/temp_tree.h"

namespace korvel::storage::test_support {

class StorageFixture : public ::testing::Test {
protected:
    StorageFixture()
        : m_machine(m_tree.path("home")) // nothing here may reach the real home folder, even by accident
    {
        m_context = StorageContext::from(m_machine);
        m_context.roaming_app_data_dir = [this]() -> Result<std::filesystem::path> { return m_tree.path("roaming"); };
        m_context.executable_dir = [this]() { return m_exe_dir; };
        m_context.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = m_env.find(std::string(name));
            if (it == m_env.end())
                return std::nullopt;
            return it->second;
        };
        m_context.machine.volumes
            = platform::mapped_drive_letters(std::make_shared<FixtureEnvironment const>(m_env), m_drives);
    }

    std::filesystem::path app_data() const
    {
        return m_tree.path("roaming") / kAppIdentifier / kAppDataFolderName;
    }
    std::filesystem::path settings_file() const { return app_data() / kDesktopShellFileName; }
    // Makes a folder to stand for the drive and maps the letter to it. The volumes share this map,
    // so a drive added in mid-test is seen.
    std::filesystem::path drive(char letter)
    {
        auto root = m_tree.path(std::string("drive-") + letter);
        std::filesystem::create_directories(root);
        (*m_drives)[letter] = root;
        return root;
    }
    void write(std::filesystem::path const& path, std::string const& content) { m_tree.write(path.string(), content); }
    std::string read(std::filesystem::path const& path)
    {
        // A missing file gives a marker text, so a comparison fails with a readable message.
        return std::filesystem::exists(path) ? m_tree.read(path.string()) : "<missing>";
    }

    // The test's variables, as the machine's volumes read them.
    class FixtureEnvironment final : public platform::Environment {
    public:
        explicit FixtureEnvironment(std::map<std::string, std::string> const& values)
            : m_values(values)
        {
        }
        std::optional<std::string> get(std::string_view name) const override
        {
            auto it = m_values.find(std::string(name));
            if (it == m_values.end())
                return std::nullopt;
            return it->second;
        }
        // The values are the fixture's own, changed through its map.
        void set(std::string_view, std::string_view) const override { }

    private:
        // A reference, not a copy: a variable set in m_env after construction is found here.
        std::map<std::string, std::string> const& m_values;
    };

    // Declared before m_machine, because members are built in this order and the machine's home
    // path comes from the tree.
    korvel::test::TempTree m_tree;
    korvel::test::TestMachine m_machine;
    std::map<std::string, std::string> m_env;
    std::shared_ptr<std::map<char, std::filesystem::path>> m_drives = std::make_shared<std::map<char, std::filesystem::path>>();
    std::optional<std::filesystem::path> m_exe_dir;
    StorageContext m_context;
};

}
