// The mod list of a game and the conflict checks over it.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { analyzeGameMods, getGameMods, getPersistedConflicts } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";
import type { ModRecord } from "../../../client/types";

export const modKeys = {
  gameMods: (gameId: string) => ["desktop", "game-mods", gameId] as const,
  modAnalysis: (gameId: string) => ["desktop", "mod-analysis", gameId] as const,
  persistedConflicts: (gameId: string) => ["desktop", "persisted-conflicts", gameId] as const,
  // Every mod's detail of the game, or one mod's.
  modDetails: (gameId: string) => ["desktop", "mod-detail", gameId] as const,
  modDetail: (gameId: string, fileName: string) => ["desktop", "mod-detail", gameId, fileName] as const,
};

// The mod list entry belongs to the mods screen, which fetches it; the root only reads what is there (the
// `mod-downloaded` handler also fills it).
export function useGameModsEntry(gameId: string) {
  return useQuery<ModRecord[]>({
    queryKey: modKeys.gameMods(gameId),
    queryFn: () => getGameMods(gameId),
    enabled: false,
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
