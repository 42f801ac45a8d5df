// The mod list of a game and the conflict checks over it, with the refreshes that follow a change of mods.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { analyzeGameMods, getGameMods, getGameModsDeep, getPersistedConflicts } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";
import type { ModRecord } from "../../../client/types";
import { useEventSubscription } from "../../../lib/use-event-subscription";

// The library's entry is the games feature's; it is named here too because every change of mods reloads it.
const kModManagerStateKey = ["desktop", "mod-manager-state"] as const;

export const modKeys = {
  allGameMods: ["desktop", "game-mods"] as const,
  gameMods: (gameId: string) => ["desktop", "game-mods", gameId] as const,
  modAnalysis: (gameId: string) => ["desktop", "mod-analysis", gameId] as const,
  persistedConflicts: (gameId: string) => ["desktop", "persisted-conflicts", gameId] as const,
  // Every mod's detail of the game, or one mod's.
  modDetails: (gameId: string) => ["desktop", "mod-detail", gameId] as const,
  modDetail: (gameId: string, fileName: string) => ["desktop", "mod-detail", gameId, fileName] as const,
};

export const kGameModsFreshMs = 10_000;

// The root only reads what is there (the `mod-downloaded` handler and the mods screen fill it).
export function useGameModsEntry(gameId: string) {
  return useQuery<ModRecord[]>({
    queryKey: modKeys.gameMods(gameId),
    queryFn: () => getGameMods(gameId),
    enabled: false,
  });
}

// The list as the mods screen loads it: only for a selected game inside the desktop shell.
export function useGameModsQuery(gameId: string, shown: boolean) {
  return useQuery<ModRecord[]>({
    queryKey: modKeys.gameMods(gameId),
    queryFn: () => getGameMods(gameId),
    enabled: shown && gameId !== "" && isDesktopShell(),
    staleTime: kGameModsFreshMs,
  });
}

export interface ModIndexProgress {
  indexed: number;
  total: number;
}

// How far the back end's first index of the game's mods folder is, while the list waits for it; none before the
// first report.
export function useModIndexProgress(gameId: string, enabled: boolean): ModIndexProgress | null {
  const [progress, setProgress] = useState<{ gameId: string; indexed: number; total: number } | null>(null);
  useEventSubscription(
    "mod-index-progress",
    (payload) => {
      if (payload?.gameId !== gameId) return;
      setProgress({ gameId, indexed: payload.indexed, total: payload.total });
    },
    enabled && gameId !== "",
  );
  return progress !== null && progress.gameId === gameId ? { indexed: progress.indexed, total: progress.total } : null;
}

export const readGameMods = (queryClient: QueryClient, gameId: string) =>
  queryClient.getQueryData<ModRecord[]>(modKeys.gameMods(gameId));

export function writeGameMods(queryClient: QueryClient, gameId: string, mods: ModRecord[]): void {
  queryClient.setQueryData(modKeys.gameMods(gameId), mods);
}

// After mods were switched, changed or removed: the library, every game's list and the game's conflict analysis.
export function refreshAfterModChange(queryClient: QueryClient, gameId: string): Promise<unknown> {
  return Promise.allSettled([
    queryClient.invalidateQueries({ queryKey: kModManagerStateKey }),
    queryClient.invalidateQueries({ queryKey: modKeys.allGameMods }),
    queryClient.invalidateQueries({ queryKey: modKeys.modAnalysis(gameId) }),
  ]);
}

// A switch the back end ran on its own (the assistant's confirmed action) lands in the list it changed.
export function useModOperationEvents(queryClient: QueryClient): void {
  useEventSubscription("mod-operation-finished", (payload) => {
    const gameId = payload?.gameId ?? "";
    if (!gameId) return;
    if (payload.success) {
      const list = readGameMods(queryClient, gameId);
      if (list) {
        writeGameMods(
          queryClient,
          gameId,
          list.map((mod) => (mod.fileName === payload.fileName ? { ...mod, enabled: payload.enabled } : mod)),
        );
      }
    }
    void refreshAfterModChange(queryClient, gameId);
  });
}

export function useConflictQueries(gameId: string, active: boolean) {
  const enabled = active && gameId !== "" && isDesktopShell();
  const analysis = useQuery({
    queryKey: modKeys.modAnalysis(gameId),
    queryFn: () => analyzeGameMods(gameId),
    enabled,
    staleTime: 30_000,
  });
  const persisted = useQuery({
    queryKey: modKeys.persistedConflicts(gameId),
    queryFn: () => getPersistedConflicts(gameId),
    enabled,
    staleTime: 10_000,
    retry: false,
  });
  return { analysis, persisted };
}

export interface DetectNewModsDeps {
  notify: (message: string, tone: "success" | "error" | "info") => void;
  renewImageNonce: () => void;
}

// The header's refresh on the mods screen: the game's folder is read again for mod files that appeared or vanished
// outside the program, and the user is told how many.
export async function detectNewMods(queryClient: QueryClient, gameId: string, deps: DetectNewModsDeps): Promise<void> {
  deps.notify("正在检测是否有新增的 MOD 文件，请稍候...", "info");
  try {
    const before = readGameMods(queryClient, gameId)?.length ?? 0;
    const mods = (await getGameModsDeep(gameId)) ?? [];
    writeGameMods(queryClient, gameId, mods);
    deps.renewImageNonce();
    await Promise.all(
      [kModManagerStateKey, ["desktop", "shell-state"], ["desktop", "game-setup", gameId], modKeys.modAnalysis(gameId)].map(
        (queryKey) => queryClient.invalidateQueries({ queryKey }),
      ),
    );
    const after = mods.length;
    deps.notify(
      after > before
        ? `检测完成，新增 ${after - before} 个 MOD。`
        : after < before
          ? `检测完成，移除了 ${before - after} 个失效条目。`
          : "检测完成，未发现新 MOD 文件。",
      "success",
    );
  } catch {
    deps.notify("刷新 MOD 列表失败。", "error");
  }
}

// What a mutation of a game's mods makes stale: its list and the full records of its mods.
export function invalidateGameMods(queryClient: QueryClient, gameId: string) {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: modKeys.gameMods(gameId) }),
    invalidateModDetails(queryClient, gameId),
  ]);
}

// After a full refresh has reloaded the lists, only the details are left stale.
export function invalidateModDetails(queryClient: QueryClient, gameId: string) {
  return queryClient.invalidateQueries({ queryKey: modKeys.modDetails(gameId) });
}
