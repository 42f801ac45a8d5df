import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent, type ReactNode } from "react";
import { readText, writeText } from "../../client/local-store";
import {
  clampOrb,
  defaultOrbPosition,
  dockPosition,
  formatOrbPosition,
  kOrbDragThreshold,
  kOrbMarginBottom,
  kOrbMarginRight,
  kOrbMinX,
  kOrbMinY,
  kOrbSize,
  parseOrbPosition,
  type OrbDock,
  type Point,
  type Viewport,
} from "./orb-geometry";
import { registerOrb, runOrbLayout, scheduleOrbLayout } from "./orb-registry";

export interface FloatingOrbProps {
  storageKey: string;
  title: string;
  ariaLabel: string;
  right?: number;
  bottom?: number;
  dock?: OrbDock;
  // Colour family of the button; the default is the page's blue.
  tone?: "emerald";
  // Drawn faded while the button cannot act (the native browsing view covers the page).
  dimmed?: boolean;
  children: ReactNode;
  onOpen: () => void;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });
const dockedMarker = (key: string) => `korvel.orbDocked.v1.${key}`;

// A window still hidden (behind the splash) reports an empty viewport, where every start place clamps to the
// top-left corner. A place computed there means nothing, so it is neither stored nor kept.
export function isUsableViewport(view: Viewport): boolean {
  return view.width >= kOrbMinX + kOrbSize + kOrbMarginRight && view.height >= kOrbMinY + kOrbSize + kOrbMarginBottom;
}

// The place a start from an empty viewport stored: the top-left corner that every clamp there gives. Such a
// record was never the user's choice, so it is not trusted.
const kEmptyStartPlace = clampOrb({ x: 0, y: 0 }, { width: 0, height: 0 });
const isEmptyStartPlace = (point: Point) => point.x === kEmptyStartPlace.x && point.y === kEmptyStartPlace.y;

// Where a button the user has not moved belongs: its dock slot when it started docked, else its default
// distance from the bottom-right corner. Both follow the viewport's corner, whatever size it had at first.
export type OrbAnchor = "dock" | "default";

export function anchoredOrbPosition(anchor: OrbAnchor, right: number, bottom: number, dock: OrbDock | undefined, view: Viewport): Point {
  return anchor === "dock" && dock ? dockPosition(dock, view) : defaultOrbPosition(right, bottom, view);
}

export interface OrbStart {
  point: Point;
  // Null for a place the user chose, which is only kept inside the window.
  anchor: OrbAnchor | null;
}

export function startOrbPlace(storageKey: string, right: number, bottom: number, dock?: OrbDock): OrbStart {
  const view = viewport();
  // Each start of the program puts a docked button back into its slot once; the marker lives as long as the tab.
  if (dock && readText(dockedMarker(storageKey), "session") !== "1") {
    const point = dockPosition(dock, view);
    if (isUsableViewport(view)) {
      writeText(dockedMarker(storageKey), "1", "session");
      writeText(storageKey, formatOrbPosition(point));
    }
    return { point, anchor: "dock" };
  }
  const stored = parseOrbPosition(readText(storageKey));
  if (stored && !isEmptyStartPlace(stored)) return { point: clampOrb(stored, view), anchor: null };
  return { point: defaultOrbPosition(right, bottom, view), anchor: "default" };
}

export function startOrbPosition(storageKey: string, right: number, bottom: number, dock?: OrbDock): Point {
  return startOrbPlace(storageKey, right, bottom, dock).point;
}

interface Press {
  pointerX: number;
  pointerY: number;
  start: Point;
  dragging: boolean;
}

export function FloatingOrb({
  storageKey,
  title,
  ariaLabel,
  right = 22,
  bottom = 58,
  dock: dockProp,
  tone,
  dimmed = false,
  children,
  onOpen,
}: FloatingOrbProps) {
  // Callers write their slot inline, so the slot is kept by its value: the button registers and listens again
  // only when its slot really changes.
  const dockSlot = dockProp?.slot;
  const dockCount = dockProp?.count;
  const dock = useMemo<OrbDock | undefined>(
    () => (dockSlot === undefined || dockCount === undefined ? undefined : { slot: dockSlot, count: dockCount }),
    [dockSlot, dockCount],
  );
  const [start] = useState(() => startOrbPlace(storageKey, right, bottom, dock));
  const [position, setPosition] = useState<Point>(start.point);
  const positionRef = useRef(position);
  const anchorRef = useRef(start.anchor);
  const press = useRef<Press | null>(null);
  const suppressClick = useRef(false);

  // A place is stored only when the viewport is a real one; a place taken in an empty one is kept in memory
  // until the first resize puts the button where it belongs.
  const move = useCallback(
    (point: Point) => {
      positionRef.current = point;
      setPosition(point);
      if (isUsableViewport(viewport())) writeText(storageKey, formatOrbPosition(point));
    },
    [storageKey],
  );

  useEffect(() => registerOrb(storageKey, { position: () => positionRef.current, move, dock }), [storageKey, move, dock]);

  useEffect(() => {
    const onResize = () => {
      const view = viewport();
      const anchor = anchorRef.current;
      if (anchor) {
        if (anchor === "dock" && isUsableViewport(view)) writeText(dockedMarker(storageKey), "1", "session");
        move(anchoredOrbPosition(anchor, right, bottom, dock, view));
      } else {
        move(clampOrb(positionRef.current, view));
      }
      runOrbLayout();
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [storageKey, right, bottom, dock, move]);

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    press.current = { pointerX: event.clientX, pointerY: event.clientY, start: positionRef.current, dragging: false };
  };

  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const p = press.current;
    if (!p) return;
    const dx = event.clientX - p.pointerX;
    const dy = event.clientY - p.pointerY;
    if (!p.dragging && Math.hypot(dx, dy) > kOrbDragThreshold) p.dragging = true;
    if (p.dragging) {
      anchorRef.current = null;
      move(clampOrb({ x: p.start.x + dx, y: p.start.y + dy }, viewport()));
    }
  };

  const onPointerUp = () => {
    const p = press.current;
    press.current = null;
    if (!p) return;
    suppressClick.current = true;
    if (p.dragging) scheduleOrbLayout();
    else onOpen();
  };

  const onPointerCancel = () => {
    press.current = null;
    scheduleOrbLayout();
  };

  // Keyboard activation arrives as a click with no pointer press before it.
  const onClick = () => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    onOpen();
  };

  return (
    <button
      type="button"
      className={`floating-orb ${tone ? `floating-orb--${tone}` : ""} ${dimmed ? "floating-orb--dimmed" : ""}`}
      title={title}
      aria-label={ariaLabel}
      data-orb={storageKey}
      style={{ left: position.x, top: position.y }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
