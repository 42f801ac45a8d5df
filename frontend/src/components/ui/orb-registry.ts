// Every floating button on the page registers here by its storage key, so that one layout pass can keep them
// apart. Requests within one animation frame make one pass; a window resize runs one at once.
import { layoutOrbs, type OrbDock, type Point, type Rect } from "./orb-geometry";

export interface RegisteredOrb {
  position(): Point;
  move(point: Point): void;
  dock?: OrbDock;
}

const orbs = new Map<string, RegisteredOrb>();
let scheduled: number | null = null;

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
