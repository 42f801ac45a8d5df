// The root's own state in named pieces: the full refresh, the open dialog and confirmation, the mods that arrive
// (imports and downloads, localized on arrival when the setting asks), the screens visited so far, and the
// page-wide actions handed to every screen.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { gameKeys } from "../features/games/api/game-queries";
import { useModImport } from "../features/import/use-mod-import";
import { modKeys } from "../features/mods/api/mod-queries";
import { useModDownloadEvents } from "../features/mods/hooks/use-mod-download-events";
import { modNeedsLocalization, type LocalizableMod } from "../features/translate/mod-text";
import { useModLocalizer } from "../features/translate/use-mod-localizer";
import type { Notify } from "../lib/notices";
import type { AskRequest, RootActions } from "../lib/root-actions";
import type { SectionKey } from "../lib/sections";
import { isDialogBuilt, type DialogKind, type DialogTarget } from "./dialogs";

// The entries a full refresh asks for again; two of them ("startup-checks", "game-setup") the page does not
// create yet, so refreshing them does nothing.
const kFullRefreshPrefixes = [
  gameKeys.modManagerState,
  ["desktop", "game-mods"],
  ["desktop", "shell-state"],
  ["desktop", "startup-checks"],
  ["desktop", "game-setup"],
  ["desktop", "mod-analysis"],
];

export function useFullRefresh() {
  const queryClient = useQueryClient();
  const [refreshBusy, setRefreshBusy] = useState(false);
  const fullRefresh = useCallback(async () => {
    setRefreshBusy(true);
    try {
      await Promise.allSettled(
        kFullRefreshPrefixes.map((queryKey) => queryClient.invalidateQueries({ queryKey, refetchType: "active" })),
      );
    } finally {
      setRefreshBusy(false);
    }
  }, [queryClient]);
  return { fullRefresh, refreshBusy };
}

// One dialog of the registry at a time, the one confirmation request, and the conflicts view.
export function usePageDialogs() {
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [target, setTarget] = useState<DialogTarget>({});
  const [confirmation, setConfirmation] = useState<AskRequest | null>(null);
  const [conflictsOpen, setConflictsOpen] = useState(false);
  const showConflicts = useCallback(() => setConflictsOpen(true), []);
  return { dialog, setDialog, target, setTarget, confirmation, setConfirmation, conflictsOpen, setConflictsOpen, showConflicts };
}

export type PageDialogs = ReturnType<typeof usePageDialogs>;

export function useOpenDialog(dialogs: PageDialogs, notify: Notify, importOpened: () => void) {
  const { setDialog, setTarget } = dialogs;
  return useCallback(
    (kind: DialogKind, target: DialogTarget = {}) => {
      if (!isDialogBuilt(kind)) return notify("该功能尚未构建", "error", "workspace");
      if (kind === "import-mod") importOpened();
      setTarget(target);
      setDialog(kind);
    },
    [notify, importOpened, setDialog, setTarget],
  );
}

export interface ModIntakeInput {
  notify: Notify;
  fullRefresh: () => Promise<void>;
  renewImageNonce: () => void;
  trackModFileWork: <T>(work: Promise<T>) => Promise<T>;
  autoLocalize: boolean;
  closeImportDialog: () => void;
}

// The mods that arrive, by the import dialog or by a finished download; with the setting on, those that need it
// are localized as they arrive.
export function useModIntake(input: ModIntakeInput) {
  const { notify, autoLocalize } = input;
  const queryClient = useQueryClient();
  const localizer = useModLocalizer({
    notify: (message, tone) => notify(message, tone, "mod"),
    onSaved: (gameId, mods) => {
      if (Array.isArray(mods)) queryClient.setQueryData(modKeys.gameMods(gameId), mods);
    },
  });
  useModDownloadEvents({
    notify,
    renewImageNonce: input.renewImageNonce,
    refreshLibrary: () => queryClient.refetchQueries({ queryKey: gameKeys.modManagerState }),
    onImported: (gameId, mods) => {
      if (!autoLocalize) return;
      const pending = (mods as LocalizableMod[]).filter(modNeedsLocalization);
      if (pending.length > 0) void localizer.localizeMods(gameId, pending, { silent: true });
    },
  });
  const modImport = useModImport({
    notify,
    fullRefresh: input.fullRefresh,
    renewImageNonce: input.renewImageNonce,
    trackModFileWork: input.trackModFileWork,
    closeDialog: input.closeImportDialog,
    onImported: (gameId, mods) => {
      if (!autoLocalize || !Array.isArray(mods)) return;
      const pending = (mods as LocalizableMod[]).filter(modNeedsLocalization);
      if (pending.length > 0) void localizer.localizeMods(gameId, pending, {});
    },
  });
  return { localizer, modImport };
}

// The screens shown since the page loaded; the kept-alive ones among them stay in the document.
export function useVisitedSections(section: SectionKey): ReadonlySet<SectionKey> {
  const [visited, setVisited] = useState<Set<SectionKey>>(() => new Set([section]));
  useEffect(() => {
    setVisited((previous) => (previous.has(section) ? previous : new Set(previous).add(section)));
  }, [section]);
  return visited;
}

// The actions of the root as one value that changes only when one of them does.
export function useRootActionsValue(parts: RootActions): RootActions {
  const { notify, ask, fullRefresh, selectGame, navigate, openPath, openExternal, openInBrowsingView } = parts;
  const { showConflicts, openDialog, renewImageNonce, trackModFileWork, perGame } = parts;
  return useMemo<RootActions>(
    () => ({
      notify,
      ask,
      fullRefresh,
      selectGame,
      navigate,
      openPath,
      openExternal,
      openInBrowsingView,
      showConflicts,
      openDialog,
      renewImageNonce,
      trackModFileWork,
      perGame,
    }),
    [
      notify,
      ask,
      fullRefresh,
      selectGame,
      navigate,
      openPath,
      openExternal,
      openInBrowsingView,
      showConflicts,
      openDialog,
      renewImageNonce,
      trackModFileWork,
      perGame,
    ],
  );
}
