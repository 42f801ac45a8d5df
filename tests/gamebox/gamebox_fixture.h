#pragma once

// A game box environment inside a temp tree: data folder under `roaming/`, the
// program at `install/zubgame`, and a clock that moves only when told to.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "gamebox_environment.h"
#include "platform/machine.h"
#include "support/temp_tree.h"

namespace korvel::gamebox::test {

struct FakeGamebox {
    korvel::test::TempTree tree;
    std::shared_ptr<std::int64_t> clock = std::make_shared<std::int64_t>(1'700'000'000'000);

    GameboxEnvironment env() const
    {
        auto root = tree.root();
        auto now = clock;
        return {
            .roaming_app_data = [root]() -> Result<std::filesystem::path> { return root / "roaming"; },
            .executable_path = [root]() -> Result<std::filesystem::path> { return root / "install" / "zubgame"; },
            .now_ms = [now] { return (*now)++; },
            .pause = [now](std::chrono::milliseconds d) { *now += d.count(); },
            .processes = platform::linux_machine().processes,
        };
    }

    std::filesystem::path library() const { return tree.path("roaming/com.zub.gamebox/wallpapers"); }
};

void set_mtime_ms(std::filesystem::path const& path, std::int64_t ms);

}
