#pragma once

// Unpacking an integrated pack (a whole mods folder in one archive that every
// copy of the program opens with the same built-in password) into a private
// folder. ZIP is read in process (libzip; WinZip AES entries made by 7-Zip
// through libarchive, whose reader checks them correctly); 7z and RAR are
// tried in process first and then through the external 7-Zip, RAR last
// through unar. Every road refuses names that leave the folder and links,
// checks declared sizes before writing and counts what it writes against
// one pair of limits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/seven_zip.h"
#include "base/result.h"
#include "platform/machine.h"

namespace korvel::archive {

inline constexpr std::uint64_t MAX_PACK_FILES = 200'000;
inline constexpr std::uint64_t MAX_PACK_BYTES = 268'435'456'000;

inline constexpr std::string_view kPackWrongPasswordText = "整合包密码错误。";
inline constexpr std::string_view kPackLimitText = "整合包展开后的文件数量或大小超过安全上限。";

std::string pack_unsafe_path_text(std::string_view name);
std::string pack_link_text(std::string_view name);

// The password of the build configuration. It is one value for every pack,
// not a user's secret, but it is still never written to a log.
std::string_view configured_pack_password();

struct PackLimits {
    std::uint64_t max_files = MAX_PACK_FILES;
    std::uint64_t max_bytes = MAX_PACK_BYTES;
};

// Files and bytes of one run; both saturate instead of wrapping.
class PackCounter {
public:
    explicit PackCounter(PackLimits limits)
        : m_limits(limits)
    {
    }
    // One more file of `size` bytes.
    Result<void> add_file(std::uint64_t size);
    // Bytes beyond what was declared, found while writing.
    Result<void> add_bytes(std::uint64_t size);

private:
    PackLimits m_limits;
    std::uint64_t m_files = 0;
    std::uint64_t m_bytes = 0;
};

struct PackExtractSetup {
    platform::Machine machine;
    PackLimits limits;
    std::string password = std::string(configured_pack_password());
    // How long one external tool may run before it is killed.
    std::chrono::milliseconds tool_time_limit {std::chrono::minutes(30)};
};

// Every entry of the pack into `extract_dir`, which exists. `format` as
// detect_archive_format answers it (compared lower-cased).
Result<void> unpack_integrated_pack(std::filesystem::path const& pack, std::filesystem::path const& extract_dir,
    std::string_view format, PackExtractSetup const& setup);

// After the in-process reader of a 7z or RAR pack failed with `first_error`:
// the half-made folder cleared and the external tools tried.
Result<void> seven_zip_fallback(std::filesystem::path const& pack, std::filesystem::path const& extract_dir,
    std::string const& first_error, bool is_rar, PackExtractSetup const& setup);

// The 7-Zip candidates in turn (and unar last for a RAR pack): each lists the
// pack, the listing is checked, then it extracts into `out`.
Result<void> list_pack_with_seven_zip(std::filesystem::path const& pack, std::filesystem::path const& out,
    bool with_unar, PackExtractSetup const& setup);

// The checks of a "7z l -slt" listing of a pack, in the order the lines come.
Result<void> check_seven_zip_pack_listing(std::string_view output, PackLimits const& limits);

// The same checks over the entries another lister gave.
Result<void> check_pack_entries(std::vector<ListedEntry> const& entries, PackLimits const& limits);

}
