// The screen's overlays over the browsing area (the site dialog, the Nexus key dialog, the download queue's panel
// and the Steam login); the browsing view is hidden while any of them is open.
import { useCallback, useEffect, useEffectEvent, useState } from "react";

export interface Overlays {
  customSite: boolean;
  nexusKey: boolean;
  queuePanel: boolean;
  steamLogin: boolean;
}

const kNoOverlays: Overlays = { customSite: false, nexusKey: false, queuePanel: false, steamLogin: false };

export interface BrowseOverlays {
  overlays: Overlays;
  setOverlay: (key: keyof Overlays, open: boolean) => void;
  anyOverlay: boolean;
  closeAll: () => void;
  // Closes what belongs to the current site's page; the site dialog stays.
  closeSiteOverlays: () => void;
}

export function useBrowseOverlays(): BrowseOverlays {
  const [overlays, setOverlays] = useState<Overlays>(kNoOverlays);
  const setOverlay = useCallback((key: keyof Overlays, open: boolean) => setOverlays((now) => ({ ...now, [key]: open })), []);
  const closeAll = useCallback(() => setOverlays(kNoOverlays), []);
  const closeSiteOverlays = useCallback(
    () => setOverlays((now) => ({ ...now, nexusKey: false, queuePanel: false, steamLogin: false })),
    [],
  );
  const anyOverlay = overlays.customSite || overlays.nexusKey || overlays.queuePanel || overlays.steamLogin;
  return { overlays, setOverlay, anyOverlay, closeAll, closeSiteOverlays };
}

// Showing the screen in web mode, or switching to it, closes whatever covered the site; a new address for the site
// closes what belongs to the old one (the site dialog stays, since restoring a site from it selects that site with
// the dialog open); leaving the screen closes the queue's panel.
export function useOverlaysFollowScreen(overlays: BrowseOverlays, active: boolean, native: boolean, address: string) {
  const { closeAll, closeSiteOverlays, setOverlay } = overlays;
  useEffect(() => {
    if (active && !native) closeAll();
  }, [active, native, closeAll]);
  const closeForAddress = useEffectEvent(() => {
    if (active && !native) closeSiteOverlays();
  });
  useEffect(() => closeForAddress(), [address]);
  useEffect(() => {
    if (!active) setOverlay("queuePanel", false);
  }, [active, setOverlay]);
}
