#pragma once

// What the assistant's tools do: the seven read tools, run as soon as the
// model calls them, and the four write tools, run only by a confirmation the
// user approved. Every outcome is a text for the model with a flag for the
// page; nothing here throws or fails towards the chat loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/ai_tools.h"
#include "ai/nexus_actions.h"
#include "base/result.h"
#include "catalog/nexus_client.h"
#include "library/mod_batch.h"
#include "storage/storage_root.h"
#include "workshop/steam_lookups.h"
#include "workshop/workshop_download.h"

namespace korvel::ai {

// How long a confirmed mod switch waits for its game's lock before it answers busy.
inline constexpr std::chrono::milliseconds kAiToggleLockWait = std::chrono::minutes(10);

// Everything the tools reach. The command layer builds it from the machine
// (the operation and tool names are commands' names, so they are handed in);
// a test points its parts at stand-ins. Pointers outlive every call.
struct AiToolServices {
    storage::StorageContext storage;
    // Asked at each call, so the endpoints' file is read as the page's commands read it.
    std::function<Result<catalog::CatalogContext>()> catalog;
    std::function<Result<workshop::SteamContext>()> steam;
    // Its catalogue, downloads, event sink and site address.
    NexusActions nexus;
    workshop::WorkshopTaskServices workshop;
    library::ModBatchContext mods;
    // The name of the tool that opens the logs folder.
    std::string open_log_dir_tool;
    // The name under which a switch takes the game's lock (the page's toggle command).
    std::string toggle_operation;
    std::chrono::milliseconds toggle_lock_wait = kAiToggleLockWait;
};

// A read tool by name; any other name (a write tool's too) is answered
// "未知工具：{tool}" with ok false and does nothing. Blocking.
AiToolOutcome ai_tool_dispatch(AiToolServices const& services, std::string const& tool, nlohmann::json const& arguments);

// The runner the chat loop asks, holding the seven read tools.
AiReadToolRunner ai_read_tool_runner(std::shared_ptr<AiToolServices const> services);

// Checks the arguments of a write tool and performs it. Only the approved
// confirmation calls it. Blocking.
AiToolOutcome execute_ai_write_tool(AiToolServices const& services, std::string const& tool, nlohmann::json const& arguments);

}
