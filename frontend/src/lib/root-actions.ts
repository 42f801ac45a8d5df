// The page-wide actions the application root hands to the screens it renders.
import { createContext, useContext } from "react";
import type { DialogKind, DialogTarget } from "./dialog-kinds";
import type { Notify } from "./notices";
import type { PerGameMaps } from "./per-game-maps";
import type { SectionKey } from "./sections";

export interface AskRequest {
  title: string;
  description: string;
  confirmLabel?: string;
  danger?: boolean;
  // A report to read, not a choice: the dialog has only its confirm button.
  acknowledgeOnly?: boolean;
  action: () => void | Promise<void>;
}

export interface RootActions {
  notify: Notify;
  ask: (request: AskRequest) => void;
  fullRefresh: () => Promise<void>;
  selectGame: (id: string) => void;
  navigate: (section: SectionKey) => void;
  openPath: (path: string | null | undefined) => Promise<void>;
  openExternal: (address: string | null | undefined) => Promise<void>;
  openInBrowsingView: (url: string) => Promise<void>;
  // Opens the conflicts view over the selected game's current analysis (the conflict check ends with it).
  showConflicts: () => void;
  // Opens a dialog of the root by kind; a kind whose dialog is not built yet says so in a notice.
  openDialog: (kind: DialogKind, target?: DialogTarget) => void;
  // Takes a new image nonce, after an operation that renamed or replaced mod files.
  renewImageNonce: () => void;
  // Mod imports, batch actions, type changes and restores run through this, so that a desktop update never
  // starts while mod files are being written.
  trackModFileWork: <T>(work: Promise<T>) => Promise<T>;
  // Per-game choices of single screens, kept here so that they outlive the screen.
  perGame: PerGameMaps;
}

export const RootActionsContext = createContext<RootActions | null>(null);

export function useRootActions(): RootActions {
  const actions = useContext(RootActionsContext);
  if (!actions) throw new Error("useRootActions outside the application root");
  return actions;
}
