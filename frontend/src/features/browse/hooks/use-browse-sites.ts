// The screen's sites: the built-in ones less those the user hid, the user's own, which one is selected and
// whether it shows as the native list. Every change of the set or of the mode is stored at once.
import { useCallback, useEffect, useState } from "react";
import {
  currentSite,
  kNexusSiteId,
  offersNativeMode,
  readCustomSites,
  readHiddenSiteIds,
  readNativeMode,
  visibleSites,
  writeCustomSites,
  writeHiddenSiteIds,
  writeNativeMode,
  type BrowseSite,
} from "../sites";

export interface BrowseSites {
  visible: BrowseSite[];
  // The selected site, or the first one shown when that is gone; none when no site is left.
  site: BrowseSite | null;
  hiddenBuiltins: BrowseSite[];
  nativeChosen: boolean;
  chooseWebMode: () => void;
  chooseNativeMode: () => void;
  selectSite: (next: BrowseSite) => void;
  // A built-in site is hidden, one of the user's own deleted; the first one left is selected in its place.
  removeSite: (target: BrowseSite) => void;
  restoreSite: (id: string) => void;
  addSite: (added: BrowseSite) => void;
}

// `reloadFrame` starts the plain browser's frame again, which a site chosen there needs.
export function useBrowseSites(builtins: BrowseSite[], inShell: boolean, reloadFrame: () => void): BrowseSites {
  const [customSites, setCustomSites] = useState<BrowseSite[]>(readCustomSites);
  const [hiddenIds, setHiddenIds] = useState<string[]>(readHiddenSiteIds);
  const [selectedId, setSelectedId] = useState(kNexusSiteId);
  const [nativeChosen, setNativeChosen] = useState(readNativeMode);

  const visible = visibleSites(builtins, customSites, hiddenIds);
  const site = currentSite(visible, selectedId);
  const siteId = site?.id;
  useEffect(() => {
    if (siteId && siteId !== selectedId) setSelectedId(siteId);
  }, [siteId, selectedId]);

  const chooseWebMode = useCallback(() => {
    setNativeChosen(false);
    writeNativeMode(false);
  }, []);
  const chooseNativeMode = useCallback(() => {
    setNativeChosen(true);
    writeNativeMode(true);
  }, []);

  const selectSite = (next: BrowseSite) => {
    setSelectedId(next.id);
    if (!offersNativeMode(inShell, next)) setNativeChosen(false);
    if (!inShell) reloadFrame();
  };

  const removeSite = (target: BrowseSite) => {
    const rest = visible.filter((other) => other.id !== target.id);
    if (target.builtin) {
      const hidden = [...hiddenIds.filter((id) => id !== target.id), target.id];
      setHiddenIds(hidden);
      writeHiddenSiteIds(hidden);
    } else {
      const kept = customSites.filter((other) => other.id !== target.id);
      setCustomSites(kept);
      writeCustomSites(kept);
    }
    if (site?.id === target.id && rest.length > 0) selectSite(rest[0]);
  };

  const restoreSite = (id: string) => {
    const hidden = hiddenIds.filter((other) => other !== id);
    setHiddenIds(hidden);
    writeHiddenSiteIds(hidden);
    setSelectedId(id);
  };

  const addSite = (added: BrowseSite) => {
    const sites = [...customSites, added];
    setCustomSites(sites);
    writeCustomSites(sites);
    selectSite(added);
  };

  return {
    visible,
    site,
    hiddenBuiltins: builtins.filter((builtin) => hiddenIds.includes(builtin.id)),
    nativeChosen,
    chooseWebMode,
    chooseNativeMode,
    selectSite,
    removeSite,
    restoreSite,
    addSite,
  };
}
