import { describe, expect, it } from "vitest";
import { clampOrb, defaultOrbPosition, dockPosition, layoutOrbs, parseOrbPosition } from "./orb-geometry";

describe("floating button geometry", () => {
  it("keeps every button inside a 600 x 400 window", () => {
    const view = { width: 600, height: 400 };
    for (const point of [{ x: -100, y: -100 }, { x: 5000, y: 5000 }, defaultOrbPosition(22, 58, view), defaultOrbPosition(900, 900, view)]) {
      const clamped = clampOrb(point, view);
      expect(clamped.x).toBeGreaterThanOrEqual(12);
      expect(clamped.x).toBeLessThanOrEqual(530);
      expect(clamped.y).toBeGreaterThanOrEqual(44);
      expect(clamped.y).toBeLessThanOrEqual(326);
    }
  });

  it("docks three buttons in a window 900 high", () => {
    const view = { width: 1440, height: 900 };
    expect([0, 1, 2].map((slot) => dockPosition({ slot, count: 3 }, view))).toEqual([
      { x: 1364, y: 640 },
      { x: 1364, y: 721 },
      { x: 1364, y: 803 },
    ]);
  });

  it("separates two buttons dropped on one spot into a vertical stack 72 apart", () => {
    const view = { width: 1440, height: 900 };
    const moved = layoutOrbs(
      [
        { key: "a", position: { x: 400, y: 400 } },
        { key: "b", position: { x: 400, y: 400 } },
      ],
      [],
      view,
    );
    expect(moved.get("a")).toEqual({ x: 400, y: 364 });
    expect(moved.get("b")).toEqual({ x: 400, y: 436 });
  });

  it("pushes a button off the brand card with 15 px clearance unless it sits at its dock", () => {
    const view = { width: 1440, height: 900 };
    const card = { left: 14, top: 40, right: 218, bottom: 104 };
    const moved = layoutOrbs([{ key: "a", position: { x: 150, y: 60 } }], [card], view);
    expect(moved.get("a")).toEqual({ x: 150, y: 119 });
    const dock = { slot: 0, count: 1 };
    const docked = dockPosition(dock, view);
    const dockCard = { left: docked.x, top: docked.y, right: docked.x + 10, bottom: docked.y + 10 };
    expect(layoutOrbs([{ key: "d", position: docked, dock }], [dockCard], view).size).toBe(0);
  });

  it.each([
    ['{"x":10,"y":60,"v":5}', { x: 10, y: 60 }],
    ['{"x":10,"y":60,"v":4}', null],
    ['{"x":"10","y":60,"v":5}', null],
    ["garbage", null],
  ])("stored position %s", (text, expected) => expect(parseOrbPosition(text)).toEqual(expected));
});
