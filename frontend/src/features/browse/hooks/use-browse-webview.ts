// The browsing view: a second web view that the back end keeps inside the main window, above the page. The page
// places it exactly over the screen's browsing area, hides it whenever anything of the page covers that area,
// navigates it with a loading overlay, and answers the assistant's requests to open an address in it.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import {
  browseWebviewHistory,
  checkBrowseAuth,
  createBrowseWebview,
  destroyBrowseWebview,
  hideBrowseWebview,
  navigateBrowseWebview,
  reloadBrowseWebview,
  setBrowseTranslate,
  showBrowseWebview,
  updateBrowseWebviewBounds,
  type ViewBounds,
} from "../../../client/commands";
import { readText } from "../../../client/local-store";
import { onOrbsLaidOut, orbRects } from "../../../components/ui/orb-registry";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import type { BrowseRequest } from "./use-browse-request";
import { boundsClearOf } from "./view-bounds";

export const kLoadingFallbackMs = 8000;
export const kTranslateKey = "mod-manager:browse-translate";
export const kRequestAttempts = 20;
export const kRequestIntervalMs = 250;
export const kAuthCheckDelaysMs = [300, 2500] as const;
const kMinimumArea = 50;
const kSecondSyncMs = 200;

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

// The area's rectangle in whole pixels of the window, or none when it is under 50 pixels either way.
export function measureArea(element: HTMLElement | null): ViewBounds | null {
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  const bounds = {
    x: Math.round(rect.left),
    y: Math.round(rect.top),
    width: Math.round(rect.width),
    height: Math.round(rect.height),
  };
  return bounds.width < kMinimumArea || bounds.height < kMinimumArea ? null : bounds;
}

export function boundsMoved(last: ViewBounds | null, next: ViewBounds): boolean {
  if (!last) return true;
  return (["x", "y", "width", "height"] as const).some((key) => Math.abs(last[key] - next[key]) >= 1);
}

// The view's bounds: the area without the floating buttons' squares, or none when too little is left.
export function viewBounds(element: HTMLElement | null): ViewBounds | null {
  const area = measureArea(element);
  if (!area) return null;
  const bounds = boundsClearOf(area, orbRects());
  return bounds.width < kMinimumArea || bounds.height < kMinimumArea ? null : bounds;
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
  const [loading, setLoading] = useState(false);
  const [authState, setAuthState] = useState<boolean | null>(null);

  const createdRef = useRef(false);
  const creating = useRef(false);
  const resyncAfterCreate = useRef(false);
  const lastBounds = useRef<ViewBounds | null>(null);
  const fallbackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const skipOnce = useRef(false);

  const markCreated = useCallback(() => {
    createdRef.current = true;
    setCreated(true);
  }, []);

  // Whether the view may be seen now: the screen shown in web mode with nothing over its area.
  const mayShow = useCallback(() => {
    const now = latest.current;
    return now.inShell && now.active && !now.native && !now.overlayOpen && !now.coveredByPage && createdRef.current;
  }, []);

  const syncBounds = useCallback(() => {
    const now = latest.current;
    if (!now.inShell || !now.active || now.native || now.overlayOpen) return;
    if (creating.current) {
      resyncAfterCreate.current = true;
      return;
    }
    const bounds = viewBounds(now.area.current);
    if (!bounds || !boundsMoved(lastBounds.current, bounds)) return;
    lastBounds.current = bounds;
    const logFailure = (error: unknown) => console.error("同步浏览窗口位置失败", error);
    if (createdRef.current) {
      updateBrowseWebviewBounds(bounds).catch(logFailure);
      return;
    }
    creating.current = true;
    const createdWith = now.address;
    createBrowseWebview(createdWith, bounds)
      .then(() => {
        creating.current = false;
        markCreated();
        if (readText(kTranslateKey) !== "0") setBrowseTranslate(true).catch(() => {});
        // The site changed while the view was being built: it goes where the screen is now.
        const current = latest.current.address;
        if (current !== createdWith && current !== "") navigateBrowseWebview(current).catch(() => {});
        if (resyncAfterCreate.current) {
          resyncAfterCreate.current = false;
          syncBounds();
        }
      })
      .catch((error: unknown) => {
        creating.current = false;
        resyncAfterCreate.current = false;
        setCreateError(errorText(error));
        logFailure(error);
      });
  }, [markCreated]);

  const stopFallback = () => {
    if (fallbackTimer.current !== null) clearTimeout(fallbackTimer.current);
    fallbackTimer.current = null;
  };

  const startLoading = useCallback(() => {
    setLoading(true);
    stopFallback();
    fallbackTimer.current = setTimeout(() => {
      fallbackTimer.current = null;
      setLoading(false);
      if (mayShow()) showBrowseWebview().catch(() => {});
    }, kLoadingFallbackMs);
  }, [mayShow]);

  // A first placement once the screen shows in web mode without a view (and nothing covers the area), and again
  // once the layout has settled.
  useEffect(() => {
    if (!inShell || !active || native || overlayOpen || created) return;
    const frame = requestAnimationFrame(() => syncBounds());
    const timer = setTimeout(() => syncBounds(), kSecondSyncMs);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [inShell, active, native, overlayOpen, created, syncBounds]);

  // Every change of the area's size, and every window resize.
  useEffect(() => {
    if (!inShell) return;
    const element = inputs.area.current;
    const observer = typeof ResizeObserver === "undefined" || !element ? null : new ResizeObserver(() => syncBounds());
    if (observer && element) observer.observe(element);
    const onResize = () => syncBounds();
    window.addEventListener("resize", onResize);
    // A floating button that came, went or was put elsewhere: the view makes room for it.
    const stopListening = onOrbsLaidOut(() => syncBounds());
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", onResize);
      stopListening();
    };
  }, [inShell, native, inputs.area, syncBounds]);

  // Shown while the screen shows in web mode with nothing over the area; hidden otherwise.
  useEffect(() => {
    if (!inShell) return;
    const report = latest.current.onVisibleChange;
    if (active && !native && !overlayOpen && !covered && created) {
      let current = true;
      showBrowseWebview()
        .catch(() => {})
        .then(() => {
          if (!current) return;
          if (!latest.current.active || latest.current.coveredByPage) {
            hideBrowseWebview().catch(() => {});
            report(false);
            return;
          }
          report(true);
          lastBounds.current = null;
          syncBounds();
        });
      return () => {
        current = false;
      };
    }
    if (createdRef.current) hideBrowseWebview().catch(() => {});
    report(false);
  }, [inShell, active, native, overlayOpen, covered, created, syncBounds]);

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
    stopFallback();
    setLoading(false);
    if (mayShow()) showBrowseWebview().catch(() => {});
  });

  // The Nexus login state, asked for a moment after the site became current and once more a while later.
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

  // The assistant's request: tried every 250 ms, since the view may still be on its way.
  // A request is known by its nonce; its address comes with it.
  const requestNonce = request?.nonce;
  const requestUrl = request?.url;
  useEffect(() => {
    if (!inShell || requestNonce === undefined || requestUrl === undefined) return;
    if (latest.current.native) latest.current.chooseWebMode();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const attempt = (left: number) => {
      timer = setTimeout(() => {
        navigateBrowseWebview(requestUrl).then(
          () => {
            if (!stopped) latest.current.onRequestAnswered(requestNonce, true);
          },
          () => {
            if (stopped) return;
            if (left > 1) attempt(left - 1);
            else latest.current.onRequestAnswered(requestNonce, false);
          },
        );
      }, kRequestIntervalMs);
    };
    attempt(kRequestAttempts);
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [inShell, requestNonce, requestUrl]);

  // The end of the screen closes the view.
  useEffect(
    () => () => {
      stopFallback();
      if (createdRef.current) destroyBrowseWebview().catch(() => {});
      createdRef.current = false;
      lastBounds.current = null;
    },
    [],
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
          if (bounds) {
            await createBrowseWebview(latest.current.address, bounds);
            lastBounds.current = bounds;
            markCreated();
          }
        }
        startLoading();
        await showBrowseWebview().catch(() => {});
        await hideBrowseWebview().catch(() => {});
        await navigateBrowseWebview(url);
      } catch (error) {
        latest.current.notify(errorText(error) || "打开页面失败");
      }
    },
    [markCreated, startLoading],
  );

  const back = useCallback(() => {
    if (!latest.current.inShell) return;
    browseWebviewHistory("back").catch((error: unknown) => console.error("后退失败", error));
  }, []);
  const forward = useCallback(() => {
    if (!latest.current.inShell) return;
    browseWebviewHistory("forward").catch((error: unknown) => console.error("前进失败", error));
  }, []);
  const reload = useCallback(() => {
    if (!createdRef.current) return;
    reloadBrowseWebview().catch((error: unknown) => console.error("刷新浏览窗口失败", error));
  }, []);
  const returnToSite = useCallback(() => {
    setShownAddress(null);
    const target = latest.current.address;
    if (createdRef.current && target !== "") navigateBrowseWebview(target).catch(() => {});
  }, []);

  const isCreated = useCallback(() => createdRef.current, []);
  const createAt = useCallback(
    async (bounds: ViewBounds) => {
      await createBrowseWebview(latest.current.address, bounds);
      lastBounds.current = bounds;
      markCreated();
    },
    [markCreated],
  );
  const stopLoading = useCallback(() => {
    stopFallback();
    setLoading(false);
  }, []);

  return {
    isCreated,
    createAt,
    startLoading,
    stopLoading,
    created,
    createError,
    shownAddress,
    loading,
    loggedIn: siteIsNexus ? authState : null,
    back,
    forward,
    reload,
    openInView,
    returnToSite,
  };
}
