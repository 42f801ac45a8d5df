import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";
import { readText, writeText } from "../../client/local-store";
import {
  clampOrb,
  defaultOrbPosition,
  dockPosition,
  formatOrbPosition,
  kOrbDragThreshold,
  parseOrbPosition,
  type OrbDock,
  type Point,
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

export function startOrbPosition(storageKey: string, right: number, bottom: number, dock?: OrbDock): Point {
  const view = viewport();
  // Each start of the program puts a docked button back into its slot once; the marker lives as long as the tab.
  if (dock && readText(dockedMarker(storageKey), "session") !== "1") {
    writeText(dockedMarker(storageKey), "1", "session");
    const point = dockPosition(dock, view);
    writeText(storageKey, formatOrbPosition(point));
    return point;
  }
  const stored = parseOrbPosition(readText(storageKey));
  if (stored) return clampOrb(stored, view);
  return defaultOrbPosition(right, bottom, view);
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
  dock,
  tone,
  dimmed = false,
  children,
  onOpen,
}: FloatingOrbProps) {
  const [position, setPosition] = useState<Point>(() => startOrbPosition(storageKey, right, bottom, dock));
  const positionRef = useRef(position);
  const press = useRef<Press | null>(null);
  const suppressClick = useRef(false);

  const move = (point: Point) => {
    positionRef.current = point;
    setPosition(point);
    writeText(storageKey, formatOrbPosition(point));
  };

  useEffect(() => registerOrb(storageKey, { position: () => positionRef.current, move, dock }), [storageKey]);

  useEffect(() => {
    const onResize = () => {
      move(clampOrb(positionRef.current, viewport()));
      runOrbLayout();
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [storageKey]);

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
    if (p.dragging) move(clampOrb({ x: p.start.x + dx, y: p.start.y + dy }, viewport()));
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
