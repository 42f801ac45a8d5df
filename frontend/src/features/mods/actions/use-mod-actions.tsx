// Everything the mods screen does to mods besides the row switches and the load order: the row menu, the
// selection bar's batch actions, deleting and editing one mod, install modes, restoring the game environment, the
// conflict check and the action row. Each action calls one command, ends in one notice and has the caches it
// changed reloaded; the page's state changes only after a success.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { useIsFetching, useQueryClient } from "@tanstack/react-query";
import {
  analyzeGameMods,
  batchUpdateModType,
  batchUpdateMods,
  deleteMod,
  getGameModsDeep,
  getPersistedConflicts,
  launchGame,
  restoreGameEnvironment,
  setModInstallMode,
  updateModInfo,
} from "../../../client/commands";
import type { GameView, ModRecord } from "../../../client/types";
import type { ConflictAlertLevel } from "../../../components/ui/toolbar-button";
import { BatchTypeDialog, ModInfoDialog, type ModInfoValues } from "../../../components/ui/mod-forms";
import { errorText } from "../../../lib/error-text";
import { usePathSeparator } from "../../../lib/path-text";
import { useRootActions } from "../../../lib/root-actions";
import { invalidateModDetails, modKeys } from "../api/mod-queries";
import { installModeOf, kInstallModesKey, useModInstallModes } from "./install-modes";
import { ModActionRow, ModSelectionBar, type BatchAction } from "./mod-action-bars";
import { ModRowMenu, type InstallMode } from "./mod-row-menu";

// The back end's sentence when it gave one, else the action's own text.
export function backEndErrorText(error: unknown, fixed: string): string {
  return errorText(error) || fixed;
}

// The action's own text for anything the back end answered; a failure raised in the page keeps its message.
export function fixedErrorText(error: unknown, fixed: string): string {
  return (error instanceof Error && error.message) || fixed;
}

const messageOf = (answer: unknown): string => {
  const message = (answer as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
};

const blank = (value: unknown) => typeof value !== "string" || value.trim() === "";

export function isInstalled(mod: ModRecord): boolean {
  return mod.enabled === true || (typeof mod.installedFilesCount === "number" && mod.installedFilesCount > 0);
}

// A mod can be switched on only where the game can be started: its install folder and executable are known.
export function canEnableMods(game: GameView | null): boolean {
  return game !== null && !blank(game.installDir) && !blank(game.executableHint);
}

function conflictCount(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  const conflicts = (value as { conflicts?: unknown } | null)?.conflicts;
  return Array.isArray(conflicts) ? conflicts.length : 0;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function deleteOneRequest(mod: ModRecord) {
  return isInstalled(mod)
    ? {
        title: "卸载并删除当前模组",
        description:
          "执行后会自动按以下顺序处理：\n1. 从游戏目录卸载已注入的文件（有备份则还原）\n2. 删除 MOD 源文件本身\n\n这个操作不可撤销。",
        confirmLabel: "卸载并删除",
      }
    : {
        title: "删除当前模组",
        description: `将永久删除 ${mod.fileName}（当前未启用，无需先卸载）。\n\n这个操作不可撤销。`,
        confirmLabel: "确认删除",
      };
}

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

const kModeNotices: Record<string, string> = {
  hard_link: "已设为硬链接：下次启用/重装这个 MOD 时生效。",
  copy: "已设为复制：下次启用/重装这个 MOD 时生效。",
};

export interface ModActionsInput {
  game: GameView | null;
  mods: readonly ModRecord[];
  selected: ReadonlySet<string>;
  onSelectedChange: (next: Set<string>) => void;
  // The mod shown in the detail panel, and how to pick another (null clears the pick).
  pickedId: string | null;
  pick: (id: string | null) => void;
  // Makes the order shown now the game's display order, so rows do not jump when the list reloads.
  fixDisplayOrder?: () => void;
  // The switch request of a row, for the menu's "启动MOD".
  requestSwitch?: (mod: ModRecord) => void;
  // Moves a mod to a place from 1, already checked against the number of mods.
  moveToPosition?: (fileName: string, position: number) => void;
  translateMod?: (mod: ModRecord) => void;
  isTranslating?: (fileName: string) => boolean;
  openConflictsView?: () => void;
  // The conflict button's alert, computed by the root from its one alert switch.
  alertLevel?: ConflictAlertLevel;
  // A running import, from the import dialog's flow.
  importing?: boolean;
  // The pure baseline's restore, run by the root.
  restoringBaseline?: boolean;
  restoreBaseline?: () => void;
}

type OpenForm = { kind: "edit-info"; mod: ModRecord } | { kind: "batch-type" } | null;

export function useModActions(input: ModActionsInput) {
  const { game, mods, selected, onSelectedChange, pick } = input;
  const gameId = game?.id ?? "";
  const root = useRootActions();
  const { notify } = root;
  const queryClient = useQueryClient();
  const separator = usePathSeparator();
  const installModes = useModInstallModes();
  const analysisFetching = useIsFetching({ queryKey: modKeys.modAnalysis(gameId) }) > 0;

  const [menu, setMenu] = useState<{ mod: ModRecord; x: number; y: number } | null>(null);
  const [batchAction, setBatchAction] = useState<BatchAction | null>(null);
  const [typeChangeRunning, setTypeChangeRunning] = useState(false);
  const [savingInfo, setSavingInfo] = useState(false);
  const [form, setForm] = useState<OpenForm>(null);
  const [restoring, setRestoring] = useState(false);
  const [checking, setChecking] = useState(false);
  const [launching, setLaunching] = useState(false);
  const controlsLocked = batchAction !== null;
  // The selection may still name mods that have left the list (deleted, renamed on disk); only the others count.
  const selectedCount = mods.filter((mod) => selected.has(mod.fileName)).length;
  // The delete flow looks at the pick after its call, when the closure's value may be old.
  const pickedRef = useRef(input.pickedId);
  pickedRef.current = input.pickedId;

  // The full refresh reloads the lists; the picked mod's full record is reloaded with them.
  const refreshAfterChange = async (id: string) => {
    await Promise.all([root.fullRefresh(), invalidateModDetails(queryClient, id)]);
  };

  const modNotify = useCallback(
    (message: string, tone: "success" | "info" | "error" = "success") => notify(message, tone, "mod"),
    [notify],
  );

  const openRowMenu = useCallback(
    (mod: ModRecord, x: number, y: number) => {
      pick(String(mod.id));
      setMenu({ mod, x, y });
    },
    [pick],
  );
  const closeRowMenu = useCallback(() => setMenu(null), []);

  const setInstallMode = async (mod: ModRecord, mode: InstallMode | null) => {
    try {
      const answered = await setModInstallMode(gameId, mod.fileName, mode);
      await queryClient.invalidateQueries({ queryKey: kInstallModesKey });
      modNotify(
        typeof answered === "string" && kModeNotices[answered]
          ? kModeNotices[answered]
          : "已恢复默认：这个 MOD 回到管理器原有的安装方式。",
      );
    } catch (error) {
      modNotify(backEndErrorText(error, "保存安装方式失败。"), "error");
    }
  };

  const deleteOne = (mod: ModRecord) => {
    const id = String(mod.id);
    root.ask({
      ...deleteOneRequest(mod),
      danger: true,
      action: async () => {
        // The panel lets go of the mod's pictures before its files go away.
        if (pickedRef.current === id) {
          pick(null);
          await wait(80);
        }
        try {
          const answer = await deleteMod(gameId, mod.fileName);
          if (pickedRef.current === id) pick(null);
          root.renewImageNonce();
          await refreshAfterChange(gameId);
          modNotify(messageOf(answer));
        } catch (error) {
          modNotify(backEndErrorText(error, "删除模组失败。"), "error");
        }
      },
    });
  };

  const runBatch = (action: BatchAction) => {
    const fileNames = mods.filter((mod) => selected.has(mod.fileName)).map((mod) => mod.fileName);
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
    const fileNames = mods.filter((mod) => selected.has(mod.fileName)).map((mod) => mod.fileName);
    if (!game) return modNotify("当前没有选中的游戏。", "error");
    if (fileNames.length === 0) return modNotify("请先选择要修改类型的模组。", "error");
    setTypeChangeRunning(true);
    try {
      const trimmed = type.trim();
      const answer = await root.trackModFileWork(batchUpdateModType(game.id, fileNames, trimmed === "" ? null : trimmed));
      onSelectedChange(new Set());
      await refreshAfterChange(game.id);
      setForm(null);
      modNotify(messageOf(answer));
    } catch (error) {
      modNotify(fixedErrorText(error, "批量修改类型失败。"), "error");
    } finally {
      setTypeChangeRunning(false);
    }
  };

  const saveInfo = async (mod: ModRecord, values: ModInfoValues) => {
    if (!game) return modNotify("当前没有选中的模组。", "error");
    setSavingInfo(true);
    try {
      const answer = await updateModInfo({
        gameId: game.id,
        fileName: mod.fileName,
        name: values.name,
        version: values.version,
        modType: values.modType,
        source: null,
        description: values.description,
        image: values.image,
        updateArchivePath: null,
      });
      await refreshAfterChange(game.id);
      if (answer && typeof answer.id === "string") root.selectGame(answer.id);
      setForm(null);
      modNotify("MOD 信息已保存。");
    } catch (error) {
      modNotify(fixedErrorText(error, "保存 MOD 信息失败。"), "error");
    } finally {
      setSavingInfo(false);
    }
  };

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

  const launch = async () => {
    if (!game) return modNotify("请先选择一个游戏。", "info");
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

  const openGameFolder = () => {
    const detected = Array.isArray(game?.detectedInstallDirs) ? game.detectedInstallDirs : [];
    const folder = !blank(game?.installDir) ? String(game?.installDir) : detected.find((dir) => !blank(dir));
    void root.openPath(typeof folder === "string" ? folder : null);
  };

  const menuMod = menu ? (mods.find((mod) => mod.fileName === menu.mod.fileName) ?? menu.mod) : null;
  const inSeries = (mod: ModRecord) => !blank(mod.groupId);
  const rowMenu: ReactNode =
    menu && menuMod ? (
      <ModRowMenu
        mod={menuMod}
        x={menu.x}
        y={menu.y}
        modCount={mods.length}
        installMode={installModeOf(installModes.data, gameId, menuMod.fileName)}
        controlsLocked={controlsLocked}
        translating={input.isTranslating?.(menuMod.fileName) ?? false}
        onEnable={() => input.requestSwitch?.(menuMod)}
        onEditInfo={() => {
          pick(String(menuMod.id));
          setForm({ kind: "edit-info", mod: menuMod });
        }}
        onOpenModFolder={() => void root.openPath(typeof menuMod.path === "string" ? menuMod.path : null)}
        onOpenGameFolder={openGameFolder}
        onMoveTo={
          inSeries(menuMod) || !input.moveToPosition
            ? null
            : (position) => input.moveToPosition?.(menuMod.fileName, position)
        }
        onSetInstallMode={(mode) => void setInstallMode(menuMod, mode)}
        onTranslate={() => input.translateMod?.(menuMod)}
        onDelete={() => deleteOne(menuMod)}
        onClose={closeRowMenu}
      />
    ) : null;

  const renderRowMenu = (mod: ModRecord): ReactNode => (
    <button
      type="button"
      className="row-menu-button"
      aria-label="更多操作"
      aria-haspopup="menu"
      onClick={(event) => {
        event.stopPropagation();
        const rect = event.currentTarget.getBoundingClientRect();
        openRowMenu(mod, rect.left, rect.bottom);
      }}
    >
      ⋯
    </button>
  );

  const editedMod = form?.kind === "edit-info" ? (mods.find((mod) => mod.id === form.mod.id) ?? form.mod) : null;
  const dialogs: ReactNode = (
    <>
      {editedMod ? (
        <ModInfoDialog
          mod={editedMod}
          separator={separator}
          busy={savingInfo}
          onConfirm={(values) => void saveInfo(editedMod, values)}
          onCancel={() => setForm(null)}
        />
      ) : null}
      {form?.kind === "batch-type" ? (
        <BatchTypeDialog
          selectedCount={selectedCount}
          types={mods.map((mod) => mod.modType)}
          busy={typeChangeRunning}
          onConfirm={(type) => void changeType(type)}
          onCancel={() => setForm(null)}
        />
      ) : null}
    </>
  );

  const selectionBar: ReactNode = (
    <ModSelectionBar
      count={selectedCount}
      batchAction={batchAction}
      typeChangeRunning={typeChangeRunning}
      canEnable={canEnableMods(game)}
      onBatch={runBatch}
      onChangeType={() => setForm({ kind: "batch-type" })}
    />
  );

  const actionRow: ReactNode = (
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

  return {
    batchAction,
    controlsLocked,
    openRowMenu,
    closeRowMenu,
    renderRowMenu,
    rowMenu,
    selectionBar,
    actionRow,
    dialogs,
  };
}
