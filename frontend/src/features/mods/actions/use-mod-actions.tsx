// Everything the mods screen does to mods besides the row switches and the load order: the row menu, the
// selection bar's batch actions, deleting and editing one mod, install modes, restoring the game environment, the
// conflict check and the action row. Each action calls one command, ends in one notice and has the caches it
// changed reloaded; the page's state changes only after a success.
import { useState, type ReactNode } from "react";
import { updateModInfo } from "../../../client/commands";
import type { ModRecord } from "../../../client/types";
import { BatchTypeDialog, ModInfoDialog, type ModInfoValues } from "../../../components/ui/mod-forms";
import { usePathSeparator } from "../../../lib/path-text";
import { useBatchActions } from "./batch-actions";
import { useGameActionRow } from "./game-actions";
import { fixedErrorText, useModActionBase, type ModActionsInput } from "./mod-action-base";
import { useRowMenuActions } from "./row-menu-actions";

export type { ModActionsInput };

type OpenForm = { kind: "edit-info"; mod: ModRecord } | { kind: "batch-type" } | null;

export function useModActions(input: ModActionsInput) {
  const { game, mods, pick } = input;
  const base = useModActionBase(input);
  const { root, modNotify, refreshAfterChange } = base;
  const separator = usePathSeparator();
  const [savingInfo, setSavingInfo] = useState(false);
  const [form, setForm] = useState<OpenForm>(null);
  const batch = useBatchActions(input, base, {
    open: () => setForm({ kind: "batch-type" }),
    close: () => setForm(null),
  });
  const controlsLocked = batch.batchAction !== null;
  const rowMenu = useRowMenuActions(input, base, {
    controlsLocked,
    editInfo: (mod) => {
      pick(String(mod.id));
      setForm({ kind: "edit-info", mod });
    },
  });
  const actionRow = useGameActionRow(input, base);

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
          selectedCount={batch.selectedCount}
          types={mods.map((mod) => mod.modType)}
          busy={batch.typeChangeRunning}
          onConfirm={(type) => void batch.changeType(type)}
          onCancel={() => setForm(null)}
        />
      ) : null}
    </>
  );

  return {
    batchAction: batch.batchAction,
    controlsLocked,
    openRowMenu: rowMenu.openRowMenu,
    closeRowMenu: rowMenu.closeRowMenu,
    renderRowMenu: rowMenu.renderRowMenu,
    rowMenu: rowMenu.rowMenu,
    selectionBar: batch.selectionBar,
    actionRow,
    dialogs,
  };
}
