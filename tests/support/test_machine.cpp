/*
 * Layers the variables a test sets over the program's own environment and builds the test's Linux
 * machine on that overlay.
 */
#include "support/test_machine.h"

namespace korvel::test {

std::optional<std::string> TestEnvironment::get(std::string_view name) const
{
    {
        std::lock_guard lock(m_mutex);
        // A key stored with nullopt is a variable that clear() hid: it is found here and answered
        // as unset, so the lookup does not fall through to the process environment.
        if (auto it = m_values.find(name); it != m_values.end())
            return it->second;
    }
    return platform::process_environment()->get(name);
}

void TestEnvironment::set(std::string_view name, std::string_view value) const
{
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(std::string(name), std::string(value));
}

void TestEnvironment::clear(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(std::string(name), std::nullopt);
}

TestMachine::TestMachine(std::filesystem::path const& home)
    : m_environment(std::make_shared<TestEnvironment>())
    , m_drives(std::make_shared<std::map<char, std::filesystem::path>>())
{
    m_environment->set("HOME", home.string());
    m_environment->set("XDG_CONFIG_HOME", (home / ".config").string());
    m_environment->set("XDG_DATA_HOME", (home / ".local" / "share").string());
    m_environment->set("XDG_CACHE_HOME", (home / ".cache").string());
    m_environment->set("XDG_STATE_HOME", (home / ".local" / "state").string());
    m_environment->clear("KORVEL_STORAGE_DIR");
    // The folders are set before the machine is built, so it cannot pick up the real home even if
    // it reads them at once.
    m_machine = platform::linux_machine(m_environment);
    m_machine.volumes = platform::mapped_drive_letters(m_environment, m_drives);
}

}
