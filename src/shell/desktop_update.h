#pragma once

// The program's own update: ask the maker's update service whether a newer
// release exists, download its installer into the user's private temporary
// folder with progress events, check its size and its detached Ed25519
// signature ("<installer address>.sig") against the maker's public key, then
// start it. Only the release that this process's own last check was offered
// is installed, whatever address the page passes.
//
// The service's base address comes from the endpoints configuration and the
// public key from the build configuration; without an address the check
// fails with a clear text, without a key nothing is installed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_port.h"
#include "base/result.h"
#include "model/shell_answers.h"
#include "platform/machine.h"

namespace korvel::shell {

inline constexpr char kUpdateProgressEvent[] = "desktop://update-download-progress";
inline constexpr char kUpdateInstallingEvent[] = "desktop://update-installing";

struct DesktopUpdateConfig {
    // Ends in "/api/v1/desktop-releases/update".
    std::optional<std::string> service_base;
    std::optional<std::filesystem::path> ca_file;
    // The raw 32-byte Ed25519 public key in base64.
    std::optional<std::string> public_key;
    // Where installers are written; the user's private temporary folder when unset.
    std::optional<std::filesystem::path> temp_dir;
};

// The machine's endpoints configuration and the key this program was built with.
Result<DesktopUpdateConfig> desktop_update_config(platform::Machine const& machine);

// The release manifest the service answers.
struct ApiUpdate {
    std::string version;
    std::string url;
    std::string notes;
    std::optional<std::string> pub_date;
    std::optional<std::uint64_t> file_size;
};

using model::UpdateInfo;

Result<void> validate_version_text(std::string_view version);
// The parsed https address.
Result<std::string> validate_update_url(std::string_view url);
// "mod-manager-update-<pid>-<version>.exe".
std::string installer_file_name(std::string_view version);
// Where the detached signature of an installer lies: ".sig" after the path.
std::string signature_url(std::string_view installer_url);
// Checks a detached signature (base64 text or the 64 raw bytes) of a file.
Result<void> verify_installer_signature(std::filesystem::path const& installer, std::string_view signature,
    std::string_view public_key_base64);

class DesktopUpdater {
public:
    using ConfigSource = std::function<Result<DesktopUpdateConfig>()>;

    explicit DesktopUpdater(ConfigSource config);

    // The offered release, or none when the service answers 204. Remembers
    // the answer for the install.
    Result<std::optional<UpdateInfo>> check(std::string const& current_version);

    // Downloads and verifies the installer of the release the last check
    // offered; answers its path. A failed download leaves no file behind.
    Result<std::filesystem::path> prepare_update_installer(EventSink& events, std::string const& url,
        std::string const& version, std::optional<std::uint64_t> expected_size);

private:
    ConfigSource m_config;
    std::mutex m_mutex;
    std::optional<UpdateInfo> m_offer;
};

// Starts the installer (a Windows program) with "/S", "/R", "/UPDATE", "/ARGS"
// and keeps nothing of it.
Result<void> launch_update_installer(platform::Processes const& processes, std::filesystem::path const& installer);

}
