// The game library as the back end holds it, and the content backend's catalogue of games and set-up tutorial.
import { useMemo } from "react";
import { useQuery } from "@tanstack/react-query";
import { getImportRules, getModManagerState } from "../../../client/commands";
import { normaliseImportRules } from "../../../client/import-rules";
import { fetchCatalogGames, fetchTutorialLinks } from "../../../client/content-backend";
import { contentQueryKey, kContentQueryOptions } from "../../../lib/content-query";
import { catalogEntries, type LocalGame } from "../catalog/catalog";

export const gameKeys = {
  modManagerState: ["desktop", "mod-manager-state"] as const,
};

export function useModManagerState() {
  return useQuery({ queryKey: gameKeys.modManagerState, queryFn: getModManagerState });
}

export function useCatalogGames(base: string) {
  return useQuery({
    ...kContentQueryOptions,
    queryKey: contentQueryKey("games", base),
    queryFn: () => fetchCatalogGames(base),
    enabled: base !== "",
  });
}

export function useTutorialLinks(base: string) {
  return useQuery({
    ...kContentQueryOptions,
    queryKey: contentQueryKey("tutorial-links", base),
    queryFn: () => fetchTutorialLinks(base),
    enabled: base !== "",
    staleTime: 5 * 60_000,
  });
}

// The catalogue as entries, with the state of the backend list behind it for the dialogs' status texts.
export function useCatalog(base: string) {
  const records = useCatalogGames(base);
  const entries = useMemo(() => catalogEntries(records.data), [records.data]);
  return {
    records: records.data ?? [],
    entries,
    loading: base !== "" && records.isLoading,
    failed: records.isError,
    refetch: records.refetch,
  };
}

export function useLocalGames(): LocalGame[] {
  return (useModManagerState().data?.games ?? []) as LocalGame[];
}

export const importRulesKey = (gameId: string) => ["desktop", "import-rules", gameId] as const;

export function useLocalImportRules(gameId: string | null) {
  return useQuery({
    queryKey: importRulesKey(gameId ?? ""),
    queryFn: async () => normaliseImportRules(await getImportRules(gameId ?? "")),
    enabled: gameId !== null && gameId !== "",
    staleTime: 30_000,
    // Every opening of the configure dialog asks again; a held answer is used meanwhile.
    refetchOnMount: "always",
  });
}
