// What the desktop shell says about itself: the program's summary and the shell state with its settings.
import { useQuery } from "@tanstack/react-query";
import { getAppSummary, getDesktopShellState } from "../../../client/commands";

export const shellKeys = {
  appSummary: ["desktop", "app-summary"] as const,
  shellState: ["desktop", "shell-state"] as const,
};

export function useAppSummary() {
  return useQuery({ queryKey: shellKeys.appSummary, queryFn: getAppSummary });
}

export function useShellState() {
  return useQuery({ queryKey: shellKeys.shellState, queryFn: getDesktopShellState });
}
