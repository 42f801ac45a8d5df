/*
 * Each change first goes through remember(), which keeps the value found before the object's first
 * touch of that name, and the destructor writes those values back. The environment belongs to the
 * whole process, so no other thread should read or change it meanwhile.
 */
#pragma once

// Sets (or clears) environment variables for one test and restores them after.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace korvel::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv()
    {
        for (auto const& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

    void set(std::string const& name, std::string const& value)
    {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void clear(std::string const& name)
    {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(std::string const& name)
    {
        // Only the first call counts: with A unset, set("A", "1") then set("A", "2") keeps
        // nullopt, so A ends unset.
        if (m_saved.contains(name))
            return;
        char const* value = std::getenv(name.c_str());
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

}
