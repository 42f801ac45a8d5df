// The cache entries the application root keeps for the screens it renders.
import { useQuery } from "@tanstack/react-query";
import {
  analyzeGameMods,
  getAppSummary,
  getDesktopShellState,
  getGameMods,
  getModCountSummary,
  getModManagerState,
  getPersistedConflicts,
} from "../client/commands";
import { isDesktopShell } from "../client/core";
import {
  fetchCatalogGames,
  fetchCloudUpdate,
  fetchHomeContent,
  fetchStartupAnnouncement,
  fetchTutorialLinks,
} from "../client/content-backend";
import type { ModRecord } from "../client/types";
import { queryKeys } from "./query-client";

export function useBaseQueries() {
  const appSummary = useQuery({ queryKey: queryKeys.appSummary, queryFn: getAppSummary });
  const shellState = useQuery({ queryKey: queryKeys.shellState, queryFn: getDesktopShellState });
  const modManagerState = useQuery({ queryKey: queryKeys.modManagerState, queryFn: getModManagerState });
  const modCountSummary = useQuery({
    queryKey: queryKeys.modCountSummary,
    queryFn: getModCountSummary,
    enabled: isDesktopShell(),
  });
  return { appSummary, shellState, modManagerState, modCountSummary };
}

// The mod list entry belongs to the mods screen, which fetches it; the root only reads what is there (the
// `mod-downloaded` handler also fills it).
export function useGameModsEntry(gameId: string) {
  return useQuery<ModRecord[]>({
    queryKey: queryKeys.gameMods(gameId),
    queryFn: () => getGameMods(gameId) as Promise<ModRecord[]>,
    enabled: false,
  });
}

export function useConflictQueries(gameId: string, active: boolean) {
  const enabled = active && gameId !== "" && isDesktopShell();
  const analysis = useQuery({
    queryKey: queryKeys.modAnalysis(gameId),
    queryFn: () => analyzeGameMods(gameId),
    enabled,
    staleTime: 30_000,
  });
  const persisted = useQuery({
    queryKey: queryKeys.persistedConflicts(gameId),
    queryFn: () => getPersistedConflicts(gameId),
    enabled,
    staleTime: 10_000,
    retry: false,
  });
  return { analysis, persisted };
}

// Content-backend entries are never retried: a failure shows the screens' own empty states until the entry
// goes stale and is asked for again.
export function useContentQueries(base: string, selectedGameId: string) {
  const on = base !== "";
  const common = { retry: false, refetchOnWindowFocus: false } as const;
  const games = useQuery({
    ...common,
    queryKey: queryKeys.remote("games", base),
    queryFn: () => fetchCatalogGames(base),
    enabled: on,
  });
  const home = useQuery({
    ...common,
    queryKey: queryKeys.remote("desktop-home", base),
    queryFn: () => fetchHomeContent(base),
    enabled: on,
  });
  const startupAnnouncement = useQuery({
    ...common,
    queryKey: queryKeys.remote("startup-announcement", base),
    queryFn: () => fetchStartupAnnouncement(base),
    enabled: on,
    staleTime: 0,
  });
  const cloudUpdate = useQuery({
    ...common,
    queryKey: queryKeys.remote("cloud-update", base, selectedGameId),
    queryFn: () => fetchCloudUpdate(base, selectedGameId),
    enabled: on && selectedGameId !== "",
  });
  const tutorialLinks = useQuery({
    ...common,
    queryKey: queryKeys.remote("tutorial-links", base),
    queryFn: () => fetchTutorialLinks(base),
    enabled: on,
    staleTime: 5 * 60_000,
  });
  return { games, home, startupAnnouncement, cloudUpdate, tutorialLinks };
}
