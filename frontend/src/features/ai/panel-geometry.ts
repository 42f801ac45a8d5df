// Place and size of the floating panel: kept inside the viewport so that its header stays reachable, loaded from
// and saved to the page's local storage.
import { readText, writeText } from "../../client/local-store";

export interface PanelGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export const kPanelMinWidth = 320;
export const kPanelMinHeight = 240;
export const kPanelMargin = 8;
const kDefaultWidth = 460;
const kDefaultHeight = 580;
const kDefaultInset = 24;
// How much of the frame stays in view when it is pushed out at either side, and of its top at the bottom.
const kKeptLeft = 80;
const kKeptRight = 80;
const kKeptBottom = 40;

export type ResizeEdge = "n" | "s" | "w" | "e" | "nw" | "ne" | "sw" | "se";
export const kResizeEdges: readonly ResizeEdge[] = ["n", "s", "w", "e", "nw", "ne", "sw", "se"];

// The upper bound wins when the bounds cross.
const within = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export function clampGeometry(geometry: PanelGeometry, view: Viewport): PanelGeometry {
  const width = within(geometry.width, kPanelMinWidth, Math.max(kPanelMinWidth, view.width - 2 * kPanelMargin));
  const height = within(geometry.height, kPanelMinHeight, Math.max(kPanelMinHeight, view.height - 2 * kPanelMargin));
  return {
    x: within(geometry.x, kPanelMargin - width + kKeptLeft, view.width - kKeptRight),
    y: within(geometry.y, kPanelMargin, view.height - kKeptBottom),
    width,
    height,
  };
}

export function defaultGeometry(view: Viewport | null): PanelGeometry {
  if (!view) return { x: 40, y: 60, width: kDefaultWidth, height: kDefaultHeight };
  const width = Math.min(kDefaultWidth, view.width - 2 * kPanelMargin);
  const height = Math.min(kDefaultHeight, view.height - 2 * kPanelMargin);
  const x = view.width - width - kDefaultInset;
  const y = Math.max(kPanelMargin, view.height - height - kDefaultInset);
  return clampGeometry({ x, y, width, height }, view);
}

export function parseGeometry(text: string | null): PanelGeometry | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { x, y, width, height } = value as Record<string, unknown>;
    const numbers = [x, y, width, height];
    if (!numbers.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
    return { x: x as number, y: y as number, width: width as number, height: height as number };
  } catch {
    return null;
  }
}

export function loadGeometry(key: string, view: Viewport | null): PanelGeometry {
  const stored = parseGeometry(readText(key));
  if (!stored || !view) return defaultGeometry(view);
  return clampGeometry(stored, view);
}

export function saveGeometry(key: string, geometry: PanelGeometry): void {
  const { x, y, width, height } = geometry;
  writeText(key, JSON.stringify({ x, y, width, height }));
}

export function dragGeometry(start: PanelGeometry, dx: number, dy: number, view: Viewport): PanelGeometry {
  return clampGeometry({ ...start, x: start.x + dx, y: start.y + dy }, view);
}

// A resize from the west or north edge keeps the opposite edge where it was.
export function resizeGeometry(start: PanelGeometry, edge: ResizeEdge, dx: number, dy: number, view: Viewport): PanelGeometry {
  const next = { ...start };
  if (edge.includes("e")) next.width = start.width + dx;
  if (edge.includes("s")) next.height = start.height + dy;
  if (edge.includes("w")) {
    next.width = Math.max(kPanelMinWidth, start.width - dx);
    next.x = start.x + start.width - next.width;
  }
  if (edge.includes("n")) {
    next.height = Math.max(kPanelMinHeight, start.height - dy);
    next.y = start.y + start.height - next.height;
  }
  return clampGeometry(next, view);
}
