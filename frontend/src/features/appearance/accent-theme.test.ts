import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  chooseAccentColour,
  chooseAccentPreset,
  derivePalette,
  installAccentTheme,
  kBluePalette,
  readAccentTheme,
  resetAccentThemeForTests,
} from "./accent-theme";

beforeEach(() => {
  resetAccentThemeForTests();
  document.documentElement.removeAttribute("style");
});

describe("stored accent theme", () => {
  it.each([
    [null, null, "blue", "#3aa6f8"],
    ["custom", "#12ab9F", "custom", "#12ab9F"],
    ["custom", "#12ab9", "custom", "#3aa6f8"],
    ["custom", "12ab9f", "custom", "#3aa6f8"],
    ["Custom", "#12ab9f", "blue", "#12ab9f"],
    ["red", null, "blue", "#3aa6f8"],
  ])("preset %j with colour %j reads as %s %s", (preset, hex, expectedPreset, expectedHex) => {
    if (preset !== null) localStorage.setItem("quorin-accent-preset", preset);
    if (hex !== null) localStorage.setItem("quorin-accent-custom", hex);
    const theme = readAccentTheme();
    expect(theme.preset).toBe(expectedPreset);
    expect(theme.customHex).toBe(expectedHex);
    expect(theme.palette).toEqual(expectedPreset === "blue" ? kBluePalette : derivePalette(expectedHex));
  });
});

describe("unavailable storage", () => {
  it("reads as the blue preset and ignores failed writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readAccentTheme()).toMatchObject({ preset: "blue", customHex: "#3aa6f8", palette: kBluePalette });
    expect(() => chooseAccentColour("#112233")).not.toThrow();
    expect(readAccentTheme().preset).toBe("blue");
  });
});

describe("derived palette", () => {
  it("raises the saturation of a grey to 55", () => {
    const palette = derivePalette("#808080");
    expect(palette.cyan[4]).toBe("#c94545");
    expect(palette.bgBase).toBe("#1d0c0c");
    expect(palette.accentRgb).toBe("211,105,105");
    expect(palette.swatch).toBe("#808080");
  });

  it("turns the hue by each grade's offset and writes rgba texts without spaces", () => {
    const palette = derivePalette("#ff0000");
    expect(palette.cyan[4]).toBe("#ff0f0f");
    expect(palette.sky[0]).toBe("#fff0eb");
    expect(palette.glowTop).toBe("rgba(237,94,94,0.17)");
  });
});

describe("applying the theme", () => {
  const style = () => document.documentElement.style;

  it("sets the eighteen variables at once and again after every choice", () => {
    const stop = installAccentTheme();
    const names = Array.from(style()).filter((name) => name.startsWith("--"));
    expect(names).toHaveLength(18);
    expect(style().getPropertyValue("--app-bg-base")).toBe("#07111f");
    expect(style().getPropertyValue("--color-sky-400")).toBe("#38bdf8");
    expect(style().getPropertyValue("--accent-rgb-300")).toBe("103,232,249");

    chooseAccentColour("#808080");
    expect(localStorage.getItem("quorin-accent-custom")).toBe("#808080");
    expect(localStorage.getItem("quorin-accent-preset")).toBe("custom");
    expect(style().getPropertyValue("--color-cyan-400")).toBe("#c94545");
    expect(style().getPropertyValue("--accent-rgb")).toBe("211,105,105");

    chooseAccentPreset("blue");
    expect(style().getPropertyValue("--color-cyan-400")).toBe("#22d3ee");
    // The custom colour is kept for the next time the custom preset is chosen.
    expect(readAccentTheme().customHex).toBe("#808080");
    stop();
  });
});
