// The row menu of the mods screen and what it does to one mod: its install mode, its folders, moving it, and
// deleting it (after uninstalling it when it is installed).
import { useCallback, useRef, useState, type ReactNode } from "react";
import { deleteMod, setModInstallMode } from "../../../client/commands";
import type { ModRecord } from "../../../client/types";
import { installModeOf, kInstallModesKey, useModInstallModes } from "./install-modes";
import { backEndErrorText, blank, isInstalled, messageOf, type ModActionBase, type ModActionsInput } from "./mod-action-base";
import { ModRowMenu, type InstallMode } from "./mod-row-menu";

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

const kModeNotices: Record<string, string> = {
  hard_link: "已设为硬链接：下次启用/重装这个 MOD 时生效。",
  copy: "已设为复制：下次启用/重装这个 MOD 时生效。",
};

export interface RowMenuOptions {
  controlsLocked: boolean;
  editInfo: (mod: ModRecord) => void;
}

export function useRowMenuActions(input: ModActionsInput, base: ModActionBase, options: RowMenuOptions) {
  const { game, mods, pick } = input;
  const { gameId, root, queryClient, modNotify, refreshAfterChange } = base;
  const installModes = useModInstallModes();
  const [menu, setMenu] = useState<{ mod: ModRecord; x: number; y: number } | null>(null);
  // The delete flow looks at the pick after its call, when the closure's value may be old.
  const pickedRef = useRef(input.pickedId);
  pickedRef.current = input.pickedId;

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
        controlsLocked={options.controlsLocked}
        translating={input.isTranslating?.(menuMod.fileName) ?? false}
        onEnable={() => input.requestSwitch?.(menuMod)}
        onEditInfo={() => options.editInfo(menuMod)}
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

  return { openRowMenu, closeRowMenu, renderRowMenu, rowMenu };
}
