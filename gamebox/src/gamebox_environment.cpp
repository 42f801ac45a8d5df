/*
 * Binds the game box's environment to a real machine by wrapping its services in callables, and
 * derives the data folder from them. Path text goes through a UTF-8 filter, because a native path
 * may hold arbitrary bytes while text for others must be valid.
 */
#include "gamebox_environment.h"

#include <thread>

namespace korvel::gamebox {

GameboxEnvironment GameboxEnvironment::from(platform::Machine const& machine)
{
    auto folders = machine.folders;
    // The clock is captured as a plain pointer, so it must outlive every copy of the environment.
    Clock const* clock = machine.clock;
    return {
        .roaming_app_data = [folders] { return folders->roaming_app_data(); },
        .executable_path = [folders]() -> Result<std::filesystem::path> {
            if (auto path = folders->executable_path())
                return *path;
            return fail_text("无法定位 exe 目录");
        },
        .now_ms = [clock] {
            auto since_epoch = clock->now().time_since_epoch();
            return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(); },
        .pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
        .processes = machine.processes,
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
        // The lead byte gives the sequence length; 0 marks a stray continuation byte or an
        // impossible lead.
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
            // Indexed by length, the smallest value that needs that many bytes. C0 AF decodes to
            // 0x2F, below 0x80, and is rejected.
            static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMinimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so decoding resumes at the next. E4 B8 followed by `a`
            // gives two U+FFFD and then `a`.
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
