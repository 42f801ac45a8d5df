// A game's saved mod profiles, as the back end lists them.
import { useQuery } from "@tanstack/react-query";
import { listModProfiles } from "../../../client/commands";

export interface ModProfileSummary {
  id: string;
  name: string;
  modCount: number;
  enabledCount: number;
}

export const profileKeys = {
  list: (gameId: string) => ["desktop", "mod-profiles", gameId] as const,
};

const kProfilesFreshMs = 60_000;

// Only entries with an id and a name are kept; counts that are missing read as 0.
export function readProfiles(value: unknown): ModProfileSummary[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item: Partial<Record<keyof ModProfileSummary, unknown>> | null) => {
    if (!item || typeof item.id !== "string" || typeof item.name !== "string") return [];
    const count = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? n : 0);
    return [{ id: item.id, name: item.name, modCount: count(item.modCount), enabledCount: count(item.enabledCount) }];
  });
}

// Loaded whenever a game is selected, on every screen; outside the desktop shell the list is empty.
export function useModProfiles(gameId: string) {
  return useQuery<ModProfileSummary[]>({
    queryKey: profileKeys.list(gameId),
    queryFn: async () => readProfiles(await listModProfiles(gameId)),
    enabled: gameId !== "",
    staleTime: kProfilesFreshMs,
  });
}
