// What every action of the mods screen shares: the screen's inputs, the root's actions, the notice of the mod
// scope, and the reload after a change. Also the small rules the actions read a mod and a game by.
import { useCallback } from "react";
import { useQueryClient } from "@tanstack/react-query";
import type { GameView, ModRecord } from "../../../client/types";
import type { ConflictAlertLevel } from "../../../components/ui/toolbar-button";
import { errorText } from "../../../lib/error-text";
import { useRootActions } from "../../../lib/root-actions";
import { invalidateModDetails } from "../api/mod-queries";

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

// The back end's sentence when it gave one, else the action's own text.
export function backEndErrorText(error: unknown, fixed: string): string {
  return errorText(error) || fixed;
}

// The action's own text for anything the back end answered; a failure raised in the page keeps its message.
export function fixedErrorText(error: unknown, fixed: string): string {
  return (error instanceof Error && error.message) || fixed;
}

export const messageOf = (answer: unknown): string => {
  const message = (answer as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
};

export const blank = (value: unknown) => typeof value !== "string" || value.trim() === "";

export function isInstalled(mod: ModRecord): boolean {
  return mod.enabled === true || (typeof mod.installedFilesCount === "number" && mod.installedFilesCount > 0);
}

// A mod can be switched on only where the game can be started: its install folder and executable are known.
export function canEnableMods(game: GameView | null): boolean {
  return game !== null && !blank(game.installDir) && !blank(game.executableHint);
}

export function useModActionBase(input: ModActionsInput) {
  const gameId = input.game?.id ?? "";
  const root = useRootActions();
  const { notify } = root;
  const queryClient = useQueryClient();

  // The full refresh reloads the lists; the picked mod's full record is reloaded with them.
  const refreshAfterChange = async (id: string) => {
    await Promise.all([root.fullRefresh(), invalidateModDetails(queryClient, id)]);
  };

  const modNotify = useCallback(
    (message: string, tone: "success" | "info" | "error" = "success") => notify(message, tone, "mod"),
    [notify],
  );
  return { gameId, root, queryClient, refreshAfterChange, modNotify };
}

export type ModActionBase = ReturnType<typeof useModActionBase>;
