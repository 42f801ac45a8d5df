// What the home screen shows: the mod counts of the library and the content backend's home page and
// start-up announcement.
import { useQuery } from "@tanstack/react-query";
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
