// Finding the Nexus domain of a game the site's map does not know, through the back end's matching (aliases, the
// store's search, the Nexus games list), keyed by the game, so an answer never shows under another game.
import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { dropNexusDomainLookups, useNexusDomainQuery } from "../api/browse-queries";
import type { NexusMatch } from "../sites";

export interface NexusDomainInputs {
  inShell: boolean;
  active: boolean;
  needed: boolean;
  gameId: string;
  gameName: string;
  slug: string;
  retry: number;
}

export interface NexusDomainState {
  match: NexusMatch | null;
  failed: boolean;
}

export function useNexusDomain({ inShell, active, needed, gameId, gameName, slug, retry }: NexusDomainInputs): NexusDomainState {
  const wanted = needed && inShell && gameId !== "" && gameName !== "";
  // A hidden screen asks nothing, and keeps what it had.
  const query = useNexusDomainQuery(gameId, gameName, slug, retry, wanted && active);
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!active) dropNexusDomainLookups(queryClient, gameId);
  }, [active, gameId, queryClient]);
  if (!wanted) return { match: null, failed: false };
  if (query.isError) return { match: null, failed: true };
  if (query.data === undefined) return { match: null, failed: false };
  return query.data ? { match: query.data, failed: false } : { match: null, failed: true };
}
