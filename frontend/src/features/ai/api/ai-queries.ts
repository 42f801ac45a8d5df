// The assistant's settings as the page reads them: one cache entry that the round button, the panel and the
// settings form share, so a save seen by one is seen by all.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { aiGetConfig } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";
import type { AiConfigView } from "../../../generated/commands";

export const aiKeys = {
  config: ["desktop", "ai-config"] as const,
};

// `fresh`: the form asks the back end again each time it opens, and shows the held settings meanwhile.
export function useAiConfigQuery({ fresh = false }: { fresh?: boolean } = {}) {
  return useQuery({
    queryKey: aiKeys.config,
    queryFn: (): Promise<AiConfigView> => aiGetConfig(),
    enabled: fresh || isDesktopShell(),
    refetchOnMount: fresh ? "always" : true,
    retry: false,
  });
}

// The settings as read back after a save.
export function writeAiConfig(queryClient: QueryClient, view: AiConfigView): void {
  queryClient.setQueryData(aiKeys.config, view);
}
