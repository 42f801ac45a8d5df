// The game library as the back end holds it, and the content backend's catalogue of games and set-up tutorial.
import { useQuery } from "@tanstack/react-query";
import { getModManagerState } from "../../../client/commands";
import { fetchCatalogGames, fetchTutorialLinks } from "../../../client/content-backend";
import { contentQueryKey, kContentQueryOptions } from "../../../lib/content-query";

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
