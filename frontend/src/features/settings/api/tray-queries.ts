// Whether a tray icon shows: a tray host comes and goes while the program runs, so this is read afresh whenever
// the settings show it.
import { useQuery } from "@tanstack/react-query";
import { getTrayVisible } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";

export function useTrayVisible() {
  return useQuery({
    queryKey: ["desktop", "tray-visible"] as const,
    queryFn: getTrayVisible,
    enabled: isDesktopShell(),
    staleTime: 0,
    refetchOnMount: "always",
  });
}
