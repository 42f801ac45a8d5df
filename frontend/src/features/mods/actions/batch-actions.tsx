// The selection bar's batch actions: enabling, disabling or deleting the selected mods, and changing their type.
import { useState, type ReactNode } from "react";
import { batchUpdateModType, batchUpdateMods } from "../../../client/commands";
import { canEnableMods, fixedErrorText, isInstalled, messageOf, type ModActionBase, type ModActionsInput } from "./mod-action-base";
import { ModSelectionBar, type BatchAction } from "./mod-action-bars";

export function batchRequest(action: BatchAction, selected: number, installed: number) {
  if (action === "delete" && installed > 0) {
    return {
      title: "批量卸载并删除模组",
      description: `已选中 ${selected} 个模组，其中 ${installed} 个当前已注入到游戏目录。\n\n执行后会先逐个卸载已注入的文件（有备份则还原），再删除模组源文件。\n\n这个操作不可撤销。`,
      confirmLabel: "卸载并批量删除",
      danger: true,
    };
  }
  if (action === "delete") {
    return {
      title: "批量删除模组",
      description: `将永久删除已选中的 ${selected} 个模组（均未启用，无需卸载）。\n\n这个操作不可撤销。`,
      confirmLabel: "确认批量删除",
      danger: true,
    };
  }
  if (action === "disable") {
    return {
      title: "批量禁用模组",
      description: `将对已选中的 ${selected} 个模组执行禁用操作。`,
      confirmLabel: "确认批量禁用",
      danger: false,
    };
  }
  return {
    title: "批量启用模组",
    description: `将对已选中的 ${selected} 个模组执行启用操作。`,
    confirmLabel: "确认批量启用",
    danger: false,
  };
}

// The type form is the root hook's: opened from the bar, closed after a change.
export interface TypeForm {
  open: () => void;
  close: () => void;
}

export function useBatchActions(input: ModActionsInput, base: ModActionBase, typeForm: TypeForm) {
  const { game, mods, selected, onSelectedChange } = input;
  const { root, modNotify, refreshAfterChange } = base;
  const [batchAction, setBatchAction] = useState<BatchAction | null>(null);
  const [typeChangeRunning, setTypeChangeRunning] = useState(false);
  // The selection may still name mods that have left the list (deleted, renamed on disk); only the others count.
  const selectedCount = mods.filter((mod) => selected.has(mod.fileName)).length;
  const selectedFileNames = () => mods.filter((mod) => selected.has(mod.fileName)).map((mod) => mod.fileName);

  const runBatch = (action: BatchAction) => {
    const fileNames = selectedFileNames();
    const installed = mods.filter((mod) => selected.has(mod.fileName) && isInstalled(mod)).length;
    root.ask({
      ...batchRequest(action, fileNames.length, installed),
      action: async () => {
        if (!game) return modNotify("当前没有选中的游戏。", "error");
        if (fileNames.length === 0) return modNotify("请先选择要操作的模组。", "error");
        if (action === "enable" && !canEnableMods(game)) return modNotify("请先配置游戏启动路径，再启用 MOD。", "error");
        setBatchAction(action);
        try {
          const answer = await root.trackModFileWork(batchUpdateMods(game.id, fileNames, action));
          onSelectedChange(new Set());
          input.fixDisplayOrder?.();
          if (action === "delete") root.renewImageNonce();
          await refreshAfterChange(game.id);
          modNotify(messageOf(answer));
        } catch (error) {
          modNotify(fixedErrorText(error, "批量操作失败。"), "error");
        } finally {
          setBatchAction(null);
        }
      },
    });
  };

  const changeType = async (type: string) => {
    const fileNames = selectedFileNames();
    if (!game) return modNotify("当前没有选中的游戏。", "error");
    if (fileNames.length === 0) return modNotify("请先选择要修改类型的模组。", "error");
    setTypeChangeRunning(true);
    try {
      const trimmed = type.trim();
      const answer = await root.trackModFileWork(batchUpdateModType(game.id, fileNames, trimmed === "" ? null : trimmed));
      onSelectedChange(new Set());
      await refreshAfterChange(game.id);
      typeForm.close();
      modNotify(messageOf(answer));
    } catch (error) {
      modNotify(fixedErrorText(error, "批量修改类型失败。"), "error");
    } finally {
      setTypeChangeRunning(false);
    }
  };

  const selectionBar: ReactNode = (
    <ModSelectionBar
      count={selectedCount}
      batchAction={batchAction}
      typeChangeRunning={typeChangeRunning}
      canEnable={canEnableMods(game)}
      onBatch={runBatch}
      onChangeType={typeForm.open}
    />
  );

  return { batchAction, typeChangeRunning, selectedCount, changeType, selectionBar };
}
