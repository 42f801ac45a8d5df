// Where the floating buttons sit: start positions, clamping, the dock column and the pass that keeps them apart
// and off the sidebar's brand card. Pure, so that every rule is tested without a window.

export const kOrbSize = 58;
export const kOrbDragThreshold = 4;
export const kOrbGap = 14;
export const kOrbMinX = 12;
export const kOrbMinY = 44;
export const kOrbMarginRight = 12;
export const kOrbMarginBottom = 16;
export const kDockRight = 18;
export const kDockHeight = 268;
export const kObstacleClearance = 8 + kOrbGap / 2;
export const kLayoutIterations = 6;
export const kOrbLayoutVersion = 5;

export interface Point {
  x: number;
  y: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface OrbDock {
  slot: number;
  count: number;
}

export function clampOrb(point: Point, view: Viewport): Point {
  const maxX = Math.max(kOrbMinX, view.width - kOrbSize - kOrbMarginRight);
  const maxY = Math.max(kOrbMinY, view.height - kOrbSize - kOrbMarginBottom);
  return {
    x: Math.min(Math.max(point.x, kOrbMinX), maxX),
    y: Math.min(Math.max(point.y, kOrbMinY), maxY),
  };
}

export function defaultOrbPosition(right: number, bottom: number, view: Viewport): Point {
  return clampOrb({ x: view.width - kOrbSize - right, y: view.height - kOrbSize - bottom }, view);
}

export function dockPosition(dock: OrbDock, view: Viewport): Point {
  const bottom = view.height - kOrbMarginBottom;
  const top = Math.max(kOrbMinY, bottom - kDockHeight);
  const free = (bottom - top - kOrbSize * dock.count) / (dock.count + 1);
  return clampOrb(
    { x: view.width - kOrbSize - kDockRight, y: Math.round(top + free * (dock.slot + 1) + kOrbSize * dock.slot) },
    view,
  );
}

// A stored position of another layout version, or without numeric coordinates, is ignored.
export function parseOrbPosition(text: string | null): Point | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as { x?: unknown; y?: unknown; v?: unknown } | null;
    if (!value || value.v !== kOrbLayoutVersion) return null;
    if (typeof value.x !== "number" || typeof value.y !== "number") return null;
    if (!Number.isFinite(value.x) || !Number.isFinite(value.y)) return null;
    return { x: value.x, y: value.y };
  } catch {
    return null;
  }
}

export function formatOrbPosition(point: Point): string {
  return JSON.stringify({ x: point.x, y: point.y, v: kOrbLayoutVersion });
}

export interface LayoutOrb {
  key: string;
  position: Point;
  dock?: OrbDock;
}

const near = (a: Point, b: Point) => Math.abs(a.x - b.x) <= 1 && Math.abs(a.y - b.y) <= 1;

function separatePair(a: Point, b: Point, view: Viewport): [Point, Point] | null {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const ox = kOrbSize + kOrbGap - Math.abs(dx);
  const oy = kOrbSize + kOrbGap - Math.abs(dy);
  if (ox <= 0 || oy <= 0) return null;
  const alongX = ox < oy;
  const overlap = alongX ? ox : oy;
  const first = Math.floor(overlap / 2);
  const second = overlap - first;
  const delta = alongX ? dx : dy;
  // The first moves away from the second; with equal coordinates it moves towards smaller values.
  const direction = delta > 0 ? -1 : delta < 0 ? 1 : -1;
  const moveA = direction * first;
  const moveB = -direction * second;
  const nextA = alongX ? { x: a.x + moveA, y: a.y } : { x: a.x, y: a.y + moveA };
  const nextB = alongX ? { x: b.x + moveB, y: b.y } : { x: b.x, y: b.y + moveB };
  return [clampOrb(nextA, view), clampOrb(nextB, view)];
}

function escapeObstacle(point: Point, obstacle: Rect, view: Viewport): Point | null {
  const c = kObstacleClearance;
  const overlaps =
    point.x - c < obstacle.right && point.x + kOrbSize + c > obstacle.left &&
    point.y - c < obstacle.bottom && point.y + kOrbSize + c > obstacle.top;
  if (!overlaps) return null;
  // In order of preference for equal costs: right, below, left, above.
  const places: Point[] = [
    { x: obstacle.right + c, y: point.y },
    { x: point.x, y: obstacle.bottom + c },
    { x: obstacle.left - c - kOrbSize, y: point.y },
    { x: point.x, y: obstacle.top - c - kOrbSize },
  ];
  let best: Point | null = null;
  let bestCost = Infinity;
  for (const place of places) {
    const cost = Math.abs(place.x - point.x) + Math.abs(place.y - point.y);
    if (cost <= 0.5) continue;
    if (cost < bestCost) {
      best = place;
      bestCost = cost;
    }
  }
  return best ? clampOrb(best, view) : null;
}

// Answers the new positions of the buttons that moved.
export function layoutOrbs(orbs: LayoutOrb[], obstacles: Rect[], view: Viewport): Map<string, Point> {
  const positions = orbs.map((orb) => ({ ...orb.position }));
  const moved = new Set<number>();
  const set = (index: number, point: Point) => {
    if (point.x !== positions[index].x || point.y !== positions[index].y) {
      positions[index] = point;
      moved.add(index);
      return true;
    }
    return false;
  };
  for (let iteration = 0; iteration < kLayoutIterations; iteration += 1) {
    let changed = false;
    for (let i = 0; i < orbs.length; i += 1) {
      for (let j = i + 1; j < orbs.length; j += 1) {
        const result = separatePair(positions[i], positions[j], view);
        if (!result) continue;
        if (set(i, result[0])) changed = true;
        if (set(j, result[1])) changed = true;
      }
    }
    orbs.forEach((orb, index) => {
      if (orb.dock && near(positions[index], dockPosition(orb.dock, view))) return;
      for (const obstacle of obstacles) {
        const escaped = escapeObstacle(positions[index], obstacle, view);
        if (escaped && set(index, escaped)) changed = true;
      }
    });
    if (!changed) break;
  }
  const result = new Map<string, Point>();
  for (const index of moved) result.set(orbs[index].key, positions[index]);
  return result;
}
