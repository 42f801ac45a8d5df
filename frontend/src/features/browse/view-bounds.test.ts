import { describe, expect, it } from "vitest";
import { boundsClearOf } from "./hooks/view-bounds";

const area = { x: 260, y: 180, width: 1156, height: 640 };
const orb = (x: number, y: number) => ({ left: x, top: y, right: x + 58, bottom: y + 58 });

describe("the browsing view's bounds beside the floating buttons", () => {
  it.each([
    ["no button", [], area],
    ["a button outside the area", [orb(100, 100)], area],
    // The docked column at the right: a narrow strip on the right is given up, not the bottom.
    ["the docked column", [orb(1364, 620), orb(1364, 701)], { x: 260, y: 180, width: 1364 - 8 - 260, height: 640 }],
    ["a button at the bottom edge", [orb(700, 790)], { x: 260, y: 180, width: 1156, height: 790 - 8 - 180 }],
    ["a button at the left edge", [orb(230, 400)], { x: 296, y: 180, width: 1416 - 296, height: 640 }],
    ["a button at the top edge", [orb(800, 150)], { x: 260, y: 216, width: 1156, height: 820 - 216 }],
    // Two sides: the first cut leaves the other button inside, the second takes it out too.
    ["buttons at the right and the bottom", [orb(1364, 300), orb(600, 790)], { x: 260, y: 180, width: 1364 - 8 - 260, height: 790 - 8 - 180 }],
  ])("%s", (_name, obstacles, expected) => {
    const bounds = boundsClearOf(area, obstacles);
    expect(bounds).toEqual(expected);
    for (const rect of obstacles) {
      const clear =
        rect.left - 8 >= bounds.x + bounds.width ||
        rect.right + 8 <= bounds.x ||
        rect.top - 8 >= bounds.y + bounds.height ||
        rect.bottom + 8 <= bounds.y;
      expect(clear).toBe(true);
    }
  });
});
