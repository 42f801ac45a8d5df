#pragma once

// A machine for one test: the real Linux machine over an environment whose
// HOME and XDG folders lie in a temporary home, with drive letters the test
// adds. Variables the test does not set come from the test program's own
// environment (PATH, so that fake programs placed on it are found).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace korvel::test {

class TestEnvironment final : public platform::Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
    // Only this machine sees it; the test program's environment stays as it is.
    void set(std::string_view name, std::string_view value) const override;
    // Read as unset, whatever the test program's environment holds.
    void clear(std::string_view name);

private:
    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::optional<std::string>, std::less<>> m_values;
};

class TestMachine {
public:
    // HOME is `home`; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
    // XDG_STATE_HOME lie inside it; KORVEL_STORAGE_DIR is unset.
    explicit TestMachine(std::filesystem::path const& home);

    platform::Machine const& machine() const { return m_machine; }
    operator platform::Machine const&() const { return m_machine; }
    TestEnvironment& environment() { return *m_environment; }
    void add_drive(char letter, std::filesystem::path const& root) { (*m_drives)[letter] = root; }

private:
    std::shared_ptr<TestEnvironment> m_environment;
    std::shared_ptr<std::map<char, std::filesystem::path>> m_drives;
    platform::Machine m_machine;
};

}
