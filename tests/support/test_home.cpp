// Linked into every test program: before any test runs, the home and XDG
// folders point into a private temporary folder, so no test can read or
// write the real user's settings, registry or store, whatever a test forgets
// to set. A KORVEL_STORAGE_DIR of the developer's shell is dropped for the
// same reason; tests that want one set their own.
//
// No test reaches an outside service either: KORVEL_ENDPOINTS names a file
// that points every service at a closed port on 127.0.0.1 (a test that
// forgets its mock fails with a refused connection), and the proxy
// variables are dropped, so nothing is routed through a proxy of the
// developer's shell. frontend/e2e/harness.mjs writes the same file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        write_closed_endpoints();
        for (char const* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                 "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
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
    // Port 1 is privileged, so no test's own server can be listening there;
    // https, so that services that speak nothing else still try to connect.
    void write_closed_endpoints() const
    {
        auto file = m_root / "endpoints.json";
        std::ofstream out(file);
        out << "{";
        char const* separator = "";
        for (char const* key : {"desktopUpdate", "textTranslation", "nexusWeb", "nexusApi", "nexusGraphql",
                 "nexusUsers", "thunderstore", "steamStore", "steamApi", "steamCommunity", "googleTranslate",
                 "deepseekApi", "deepseekPlatform", "contentBackend", "resourceHub", "communityForum", "shareDrive"}) {
            out << separator << "\n  \"" << key << "\": \"https://127.0.0.1:1\"";
            separator = ",";
        }
        out << "\n}\n";
        out.close();
        if (!out)
            std::abort();
        set("KORVEL_ENDPOINTS", file);
    }

    static void set(char const* name, std::filesystem::path const& value) { ::setenv(name, value.c_str(), 1); }
    std::filesystem::path m_root;
    pid_t m_owner = 0;
};

PrivateTestHome const private_test_home;

}
