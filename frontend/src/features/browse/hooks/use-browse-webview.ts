// The browsing view: a second web view that the back end keeps inside the main window, above the page. The page
// places it exactly over the screen's browsing area, hides it whenever anything of the page covers that area,
// navigates it with a loading overlay, and answers the assistant's requests to open an address in it.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import {
  browseWebviewHistory,
  createBrowseWebview,
  destroyBrowseWebview,
  hideBrowseWebview,
  navigateBrowseWebview,
  reloadBrowseWebview,
  showBrowseWebview,
  type ViewBounds,
} from "../../../client/commands";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import { useAssistantOpenRequest } from "./use-assistant-open-request";
import type { BrowseRequest } from "./use-browse-request";
import { useNexusLoginState } from "./use-nexus-login-state";
import { useViewLoading } from "./use-view-loading";
import {
  useBoundsSync,
  usePlacementFollowsLayout,
  useShownWhenUncovered,
  viewBounds,
  type PlacementRefs,
  type ScreenState,
} from "./use-view-placement";

export interface BrowseWebviewInputs {
  inShell: boolean;
  active: boolean;
  native: boolean;
  // Switches to web mode and stores that choice.
  chooseWebMode: () => void;
  siteIsNexus: boolean;
  // The current site's address for the selected game.
  address: string;
  // Whether one of the screen's overlays covers the browsing area.
  overlayOpen: boolean;
  // Whether something of the page outside the screen (the assistant's panel, a dialog of the root) lies over
  // it. The view is then hidden, but still placed and navigated, so that the assistant can open a page in it.
  coveredByPage?: boolean;
  area: RefObject<HTMLElement | null>;
  notify: (message: string) => void;
  request: BrowseRequest | null;
  onRequestAnswered: (nonce: number, opened: boolean) => void;
  onVisibleChange: (visible: boolean) => void;
}

export interface BrowseWebview {
  created: boolean;
  // Why the view could not be built (the served page has no window to hold it); null while none failed.
  createError: string | null;
  shownAddress: string | null;
  loading: boolean;
  loggedIn: boolean | null;
  back: () => void;
  forward: () => void;
  reload: () => void;
  openInView: (url: string) => Promise<void>;
  // Back to the current site's address, forgetting the address the view last reported.
  returnToSite: () => void;
  // For the Nexus file authorisation, which drives the view also while the native list shows.
  isCreated: () => boolean;
  createAt: (bounds: ViewBounds) => Promise<void>;
  startLoading: () => void;
  stopLoading: () => void;
}

const isWebAddress = (address: string) => /^https?:\/\//i.test(address);

export function useBrowseWebview(inputs: BrowseWebviewInputs): BrowseWebview {
  const { inShell, active, native, overlayOpen, address, siteIsNexus, request } = inputs;
  const covered = inputs.coveredByPage ?? false;
  const latest = useRef(inputs);
  latest.current = inputs;

  const [created, setCreated] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [shownAddress, setShownAddress] = useState<string | null>(null);

  const createdRef = useRef(false);
  const creating = useRef(false);
  const resyncAfterCreate = useRef(false);
  const lastBounds = useRef<ViewBounds | null>(null);
  const skipOnce = useRef(false);
  const refs = useMemo<PlacementRefs>(() => ({ latest, created: createdRef, lastBounds, creating, resyncAfterCreate }), []);

  const markCreated = useCallback(() => {
    createdRef.current = true;
    setCreated(true);
  }, []);

  // Whether the view may be seen now: the screen shown in web mode with nothing over its area.
  const mayShow = useCallback(() => {
    const now = latest.current;
    return now.inShell && now.active && !now.native && !now.overlayOpen && !now.coveredByPage && createdRef.current;
  }, []);

  const syncBounds = useBoundsSync(refs, markCreated, setCreateError);
  const { loading, startLoading, stopLoading } = useViewLoading(mayShow);
  const screen: ScreenState = { inShell, active, native, overlayOpen, covered, created };
  usePlacementFollowsLayout(screen, inputs.area, syncBounds);
  useShownWhenUncovered(screen, refs, syncBounds);

  // A new site address: the view goes there behind the loading overlay.
  useEffect(() => {
    setShownAddress(null);
    if (!inShell || !createdRef.current || address === "") return;
    if (skipOnce.current) {
      skipOnce.current = false;
      return;
    }
    startLoading();
    hideBrowseWebview()
      .catch(() => {})
      .then(() => navigateBrowseWebview(address))
      .catch((error: unknown) => console.error("浏览窗口导航失败", error));
  }, [address, inShell, startLoading]);

  useEventSubscription("browse-navigated", (payload) => {
    const reported = typeof payload === "string" ? payload : "";
    if (isWebAddress(reported)) setShownAddress(reported);
    stopLoading();
    if (mayShow()) showBrowseWebview().catch(() => {});
  });

  const loggedIn = useNexusLoginState(inShell, active, siteIsNexus);
  useAssistantOpenRequest(inShell, request, latest);

  // The end of the screen closes the view.
  useEffect(
    () => () => {
      stopLoading();
      if (createdRef.current) destroyBrowseWebview().catch(() => {});
      createdRef.current = false;
      lastBounds.current = null;
    },
    [stopLoading],
  );

  const createAt = useCallback(
    async (bounds: ViewBounds) => {
      await createBrowseWebview(latest.current.address, bounds);
      lastBounds.current = bounds;
      markCreated();
    },
    [markCreated],
  );

  const openInView = useCallback(
    async (url: string) => {
      latest.current.chooseWebMode();
      // Only the address change this very call causes is passed over.
      skipOnce.current = true;
      requestAnimationFrame(() => {
        skipOnce.current = false;
      });
      try {
        if (!createdRef.current) {
          const bounds = viewBounds(latest.current.area.current);
          if (bounds) await createAt(bounds);
        }
        startLoading();
        await showBrowseWebview().catch(() => {});
        await hideBrowseWebview().catch(() => {});
        await navigateBrowseWebview(url);
      } catch (error) {
        latest.current.notify(errorText(error) || "打开页面失败");
      }
    },
    [createAt, startLoading],
  );

  const returnToSite = useCallback(() => {
    setShownAddress(null);
    const target = latest.current.address;
    if (createdRef.current && target !== "") navigateBrowseWebview(target).catch(() => {});
  }, []);
  const isCreated = useCallback(() => createdRef.current, []);
  const history = useViewHistory(latest, createdRef);

  return {
    isCreated,
    createAt,
    startLoading,
    stopLoading,
    created,
    createError,
    shownAddress,
    loading,
    loggedIn,
    ...history,
    openInView,
    returnToSite,
  };
}

// Back and forward through the view's own history, and reload; a plain browser has no view to steer.
function useViewHistory(latest: RefObject<{ inShell: boolean }>, created: RefObject<boolean>) {
  const back = useCallback(() => {
    if (!latest.current.inShell) return;
    browseWebviewHistory("back").catch((error: unknown) => console.error("后退失败", error));
  }, [latest]);
  const forward = useCallback(() => {
    if (!latest.current.inShell) return;
    browseWebviewHistory("forward").catch((error: unknown) => console.error("前进失败", error));
  }, [latest]);
  const reload = useCallback(() => {
    if (!created.current) return;
    reloadBrowseWebview().catch((error: unknown) => console.error("刷新浏览窗口失败", error));
  }, [created]);
  return { back, forward, reload };
}
