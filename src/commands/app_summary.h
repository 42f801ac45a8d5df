/*
 * Settles the platform names by preprocessor tests, so an AppSummary describes the target the
 * program was built for: an x86_64 build running under emulation still says x86_64.
 */
#pragma once

// `AppSummary`, the answer of get_app_summary: the program's name and version
// and the platform it runs on.

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace korvel::commands {

#if defined(_WIN32)
inline constexpr std::string_view kPlatformOs = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformOs = "macos";
#else
// This is the fallback as well: a target that is neither Windows nor Apple is called linux.
inline constexpr std::string_view kPlatformOs = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatformArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kPlatformArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kPlatformArch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view kPlatformArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
// The width test matters, because a 32-bit RISC-V build goes on to "unknown".
inline constexpr std::string_view kPlatformArch = "riscv64";
#else
inline constexpr std::string_view kPlatformArch = "unknown";
#endif

struct AppSummary {
    std::string appName;
    std::string appVersion;
    std::string os;
    std::string arch;
    bool debug = false;
};

json::RecordCodec<AppSummary> const& json_codec(json::Tag<AppSummary>);

AppSummary app_summary();

}
