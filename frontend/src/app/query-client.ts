import { QueryClient } from "@tanstack/react-query";

// One cache for the whole page. Answers stay fresh for a minute, a failed fetch is tried once more, and a window
// that regains focus fetches nothing: the back end pushes the changes that matter as events.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 60_000, retry: 1, refetchOnWindowFocus: false },
    },
  });
}

export const queryKeys = {
  appSummary: ["desktop", "app-summary"] as const,
  shellState: ["desktop", "shell-state"] as const,
  modManagerState: ["desktop", "mod-manager-state"] as const,
  modCountSummary: ["desktop", "mod-count-summary"] as const,
  gameMods: (gameId: string) => ["desktop", "game-mods", gameId] as const,
  modAnalysis: (gameId: string) => ["desktop", "mod-analysis", gameId] as const,
  persistedConflicts: (gameId: string) => ["desktop", "persisted-conflicts", gameId] as const,
  remote: (name: string, base: string, ...rest: string[]) => ["desktop", "remote-backend", name, base, ...rest] as const,
};
