/*
 * Puts a SteamCMD sign-in script, password included, into a file that lasts as long as its
 * LoginScriptFile. login_script_text checks the values and builds the text, create stores it under
 * a name carrying this process's id, and the destructor deletes it. Scripts that outlived their
 * process are swept up by remove_leftover_login_scripts, which reads the id back from the name.
 * scrub_secrets masks given secrets in a text.
 */
#include "workshop/login_script.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "platform/plain_files.h"
#include "platform/process.h"
#include "platform/temp_files.h"

namespace korvel::workshop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptPrefix = "steam-login-";

bool unsafe_in_quotes(std::string_view text)
{
    // A quote would end the quoted argument early, and a line break would start another script
    // command.
    return text.find_first_of("\"\r\n") != std::string_view::npos;
}

// The id of the process that wrote a script, from its name
// "steam-login-<pid>-<n>.txt"; none for another name.
std::optional<int> script_writer(std::string_view name)
{
    if (!name.starts_with(kScriptPrefix))
        return std::nullopt;
    name.remove_prefix(kScriptPrefix.size());
    int pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // "steam-login-412-3.txt" gives 412; "steam-login-412.txt" gives none, as a dash must follow
    // the digits.
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-')
        return std::nullopt;
    return pid;
}

}

bool is_valid_steam_guard_code(std::string_view code)
{
    if (code.empty())
        return false;
    for (char c : code)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

Result<std::string> login_script_text(
    std::string_view account, std::string_view password, std::optional<std::string_view> code)
{
    if (unsafe_in_quotes(account))
        return fail_text("Steam 账号名含有无法安全传给 SteamCMD 的字符（双引号或换行）。");
    if (unsafe_in_quotes(password))
        return fail_text("Steam 密码含有无法安全传给 SteamCMD 的字符（双引号或换行）。");
    if (code && !is_valid_steam_guard_code(*code))
        return fail_text("验证码只能包含字母和数字。");
    auto line = fmt::format("login \"{}\" \"{}\"", account, password);
    // The check above leaves just letters and digits, so the code needs no quotes.
    if (code)
        line += fmt::format(" {}", *code);
    return line + "\nquit\n";
}

Result<fs::path> login_script_dir()
{
    return platform::private_runtime_dir();
}

void remove_leftover_login_scripts(fs::path const& dir)
{
    std::error_code error;
    auto const self = platform::current_process_id();
    for (auto const& entry : fs::directory_iterator(dir, error)) {
        auto const name = entry.path().filename().string();
        if (!name.starts_with(kScriptPrefix) || !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        // Another korvel (on another storage root) may be signing in right now.
        auto const writer = script_writer(name);
        // This process's own scripts are removed too, as are those without a readable id, so the
        // sweep must not run while a script made here is in use.
        if (writer && *writer != self && platform::process_exists(*writer))
            continue;
        (void)platform::remove_file(entry.path());
    }
}

void remove_leftover_login_scripts()
{
    if (auto dir = login_script_dir())
        remove_leftover_login_scripts(*dir);
}

Result<LoginScriptFile> LoginScriptFile::create(fs::path const& dir, std::string_view text)
{
    static std::atomic<unsigned> counter {0};
    auto path = dir / fmt::format("{}{}-{}.txt", kScriptPrefix, platform::current_process_id(), ++counter);
    auto file = TRY(platform::create_file_exclusive(path));
    // Ownership starts after the create succeeded, so a failed create deletes nothing.
    LoginScriptFile script(path);
    // Flushing here brings a buffered write error out while it can still be returned.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0)
        return fail_text(os_error_text(errno));
    return script;
}

LoginScriptFile::LoginScriptFile(fs::path path)
    : m_path(std::move(path))
{
}

// Emptying the source's path leaves one object to delete the file.
LoginScriptFile::LoginScriptFile(LoginScriptFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

LoginScriptFile::~LoginScriptFile()
{
    if (!m_path.empty())
        (void)platform::remove_file(m_path);
}

std::string scrub_secrets(std::string_view text, std::vector<std::string> const& secrets)
{
    std::string out(text);
    for (auto const& secret : secrets) {
        if (secret.empty())
            continue;
        // The search resumes after the mask; otherwise a secret of "*" would match its own
        // replacement without end.
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
            out.replace(at, secret.size(), "***");
    }
    return out;
}

}
