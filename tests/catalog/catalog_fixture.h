#pragma once

// One catalogue test: the Nexus REST mock over HTTPS, the endpoints pointing
// at it (the web site at an address nothing listens on), and settings files
// in a temp tree that a test fills with a stored key.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "catalog/nexus_client.h"
#include "storage/desktop_settings.h"
#include "support/nexus_mock.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::catalog {

inline constexpr char kWebSite[] = "https://www.nexus.test";

class CatalogTest : public ::testing::Test {
protected:
    CatalogTest()
    {
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        std::filesystem::create_directories(m_tree.path("root"));
        m_context.settings = {[this]() -> Result<std::filesystem::path> { return m_tree.path("appdata"); },
            [this]() -> Result<std::filesystem::path> { return m_tree.path("root"); }, m_machine.machine().folders};
        m_context.endpoints.nexusApi = m_nexus.base_url();
        m_context.endpoints.nexusWeb = kWebSite;
        m_context.endpoints.caFile = m_nexus.ca_file().string();
    }

    void store_key(std::optional<std::string> key)
    {
        storage::DesktopShellSettings settings;
        settings.nexusApiKey = std::move(key);
        auto saved = storage::save_desktop_shell_settings(m_context.settings, settings);
        ASSERT_TRUE(saved) << saved.error();
    }

    std::string rest(std::string const& path) const { return m_nexus.base_url() + "/v1" + path; }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::NexusMock m_nexus;
    CatalogContext m_context;
};

}
