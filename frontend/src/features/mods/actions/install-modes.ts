// The per-mod install modes: how a mod is placed in the game folder the next time it is enabled.
import { useQuery } from "@tanstack/react-query";
import { getModInstallModes } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";
import type { InstallMode } from "./mod-row-menu";

export const kInstallModesKey = ["desktop", "mod-install-modes"] as const;

export function useModInstallModes() {
  return useQuery({
    queryKey: kInstallModesKey,
    queryFn: async () => (await getModInstallModes()) as Record<string, unknown>,
    enabled: isDesktopShell(),
    staleTime: 30_000,
    retry: false,
  });
}

// A mod is known in the map by its game and its file name as it reads when enabled.
export function installModeKey(gameId: string, fileName: string): string {
  return `${gameId}|${fileName.trim().replace(/\.disabled$/, "")}`;
}

export function installModeOf(
  modes: Record<string, unknown> | undefined,
  gameId: string,
  fileName: string,
): InstallMode | null {
  const value = modes?.[installModeKey(gameId, fileName)];
  return value === "hard_link" || value === "copy" ? value : null;
}
