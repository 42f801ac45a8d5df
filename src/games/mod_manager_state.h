#pragma once

// The page's overview record: where the data lives, what the machine offers
// Windows mods, and the view of every registered game (without mod details,
// so the whole list stays cheap to build).

#include <functional>

#include "base/result.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

using RuntimeProbe = std::function<model::RuntimeDiagnostics()>;

// The `dotnet --list-runtimes` probe of the platform layer, under its time limit.
model::RuntimeDiagnostics probe_runtime_diagnostics(platform::Processes const& processes);

// The probe runs only after the folders and the registry were read; without
// one given, it is the dotnet probe on the context's machine.
Result<model::ModManagerState> build_mod_manager_state(
    storage::StorageContext const& context, RuntimeProbe const& probe = {});

}
