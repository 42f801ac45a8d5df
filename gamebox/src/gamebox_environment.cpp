#include "gamebox_environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace korvel::gamebox {

namespace {

Result<std::filesystem::path> xdg_config_home()
{
    // The XDG base-directory rule: a relative $XDG_CONFIG_HOME is ignored.
    if (char const* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config);
    if (char const* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    return fail_text("unknown path");
}

Result<std::filesystem::path> proc_self_exe()
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length < 0)
        return fail_text(os_error_text(errno));
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

}

GameboxEnvironment system_environment()
{
    return {
        .roaming_app_data = xdg_config_home,
        .executable_path = proc_self_exe,
        .now_ms = [] {
            auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
            return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(); },
        .pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
}

Result<std::filesystem::path> app_data_dir(GameboxEnvironment const& env)
{
    auto roaming = env.roaming_app_data();
    if (!roaming)
        return fail_text(roaming.error());
    return *roaming / kIdentifier;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto const n = bytes.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2
            : (c >> 4) == 0xE                               ? 3
            : (c >> 3) == 0x1E                              ? 4
                                                            : 0;
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            std::uint32_t cp = c & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMinimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string path_text(std::filesystem::path const& path)
{
    return lossy_utf8(path.native());
}

}
