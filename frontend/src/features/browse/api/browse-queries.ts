// The browse screen's reads from the back end, each keyed by every input it answers for: an answer that arrives
// after the user moved to another game, sort, search or mod lands in its own entry and never shows under the
// inputs now on screen.
import { keepPreviousData, useQuery, useQueryClient, type Query, type QueryClient } from "@tanstack/react-query";
import { fetchCatalogFiles, fetchCatalogPage, resolveNexusDomain, workshopLoginStatus } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";
import type { CatalogFile, CatalogMod } from "../../../generated/commands";
import type { NexusMatch } from "../sites";
import { kCatalogPageSize } from "../catalog/catalog-model";

export interface CatalogPageInputs {
  source: "nexus" | "thunderstore";
  domain: string;
  sort: string;
  keyword: string;
  // A new round of the list (the screen's refresh, 刷新, 重试) starts over from page 1 and asks afresh.
  round: string;
  // Whether the round's first page skips the back end's cache.
  forced: boolean;
  page: number;
}

export interface CatalogPage {
  page: number;
  cards: CatalogMod[];
  total: number;
  engine: string;
}

export const browseKeys = {
  catalogPages: ["browse", "catalog-page"] as const,
  catalogPage: ({ source, domain, sort, keyword, round, forced, page }: CatalogPageInputs) =>
    ["browse", "catalog-page", source, domain, sort, keyword, round, forced, page] as const,
  catalogFiles: (source: string, domain: string, modId: string, attempt: number) =>
    ["browse", "catalog-files", source, domain, modId, attempt] as const,
  workshopAccount: ["browse", "workshop-account"] as const,
  nexusDomainsOf: (gameId: string) => ["browse", "nexus-domain", gameId] as const,
  nexusDomain: (gameId: string, gameName: string, slug: string, retry: number) =>
    ["browse", "nexus-domain", gameId, gameName, slug, retry] as const,
};

// The page's key without its page number: while another page of the same list loads, the one shown stays.
const listOf = (key: readonly unknown[]) => JSON.stringify(key.slice(0, -1));

export function useCatalogPage(inputs: CatalogPageInputs) {
  const queryKey = browseKeys.catalogPage(inputs);
  return useQuery({
    queryKey,
    queryFn: async (): Promise<CatalogPage> => {
      const answer = await fetchCatalogPage({
        source: inputs.source,
        gameDomain: inputs.domain,
        sort: inputs.sort,
        keyword: inputs.keyword,
        offset: Math.max(0, (inputs.page - 1) * kCatalogPageSize),
        count: kCatalogPageSize,
        forceRefresh: inputs.forced && inputs.page === 1,
      });
      return { page: inputs.page, cards: Array.isArray(answer.mods) ? answer.mods : [], total: Number(answer.total) || 0, engine: answer.engine };
    },
    // Every visit of a page asks again, as the history's steps do; the answer held meanwhile is the same list's.
    staleTime: 0,
    retry: false,
    placeholderData: (previous: CatalogPage | undefined, previousQuery: Query<CatalogPage, Error, CatalogPage, readonly unknown[]> | undefined) =>
      previousQuery && listOf(previousQuery.queryKey) === listOf(queryKey) ? keepPreviousData(previous) : undefined,
  });
}

export function useCatalogFiles(source: string, domain: string, modId: string, attempt: number) {
  return useQuery({
    queryKey: browseKeys.catalogFiles(source, domain, modId, attempt),
    queryFn: async (): Promise<CatalogFile[]> => {
      const files = await fetchCatalogFiles(source, domain, modId);
      return Array.isArray(files) ? files : [];
    },
    staleTime: 0,
    retry: false,
  });
}

// The back end's match of a game to its Nexus domain. A match found is kept for the life of the page, and a retry
// asks again only while none was found for the game; a game found to have none is asked again when it comes back.
// An answer that comes after the user left the game or the screen is dropped unread: the request is given up
// (reading the signal lets the cache give it up once nothing watches it) and the game is asked anew next time.
export function useNexusDomainQuery(gameId: string, gameName: string, slug: string, retry: number, enabled: boolean) {
  const queryClient = useQueryClient();
  return useQuery({
    queryKey: browseKeys.nexusDomain(gameId, gameName, slug, retry),
    queryFn: async ({ signal }): Promise<NexusMatch | null> => {
      const found = queryClient
        .getQueriesData<NexusMatch | null>({ queryKey: browseKeys.nexusDomainsOf(gameId) })
        .map(([, match]) => match)
        .find((match) => match);
      if (found) return found;
      const answer = await resolveNexusDomain(gameName, slug === "" ? null : slug);
      if (signal.aborted) return null;
      if (answer && typeof answer.domain === "string" && answer.domain !== "")
        return { gameId, domain: answer.domain, name: String(answer.name ?? answer.domain) };
      return null;
    },
    enabled,
    staleTime: (query) => (query.state.data ? Infinity : 0),
    retry: false,
  });
}

// Gives up the game's lookups under way, as when the screen is left.
export function dropNexusDomainLookups(queryClient: QueryClient, gameId: string) {
  void queryClient.cancelQueries({ queryKey: browseKeys.nexusDomainsOf(gameId) });
}

// The Steam account the back end downloads workshop items with; null for anonymous downloads, and when the
// status cannot be read.
export function useWorkshopAccount(): string | null {
  const query = useQuery({
    queryKey: browseKeys.workshopAccount,
    queryFn: async (): Promise<string | null> => {
      const name = await workshopLoginStatus();
      return typeof name === "string" ? name : null;
    },
    enabled: isDesktopShell(),
    staleTime: Infinity,
    retry: false,
  });
  return query.isError ? null : (query.data ?? null);
}

// A login that finished is the account from now on, also over a status answer still on its way.
export function setWorkshopAccount(queryClient: QueryClient, account: string | null): void {
  void queryClient.cancelQueries({ queryKey: browseKeys.workshopAccount });
  queryClient.setQueryData(browseKeys.workshopAccount, account);
}
