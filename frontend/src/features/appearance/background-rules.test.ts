import { describe, expect, it } from "vitest";
import { isDirectMediaAddress, mediaKind } from "./media-kind";
import { shellAppearance } from "./shell-appearance";
import { effectiveTone, measureTone, relativeLuminance } from "./tone";

describe("media kind by file name", () => {
  it.each([
    ["C:/pictures/Clip.MP4?x=1", "mp4", true, "video/mp4"],
    ["/home/u/loop.webm", "webm", true, "video/webm"],
    ["/home/u/loop.m4v#t=3", "m4v", true, "video/x-m4v"],
    ["/store/background-media/background-0123456789abcdef.ogg", "ogg", true, "video/ogg"],
    ["/home/u/Wall.JPEG", "jpeg", false, "image/jpeg"],
    ["https://cdn.example/wall.gif?size=big", "gif", false, "image/gif"],
    ["/home/u/wall.bmp", "bmp", false, "image/bmp"],
    ["/home/u/archive.tar.gz", "gz", false, "application/octet-stream"],
    ["/home/u/no-extension", "", false, "application/octet-stream"],
    // A long Windows path keeps its "?": the name does not end in letters and digits after a dot.
    ["\\\\?\\C:\\media\\clip.mp4?x", "", false, "application/octet-stream"],
    ["\\\\?\\C:\\media\\clip.webm", "webm", true, "video/webm"],
  ])("%s is %j (video %s, %s)", (path, extension, isVideo, mimeType) => {
    expect(mediaKind(path)).toEqual({ extension, isVideo, mimeType });
  });

  it.each([
    ["https://cdn.example/a.png", true],
    ["HTTP://cdn.example/a.png", true],
    ["data:image/png;base64,AAAA", true],
    ["DATA:Video/mp4;base64,AAAA", true],
    ["data:text/html,<b>x</b>", false],
    ["file:///home/u/a.png", false],
    ["/home/u/https.png", false],
  ])("%s is shown by address: %s", (path, direct) => {
    expect(isDirectMediaAddress(path)).toBe(direct);
  });
});

// A 40 x 40 sample of RGBA bytes made of runs of one colour each.
function sample(runs: [count: number, grey: number, alpha?: number][]): Uint8ClampedArray {
  const pixels = new Uint8ClampedArray(40 * 40 * 4);
  let at = 0;
  for (const [count, grey, alpha = 255] of runs) {
    for (let i = 0; i < count; i += 1, at += 4) pixels.set([grey, grey, grey, alpha], at);
  }
  expect(at).toBe(pixels.length);
  return pixels;
}

describe("tone analysis", () => {
  it("linearises each channel before weighting", () => {
    expect(relativeLuminance(255, 255, 255)).toBeCloseTo(1, 10);
    expect(relativeLuminance(0, 0, 0)).toBe(0);
    // 10/255 lies below the linear knee.
    expect(relativeLuminance(10, 0, 0)).toBeCloseTo((0.2126 * 10) / 255 / 12.92, 10);
    expect(relativeLuminance(0, 128, 0)).toBeCloseTo(0.7152 * ((128 / 255 + 0.055) / 1.055) ** 2.4, 10);
  });

  it.each([
    ["a fully transparent picture", sample([[1600, 255, 0]]), "light"],
    ["white under the alpha floor", sample([[1600, 255, 31]]), "light"],
    ["white at the alpha floor", sample([[1600, 255, 32]]), "dark"],
    ["black", sample([[1600, 0]]), "light"],
    ["grey just under the mean bound", sample([[1600, 200]]), "light"],
    ["grey just over the mean bound", sample([[1600, 201]]), "dark"],
    // Bright and dark shares both must exceed 0.14 for a mix.
    ["20 % bright, 14 % dark", sample([[320, 255], [224, 0], [1056, 214]]), "dark"],
    ["20 % bright, 20 % mid-dark", sample([[320, 255], [320, 150], [960, 214]]), "dark"],
  ])("%s gives %s", (_name, pixels, tone) => {
    expect(measureTone(pixels).tone).toBe(tone);
  });

  it("calls a picture with 20 % bright and 20 % dark pixels mixed, light even at a mean of 0.6", () => {
    const measure = measureTone(sample([[320, 255], [320, 0], [960, 214]]));
    expect(measure.brightShare).toBeCloseTo(0.2, 10);
    expect(measure.darkShare).toBeCloseTo(0.2, 10);
    expect(measure.mean).toBeGreaterThanOrEqual(0.58);
    expect(measure.mean).toBeCloseTo(0.6, 1);
    expect(measure.tone).toBe("light");
  });

  it("counts only the pixels that are not nearly transparent", () => {
    const measure = measureTone(sample([[800, 0, 0], [800, 255]]));
    expect(measure.counted).toBe(800);
    expect(measure.tone).toBe("dark");
  });

  it.each([
    ["dark-text", "light", "dark"],
    ["light-text", "dark", "light"],
    ["auto", "dark", "dark"],
    ["auto", "light", "light"],
    [undefined, "dark", "dark"],
  ] as const)("mode %s over an analysed %s tone gives %s", (mode, analysed, tone) => {
    expect(effectiveTone(mode, analysed)).toBe(tone);
  });
});

describe("shell appearance", () => {
  it("holds the panels at 0.15 for a stored strength below it, while the backdrop follows the stored value", () => {
    const look = shellAppearance({ hasMedia: true, opacity: 0.1, override: null, tone: "light" });
    expect(look.panelAlpha).toBe(0.15);
    expect(look.classNames).toEqual(["has-wallpaper", "wallpaper-text-light"]);
    expect(look.backdrop).toBe("rgba(2, 6, 23, 0.098)");
    expect(look.overlay).toBe("rgba(3, 7, 16, 0.067)");
    expect(look.variables).toMatchObject({
      "--panel-alpha": "0.15",
      "--surface-faint": "rgba(3, 7, 16, 0.049)",
      "--surface-low": "rgba(3, 7, 16, 0.098)",
      "--surface-medium": "rgba(3, 7, 16, 0.142)",
      "--app-text-primary": "rgba(255, 255, 255, 1)",
      "--app-text-shadow": "0 1px 2.45px rgba(0,0,0,0.705), 0 0 6.05px rgba(0,0,0,0.242)",
    });
  });

  it("lets the slider's live value win over the stored one, with dark text on a bright background", () => {
    const look = shellAppearance({ hasMedia: true, opacity: 0.6, override: 1, tone: "dark" });
    expect(look.panelAlpha).toBe(1);
    expect(look.classNames).toEqual(["has-wallpaper", "wallpaper-text-dark"]);
    expect(look.backdrop).toBe("rgba(2, 6, 23, 0.24)");
    expect(look.overlay).toBe("rgba(248, 250, 252, 0.14)");
    expect(look.variables).toMatchObject({
      "--surface-medium": "rgba(248, 250, 252, 0.55)",
      "--app-text-primary": "rgba(7, 17, 31, 0.96)",
      "--app-text-secondary": "rgba(15, 30, 48, 0.82)",
      "--app-text-muted": "rgba(26, 43, 61, 0.68)",
      "--app-text-shadow": "0 1px 5px rgba(255,255,255,0.88), 0 0 12px rgba(255,255,255,0.42)",
    });
  });

  it("without media leaves the style sheet's surfaces and background and draws no overlay", () => {
    const look = shellAppearance({ hasMedia: false, opacity: 0.3, override: 0.2, tone: "light" });
    expect(look).toMatchObject({ panelAlpha: 1, classNames: [], backdrop: null, overlay: null });
    expect(look.variables["--panel-alpha"]).toBe("1");
    expect(Object.keys(look.variables).filter((name) => name.startsWith("--surface"))).toEqual([]);
  });

  it("reads a missing strength as 0.6", () => {
    const look = shellAppearance({ hasMedia: true, opacity: undefined, override: null, tone: "light" });
    expect(look.panelAlpha).toBe(0.6);
    expect(look.backdrop).toBe("rgba(2, 6, 23, 0.188)");
  });
});
