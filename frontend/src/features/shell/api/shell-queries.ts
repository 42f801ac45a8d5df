// What the desktop shell says about itself: the program's summary and the shell state with its settings.
import { useQuery } from "@tanstack/react-query";
import { getAppSummary, getDesktopShellState, getTrayVisible } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";

export const shellKeys = {
  appSummary: ["desktop", "app-summary"] as const,
  shellState: ["desktop", "shell-state"] as const,
  trayVisible: ["desktop", "tray-visible"] as const,
};

export function useAppSummary() {
  return useQuery({ queryKey: shellKeys.appSummary, queryFn: getAppSummary });
}

export function useShellState() {
  return useQuery({ queryKey: shellKeys.shellState, queryFn: getDesktopShellState });
}

// A tray host comes and goes while the program runs, so this is read afresh whenever a screen shows it.
export function useTrayVisible() {
  return useQuery({ queryKey: shellKeys.trayVisible, queryFn: getTrayVisible, enabled: isDesktopShell(), staleTime: 0, refetchOnMount: "always" });
}
