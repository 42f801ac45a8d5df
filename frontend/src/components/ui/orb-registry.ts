// Every floating button on the page registers here by its storage key, so that one layout pass can keep them
// apart. Requests within one animation frame make one pass; a window resize runs one at once.
import { kOrbSize, layoutOrbs, type OrbDock, type Point, type Rect } from "./orb-geometry";

export interface RegisteredOrb {
  position(): Point;
  move(point: Point): void;
  dock?: OrbDock;
}

const orbs = new Map<string, RegisteredOrb>();
let scheduled: number | null = null;
const laidOutListeners = new Set<() => void>();

// The squares the floating buttons take now, in pixels of the window.
export function orbRects(): Rect[] {
  return [...orbs.values()].map((orb) => {
    const { x, y } = orb.position();
    return { left: x, top: y, right: x + kOrbSize, bottom: y + kOrbSize };
  });
}

// Called after every layout pass: the buttons have come, gone or settled after a drag or a resize.
export function onOrbsLaidOut(listener: () => void): () => void {
  laidOutListeners.add(listener);
  return () => {
    laidOutListeners.delete(listener);
  };
}

export const kBrandCardSelector = "[data-brand-card]";

function obstacles(): Rect[] {
  const card = document.querySelector(kBrandCardSelector);
  if (!card) return [];
  const rect = card.getBoundingClientRect();
  if (rect.width <= 0 || rect.height <= 0) return [];
  return [{ left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom }];
}

export function runOrbLayout(): void {
  const entries = [...orbs.entries()];
  const moved = layoutOrbs(
    entries.map(([key, orb]) => ({ key, position: orb.position(), dock: orb.dock })),
    obstacles(),
    { width: window.innerWidth, height: window.innerHeight },
  );
  for (const [key, point] of moved) orbs.get(key)?.move(point);
  for (const listener of [...laidOutListeners]) listener();
}

export function scheduleOrbLayout(): void {
  if (scheduled !== null) return;
  scheduled = requestAnimationFrame(() => {
    scheduled = null;
    runOrbLayout();
  });
}

export function registerOrb(key: string, orb: RegisteredOrb): () => void {
  orbs.set(key, orb);
  scheduleOrbLayout();
  return () => {
    if (orbs.get(key) === orb) orbs.delete(key);
    scheduleOrbLayout();
  };
}
