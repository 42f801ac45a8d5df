// What the home screen shows: the mod counts of the library and the content backend's home page and
// start-up announcement.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { getModCountSummary } from "../../../client/commands";
import { fetchHomeContent, fetchStartupAnnouncement } from "../../../client/content-backend";
import { isDesktopShell } from "../../../client/core";
import { contentQueryKey, kContentQueryOptions } from "../../../lib/content-query";

export const homeKeys = {
  modCountSummary: ["desktop", "mod-count-summary"] as const,
};

export function useModCountSummary() {
  return useQuery({ queryKey: homeKeys.modCountSummary, queryFn: getModCountSummary, enabled: isDesktopShell() });
}

export function useHomeContent(base: string) {
  return useQuery({
    ...kContentQueryOptions,
    queryKey: contentQueryKey("desktop-home", base),
    queryFn: () => fetchHomeContent(base),
    enabled: base !== "",
  });
}

export function useStartupAnnouncementQuery(base: string) {
  return useQuery({
    ...kContentQueryOptions,
    queryKey: contentQueryKey("startup-announcement", base),
    queryFn: () => fetchStartupAnnouncement(base),
    enabled: base !== "",
    staleTime: 0,
  });
}

// The root holds the home entries for the whole page, so nothing asks for them again on its own: the home screen,
// when it is shown, fetches those that went stale. Disabled entries (no content base, no shell) stay as they are.
export function useRefreshStaleHomeData() {
  const queryClient = useQueryClient();
  useEffect(() => {
    for (const queryKey of [homeKeys.modCountSummary, ["desktop", "remote-backend", "desktop-home"]]) {
      void queryClient.refetchQueries({ queryKey, stale: true });
    }
  }, [queryClient]);
}
