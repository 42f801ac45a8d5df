// The browsing view is a native view drawn above the page: where it lies, nothing of the page can be seen or
// clicked. Its rectangle therefore leaves out the floating buttons' squares (with a small gap), so that they stay
// visible and usable over the browse screen.
import type { ViewBounds } from "../../../client/commands";
import type { Rect } from "../../../components/ui/orb-geometry";

export const kViewGapToButtons = 8;

const overlaps = (area: ViewBounds, rect: Rect) =>
  rect.left < area.x + area.width && rect.right > area.x && rect.top < area.y + area.height && rect.bottom > area.y;

// Of the four parts of the area beside a button (left of it, above it, right of it, below it), the largest is
// kept; on equal sizes the earlier in that order. Repeated while a button still lies in what is left.
export function boundsClearOf(area: ViewBounds, obstacles: Rect[], gap = kViewGapToButtons): ViewBounds {
  let bounds = area;
  const widened = obstacles.map((rect) => ({
    left: rect.left - gap,
    top: rect.top - gap,
    right: rect.right + gap,
    bottom: rect.bottom + gap,
  }));
  for (let pass = 0; pass < widened.length; pass += 1) {
    const blocking = widened.find((rect) => overlaps(bounds, rect));
    if (!blocking) break;
    const right = bounds.x + bounds.width;
    const bottom = bounds.y + bounds.height;
    const parts: ViewBounds[] = [
      { x: bounds.x, y: bounds.y, width: Math.max(0, Math.floor(blocking.left) - bounds.x), height: bounds.height },
      { x: bounds.x, y: bounds.y, width: bounds.width, height: Math.max(0, Math.floor(blocking.top) - bounds.y) },
      { x: Math.ceil(blocking.right), y: bounds.y, width: Math.max(0, right - Math.ceil(blocking.right)), height: bounds.height },
      { x: bounds.x, y: Math.ceil(blocking.bottom), width: bounds.width, height: Math.max(0, bottom - Math.ceil(blocking.bottom)) },
    ];
    bounds = parts.reduce((best, part) => (part.width * part.height > best.width * best.height ? part : best));
  }
  return bounds;
}
