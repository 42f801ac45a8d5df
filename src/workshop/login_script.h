#pragma once

// The script that signs SteamCMD in. The password and the Steam Guard code go
// to SteamCMD through "+runscript <file>", never through its arguments, which
// every local user can read. The file is private (mode 0600, in a folder of
// mode 0700 under the user's runtime folder, a memory file system), lives for
// one run and is removed by whatever path the run ends.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::workshop {

// `login "<name>" "<password>" [<code>]` and `quit`. Refuses a name or a
// password holding a double quote or a line break, and a code that is not
// only letters and digits: each would let the text add script commands.
Result<std::string> login_script_text(
    std::string_view account, std::string_view password, std::optional<std::string_view> code);

// Whether a Steam Guard code may be written into the script.
bool is_valid_steam_guard_code(std::string_view code);

// The private folder of login scripts (platform::private_runtime_dir).
Result<std::filesystem::path> login_script_dir();

// Removes the scripts a killed program left in `dir`: every script but those
// of another process that still runs (another korvel signing in).
void remove_leftover_login_scripts(std::filesystem::path const& dir);
// The same in the folder of login scripts, at the program's start.
void remove_leftover_login_scripts();

// A script file that is removed when it goes out of scope.
class LoginScriptFile {
public:
    static Result<LoginScriptFile> create(std::filesystem::path const& dir, std::string_view text);
    LoginScriptFile(LoginScriptFile&& other) noexcept;
    LoginScriptFile& operator=(LoginScriptFile&&) = delete;
    LoginScriptFile(LoginScriptFile const&) = delete;
    ~LoginScriptFile();

    std::filesystem::path const& path() const { return m_path; }

private:
    explicit LoginScriptFile(std::filesystem::path path);
    std::filesystem::path m_path;
};

// The text with every non-empty secret replaced by "***".
std::string scrub_secrets(std::string_view text, std::vector<std::string> const& secrets);

}
