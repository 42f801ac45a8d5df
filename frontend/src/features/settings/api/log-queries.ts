// Where the logs are: asked once per page inside the desktop shell; outside it there is no folder to show.
import { useQuery } from "@tanstack/react-query";
import { getLogDirPath } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";

export const kLogDirKey = ["desktop", "log-dir"] as const;

export function useLogDirPath() {
  return useQuery({ queryKey: kLogDirKey, queryFn: getLogDirPath, enabled: isDesktopShell(), staleTime: Infinity });
}
