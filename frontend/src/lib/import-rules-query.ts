// A game's stored import rules, as the import dialog and the baseline restore read them: one cache entry per
// game, fresh for 30 seconds and not retried (a missing rules file is an answer, not a fault to retry).
import { useQuery } from "@tanstack/react-query";
import { getImportRules } from "../client/commands";
import type { ImportInstallRules } from "../generated/commands";

export const importRulesKey = (gameId: string) => ["desktop", "import-rules", gameId] as const;

export function useImportRules(gameId: string, enabled = true) {
  return useQuery({
    queryKey: importRulesKey(gameId),
    queryFn: async () => ((await getImportRules(gameId)) ?? null) as ImportInstallRules | null,
    enabled: enabled && gameId !== "",
    staleTime: 30_000,
    retry: false,
  });
}
