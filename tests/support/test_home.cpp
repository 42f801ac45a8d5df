// Linked into every test program: before any test runs, the home and XDG
// folders point into a private temporary folder, so no test can read or
// write the real user's settings, registry or store, whatever a test forgets
// to set. A KORVEL_STORAGE_DIR of the developer's shell is dropped for the
// same reason; tests that want one set their own.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class PrivateTestHome {
public:
    PrivateTestHome()
    {
        std::error_code error;
        auto pattern = (std::filesystem::temp_directory_path(error) / "korvel-test-home-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr)
            std::abort(); // running on with the real home would be worse
        m_root = pattern;
        m_owner = ::getpid();
        set("HOME", m_root);
        set("XDG_CONFIG_HOME", m_root / ".config");
        set("XDG_DATA_HOME", m_root / ".local" / "share");
        set("XDG_CACHE_HOME", m_root / ".cache");
        set("XDG_STATE_HOME", m_root / ".local" / "state");
        ::unsetenv("KORVEL_STORAGE_DIR");
    }
    ~PrivateTestHome()
    {
        // A forked child that ends through exit() must not take the folder
        // away from the test program that is still running.
        if (::getpid() != m_owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    PrivateTestHome(PrivateTestHome const&) = delete;
    PrivateTestHome& operator=(PrivateTestHome const&) = delete;

private:
    static void set(char const* name, std::filesystem::path const& value) { ::setenv(name, value.c_str(), 1); }
    std::filesystem::path m_root;
    pid_t m_owner = 0;
};

PrivateTestHome const private_test_home;

}
