// The browsing view is a native view above the page: it must not cover any other screen, it comes back with the
// main window while its screen is shown, and it is made ready once, a while after start-up, so that the first
// visit opens fast.
import { useEffect, useRef } from "react";
import { hideBrowseWebview, prewarmBrowseWebview, showBrowseWebview } from "../../../client/commands";
import { useEventSubscription } from "../../../lib/use-event-subscription";

export const kPrewarmDelayMs = 15_000;

export interface BrowseViewInputs {
  inShell: boolean;
  shown: boolean;
  // Whether the screen was visited, and so the view may exist.
  created: boolean;
  // Whether the start-up overlay is gone.
  startedUp: boolean;
}

export function useBrowseView({ inShell, shown, created, startedUp }: BrowseViewInputs): void {
  useEffect(() => {
    if (inShell && !shown && created) hideBrowseWebview().catch(() => {});
  }, [shown, created, inShell]);

  const prewarmed = useRef(false);
  useEffect(() => {
    if (!startedUp || !inShell || prewarmed.current) return;
    const timer = setTimeout(() => {
      // Once per page load, even if the overlay comes back for a repeated first fetch.
      prewarmed.current = true;
      prewarmBrowseWebview().catch(() => {});
    }, kPrewarmDelayMs);
    return () => clearTimeout(timer);
  }, [startedUp, inShell]);

  const shownRef = useRef(shown);
  shownRef.current = shown;
  useEventSubscription("desktop://main-window-shown", () => {
    if (shownRef.current) showBrowseWebview().catch(() => {});
  });
}
