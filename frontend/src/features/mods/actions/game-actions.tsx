// The action row's work on the whole game: the conflict check, restoring the game environment, and starting the
// game; importing, save backups, the export and the baseline open the root's dialogs and flows.
import { useState, type ReactNode } from "react";
import { useIsFetching } from "@tanstack/react-query";
import { analyzeGameMods, getGameModsDeep, getPersistedConflicts, launchGame, restoreGameEnvironment } from "../../../client/commands";
import type { ModRecord } from "../../../client/types";
import { modKeys } from "../api/mod-queries";
import { blank, fixedErrorText, isInstalled, messageOf, type ModActionBase, type ModActionsInput } from "./mod-action-base";
import { ModActionRow } from "./mod-action-bars";

function conflictCount(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  const conflicts = (value as { conflicts?: unknown } | null)?.conflicts;
  return Array.isArray(conflicts) ? conflicts.length : 0;
}

// Restoring the game environment: every installed mod uninstalled, the backed-up originals put back.
function useRestoreEnvironment(input: ModActionsInput, base: ModActionBase) {
  const { game, mods } = input;
  const { root, modNotify, refreshAfterChange } = base;
  const [restoring, setRestoring] = useState(false);
  const restoreEnvironment = () => {
    if (!game) return modNotify("请先选择一个游戏。", "info");
    if (blank(game.modsDir)) return modNotify("当前游戏还没有配置 MOD 目录，无法还原环境。", "info");
    if (mods.length === 0) return modNotify("当前游戏还没有 MOD，无需还原环境。", "info");
    const installed = mods.filter(isInstalled).length;
    if (installed === 0) return modNotify("当前没有已启用或已安装记录的 MOD，无需还原环境。", "info");
    root.ask({
      title: "还原游戏环境",
      description: `将卸载当前游戏已启用或有安装记录的 ${installed} 个 MOD，并恢复启用时备份过的原始文件。请先关闭游戏。`,
      confirmLabel: "确认还原",
      danger: true,
      action: async () => {
        if (!game.id) return modNotify("当前没有选中的游戏。", "error");
        setRestoring(true);
        try {
          const answer = await root.trackModFileWork(restoreGameEnvironment(game.id));
          input.fixDisplayOrder?.();
          await refreshAfterChange(game.id);
          modNotify(messageOf(answer));
        } catch (error) {
          modNotify(fixedErrorText(error, "还原环境失败。"), "error");
        } finally {
          setRestoring(false);
        }
      },
    });
  };
  return { restoring, restoreEnvironment };
}

// The conflict check: with conflicts known already the view opens at once and the check runs behind it.
function useConflictCheck(input: ModActionsInput, base: ModActionBase) {
  const { game } = input;
  const { root, queryClient, modNotify } = base;
  const [checking, setChecking] = useState(false);

  // The deep scan picks up mods added to the folder by hand; its failure leaves the cached list as it was.
  const reloadForCheck = async (id: string) => {
    const [deep, analysis] = await Promise.all([
      getGameModsDeep(id).catch(() => [] as ModRecord[]),
      queryClient.fetchQuery({ queryKey: modKeys.modAnalysis(id), queryFn: () => analyzeGameMods(id), staleTime: 0 }),
    ]);
    if (Array.isArray(deep) && deep.length > 0) queryClient.setQueryData(modKeys.gameMods(id), deep);
    return analysis;
  };

  const checkConflicts = async () => {
    if (!game) return modNotify("当前没有选中的游戏。", "info");
    const id = game.id;
    const known =
      conflictCount(queryClient.getQueryData(modKeys.persistedConflicts(id))) > 0 ||
      conflictCount(queryClient.getQueryData(modKeys.modAnalysis(id))) > 0;
    if (known) {
      input.openConflictsView?.();
      void reloadForCheck(id)
        .then(() => {
          root.renewImageNonce();
          return queryClient.invalidateQueries({ queryKey: modKeys.persistedConflicts(id) });
        })
        .catch(() => undefined);
      return;
    }
    setChecking(true);
    try {
      const analysis = await reloadForCheck(id);
      root.renewImageNonce();
      await queryClient.fetchQuery({
        queryKey: modKeys.persistedConflicts(id),
        queryFn: () => getPersistedConflicts(id),
        staleTime: 0,
        retry: false,
      });
      const count = conflictCount(analysis);
      if (count > 0) modNotify(`检测完成，发现 ${count} 组 MOD 冲突。`, "info");
      else modNotify("检测完成，未发现冲突。");
      input.openConflictsView?.();
    } catch (error) {
      modNotify(fixedErrorText(error, "检测失败。"), "error");
    } finally {
      setChecking(false);
    }
  };
  return { checking, checkConflicts };
}

function useLaunch(input: ModActionsInput, base: ModActionBase) {
  const { game } = input;
  const { notify } = base.root;
  const [launching, setLaunching] = useState(false);
  const launch = async () => {
    if (!game) return base.modNotify("请先选择一个游戏。", "info");
    setLaunching(true);
    try {
      const answer = await launchGame(game.id);
      notify(
        answer?.launched === true ? `已启动：${String(answer.executablePath ?? "")}` : "启动命令已发送。",
        "success",
        "game",
      );
    } catch (error) {
      notify(fixedErrorText(error, "启动游戏失败。"), "error", "game");
    } finally {
      setLaunching(false);
    }
  };
  return { launching, launch };
}

export function useGameActionRow(input: ModActionsInput, base: ModActionBase): ReactNode {
  const { root } = base;
  const analysisFetching = useIsFetching({ queryKey: modKeys.modAnalysis(base.gameId) }) > 0;
  const { restoring, restoreEnvironment } = useRestoreEnvironment(input, base);
  const { checking, checkConflicts } = useConflictCheck(input, base);
  const { launching, launch } = useLaunch(input, base);
  return (
    <ModActionRow
      alertLevel={input.alertLevel ?? "none"}
      checking={checking || analysisFetching}
      importing={input.importing ?? false}
      restoring={restoring}
      restoringBaseline={input.restoringBaseline ?? false}
      launching={launching}
      onCheckConflicts={() => void checkConflicts()}
      onImport={() => root.openDialog("import-mod")}
      onBackupSaves={() => root.openDialog("backup-save")}
      onExportMods={() => root.openDialog("export-mods")}
      onRestoreEnvironment={restoreEnvironment}
      onRestoreBaseline={() => input.restoreBaseline?.()}
      onLaunch={() => void launch()}
    />
  );
}
