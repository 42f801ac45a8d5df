// The start-up announcement shows a moment after the page opens. A dismissal lives in memory only: the next
// start of the page shows an active announcement again.
import { useEffect, useState } from "react";
import { useStartupAnnouncementQuery } from "../api/home-queries";

export const kAnnouncementDelayMs = 600;

export function useStartupAnnouncement(base: string) {
  const query = useStartupAnnouncementQuery(base);
  const [delayPassed, setDelayPassed] = useState(false);
  const [dismissedId, setDismissedId] = useState<string | number | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setDelayPassed(true), kAnnouncementDelayMs);
    return () => clearTimeout(timer);
  }, []);

  const announcement = query.data;
  const active = announcement?.active === true;
  const dismissed = active && announcement.id === dismissedId;
  return {
    announcement: active ? announcement : null,
    showDialog: delayPassed && active && !dismissed,
    dismissed,
    dismiss: () => setDismissedId(active ? announcement.id : null),
    reopen: () => setDismissedId(null),
  };
}
