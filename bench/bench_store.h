#pragma once

// What the benchmarks that run the program's own storage share: a store of
// their own below one folder, and the process's memory as the kernel counts it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "storage/storage_root.h"

namespace korvel::bench {

// A storage context whose roaming folder and storage root lie below `folder`
// ("roaming" and "root"), with no executable folder.
inline storage::StorageContext store_context_in(platform::Machine const& machine, std::filesystem::path const& folder)
{
    auto root = folder / "root";
    auto context = storage::StorageContext::from(machine);
    context.roaming_app_data_dir = [folder]() -> Result<std::filesystem::path> { return folder / "roaming"; };
    context.executable_dir = [] { return std::optional<std::filesystem::path>(); };
    context.env = [root](std::string_view name) -> std::optional<std::string> {
        if (name == storage::kStorageDirEnv)
            return root.string();
        return std::nullopt;
    };
    return context;
}

// A line of /proc/self/status, in KiB.
inline std::uint64_t status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size()));
    }
    return 0;
}

} // namespace korvel::bench
