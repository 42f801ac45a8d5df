// Where the browsing view lies and when it shows: it is built at its first placement, placed exactly over the
// screen's browsing area (less the floating buttons' squares) whenever the area moves or changes size, and shown
// only while the screen shows in web mode with nothing over the area.
import { useCallback, useEffect, type RefObject } from "react";
import {
  createBrowseWebview,
  hideBrowseWebview,
  navigateBrowseWebview,
  setBrowseTranslate,
  showBrowseWebview,
  updateBrowseWebviewBounds,
  type ViewBounds,
} from "../../../client/commands";
import { readText } from "../../../client/local-store";
import { onOrbsLaidOut, orbRects } from "../../../components/ui/orb-registry";
import { errorText } from "../../../lib/error-text";
import { boundsClearOf } from "./view-bounds";

export const kTranslateKey = "mod-manager:browse-translate";
const kMinimumArea = 50;
const kSecondSyncMs = 200;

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

// What the placement reads of the screen, as of its last render.
export interface PlacementInputs {
  inShell: boolean;
  active: boolean;
  native: boolean;
  overlayOpen: boolean;
  coveredByPage?: boolean;
  address: string;
  area: RefObject<HTMLElement | null>;
  onVisibleChange: (visible: boolean) => void;
}

export interface PlacementRefs {
  latest: RefObject<PlacementInputs>;
  // Whether the view exists, read by callbacks that outlive a render.
  created: RefObject<boolean>;
  // The bounds last handed to the back end; cleared to place the view again.
  lastBounds: RefObject<ViewBounds | null>;
  // A placement asked for while the view is being built, made once it is.
  creating: RefObject<boolean>;
  resyncAfterCreate: RefObject<boolean>;
}

// Places the view where the area is now, building it the first time.
export function useBoundsSync(refs: PlacementRefs, markCreated: () => void, failedToCreate: (text: string) => void) {
  const syncBounds = useCallback(() => {
    const { latest, created, lastBounds, creating, resyncAfterCreate } = refs;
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
    if (created.current) {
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
        failedToCreate(errorText(error));
        logFailure(error);
      });
  }, [refs, markCreated, failedToCreate]);
  return syncBounds;
}

export interface ScreenState {
  inShell: boolean;
  active: boolean;
  native: boolean;
  overlayOpen: boolean;
  covered: boolean;
  created: boolean;
}

// A first placement once the screen shows in web mode without a view (and nothing covers the area), and again
// once the layout has settled; then every change of the area's size, every window resize, and every floating
// button that came, went or was put elsewhere.
export function usePlacementFollowsLayout(screen: ScreenState, area: RefObject<HTMLElement | null>, syncBounds: () => void) {
  const { inShell, active, native, overlayOpen, created } = screen;
  useEffect(() => {
    if (!inShell || !active || native || overlayOpen || created) return;
    const frame = requestAnimationFrame(() => syncBounds());
    const timer = setTimeout(() => syncBounds(), kSecondSyncMs);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [inShell, active, native, overlayOpen, created, syncBounds]);

  useEffect(() => {
    if (!inShell) return;
    const element = area.current;
    const observer = typeof ResizeObserver === "undefined" || !element ? null : new ResizeObserver(() => syncBounds());
    if (observer && element) observer.observe(element);
    const onResize = () => syncBounds();
    window.addEventListener("resize", onResize);
    const stopListening = onOrbsLaidOut(() => syncBounds());
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", onResize);
      stopListening();
    };
  }, [inShell, native, area, syncBounds]);
}

// Shown while the screen shows in web mode with nothing over the area; hidden otherwise. The screen hears of each.
export function useShownWhenUncovered(screen: ScreenState, refs: PlacementRefs, syncBounds: () => void) {
  const { inShell, active, native, overlayOpen, covered, created } = screen;
  useEffect(() => {
    if (!inShell) return;
    const { latest, lastBounds } = refs;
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
    if (refs.created.current) hideBrowseWebview().catch(() => {});
    report(false);
  }, [inShell, active, native, overlayOpen, covered, created, refs, syncBounds]);
}
