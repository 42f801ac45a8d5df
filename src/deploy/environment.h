#pragma once

// Taking every deployment of a game out at once: each record that is enabled
// or still tracks files (hidden records and those whose mod is gone included,
// so no deployment outlives its record) is uninstalled, newest first. The
// caller holds the game's write lock.

#include <string>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

// The keys in the order they are taken out: enabled last first, then later in
// the load order (an unlisted mod before every listed one), then the greater key.
std::vector<std::string> environment_restore_order(
    std::vector<std::string> const& load_order, storage::SidecarMap const& records);

// "已还原环境，卸载 {} 个模组并恢复备份文件。", or "当前没有需要还原的已安装模组。"
// when nothing was deployed, then one settled_run_text per cut-off run that
// was settled on the way in (a finished disable counts as taken out); the
// answer's path is the install folder.
Result<model::MessageResult> restore_game_environment(
    storage::StorageContext const& context, model::GameView const& game);

}
