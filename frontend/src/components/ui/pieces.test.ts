import { describe, expect, it } from "vitest";
import { cardDownloadRequest, formatByteSize, formatCatalogCount, formatCatalogSize, formatRelativeTime } from "./catalog-format";
import { clampOrb, defaultOrbPosition, dockPosition, layoutOrbs, parseOrbPosition } from "./orb-geometry";
import { conflictAlertLevel } from "./toolbar-button";

describe("catalogue formats", () => {
  it.each([
    [1_048_576, "1.0 MB"],
    [0, "—"],
    [-5, "—"],
    [Number.NaN, "—"],
    [1536, "1.5 KB"],
    [120 * 1_048_576, "120 MB"],
    [512, "512 B"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("size %s is %s", (value, text) => expect(formatCatalogSize(value)).toBe(text));

  it.each([
    [9999, "9999"],
    [12_345, "1.2万"],
    [10_000, "1.0万"],
  ])("count %s is %s", (value, text) => expect(formatCatalogCount(value)).toBe(text));

  const now = Date.parse("2026-06-01T00:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const day = 86_400_000;
  it.each([
    ["future", ago(-day), "刚刚"],
    ["30 s", ago(30_000), "刚刚"],
    ["5 min", ago(5 * 60_000), "5 分钟前"],
    ["3 h", ago(3 * 3_600_000), "3 小时前"],
    ["29 d", ago(29 * day), "29 天前"],
    ["45 d", ago(45 * day), "1 个月前"],
    ["400 d", ago(400 * day), "1 年前"],
    ["unreadable", "not a date", ""],
  ])("relative time %s", (_name, date, text) => expect(formatRelativeTime(date, now)).toBe(text));

  it.each([
    [1_048_576, "1.00 MB"],
    [1024, "1.0 KB"],
    [1023, "1023 B"],
  ])("byte size %s is %s", (value, text) => expect(formatByteSize(value)).toBe(text));

  it("builds the card download request", () => {
    expect(cardDownloadRequest("nexus", "skyrim", { id: 5, name: "M", summary: "", iconUrl: null, pageUrl: "https://p" })).toEqual({
      source: "nexus",
      domain: "skyrim",
      modId: "5",
      fileId: null,
      name: "M",
      description: null,
      imageUrl: null,
      pageUrl: "https://p",
    });
  });
});

describe("conflict alert level", () => {
  it.each([
    [false, 9, "none"],
    [true, 0, "none"],
    [true, 1, "low"],
    [true, 2, "normal"],
    [true, 4, "normal"],
    [true, 5, "high"],
  ] as const)("enabled %s with %s conflicts is %s", (enabled, count, level) =>
    expect(conflictAlertLevel(enabled, count)).toBe(level));
});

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
