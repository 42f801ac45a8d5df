// The Nexus login state of the browsing view, asked for a moment after the site became current and once more a
// while later; the back end answers by event. Null while unknown or off the Nexus site.
import { useEffect, useState } from "react";
import { checkBrowseAuth } from "../../../client/commands";
import { useEventSubscription } from "../../../lib/use-event-subscription";

export const kAuthCheckDelaysMs = [300, 2500] as const;

export function useNexusLoginState(inShell: boolean, active: boolean, siteIsNexus: boolean): boolean | null {
  const [authState, setAuthState] = useState<boolean | null>(null);

  useEffect(() => {
    if (!inShell || !active || !siteIsNexus) {
      if (!siteIsNexus) setAuthState(null);
      return;
    }
    const timers = kAuthCheckDelaysMs.map((delay) => setTimeout(() => checkBrowseAuth().catch(() => {}), delay));
    return () => timers.forEach(clearTimeout);
  }, [inShell, active, siteIsNexus]);

  useEventSubscription("browse-auth-state", (payload) => {
    const loggedIn = payload && typeof payload === "object" ? (payload as { loggedIn?: unknown }).loggedIn : undefined;
    setAuthState(typeof loggedIn === "boolean" ? loggedIn : null);
  });

  return siteIsNexus ? authState : null;
}
