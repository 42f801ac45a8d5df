// The accent colour theme of the whole page: the built-in deep blue, or a palette derived from one colour the
// user picked. It lives only in local storage and is applied as style variables on the document root.
import { readText, writeText } from "../../client/local-store";

export const kAccentPresetKey = "quorin-accent-preset";
export const kAccentCustomKey = "quorin-accent-custom";
export const kDefaultCustomHex = "#3aa6f8";

export type AccentPreset = "blue" | "custom";

type Scale = [string, string, string, string, string];

export interface AccentPalette {
  // Grades 50, 100, 200, 300 and 400.
  cyan: Scale;
  sky: Scale;
  bgBase: string;
  glowTop: string;
  gradFrom: string;
  gradTo: string;
  rightGlow: string;
  surfaceRgb: string;
  accentRgb: string;
  swatch: string;
}

export interface AccentTheme {
  preset: AccentPreset;
  customHex: string;
  palette: AccentPalette;
}

export const kBluePalette: AccentPalette = {
  cyan: ["#ecfeff", "#cffafe", "#a5f3fc", "#67e8f9", "#22d3ee"],
  sky: ["#f0f9ff", "#e0f2fe", "#bae6fd", "#7dd3fc", "#38bdf8"],
  bgBase: "#07111f",
  glowTop: "rgba(63,153,255,0.18)",
  gradFrom: "rgba(30,54,94,0.82)",
  gradTo: "rgba(10,18,30,0.98)",
  rightGlow: "rgba(49,102,186,0.16)",
  surfaceRgb: "8,16,30",
  accentRgb: "34,211,238",
  swatch: "#3aa6f8",
};

const kHex = /^#[0-9a-fA-F]{6}$/;

type Rgb = [number, number, number];

function hexToRgb(hex: string): Rgb {
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)) as Rgb;
}

const toHex = (rgb: Rgb) => `#${rgb.map((channel) => channel.toString(16).padStart(2, "0")).join("")}`;

// Hue in degrees, saturation and lightness in percent.
export function rgbToHsl([r8, g8, b8]: Rgb): [number, number, number] {
  const [r, g, b] = [r8 / 255, g8 / 255, b8 / 255];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l * 100];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s * 100, l * 100];
}

export function hslToRgb(hue: number, saturation: number, lightness: number): Rgb {
  const s = saturation / 100;
  const l = lightness / 100;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const h = (((hue % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((h % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] =
    h < 1 ? [c, x, 0] : h < 2 ? [x, c, 0] : h < 3 ? [0, c, x] : h < 4 ? [0, x, c] : h < 5 ? [x, 0, c] : [c, 0, x];
  return [r, g, b].map((channel) => Math.round((channel + m) * 255)) as Rgb;
}

export function derivePalette(customHex: string): AccentPalette {
  const [h, s] = rgbToHsl(hexToRgb(customHex));
  const S = Math.max(s, 55);
  const H = (h + 360) % 360;
  const col = (offset: number, sat: number, light: number) => toHex(hslToRgb((H + offset + 360) % 360, sat, light));
  const channels = (hue: number, sat: number, light: number) => hslToRgb(hue, sat, light).join(",");
  const rgba = (hue: number, sat: number, light: number, alpha: number) => `rgba(${channels(hue, sat, light)},${alpha})`;
  return {
    cyan: [
      col(0, 100, 96),
      col(-1, Math.min(S + 20, 96), 90),
      col(-1, Math.min(S + 12, 95), 82),
      col(1, Math.min(S + 10, 93), 69),
      col(0, S, 53),
    ],
    sky: [
      col(17, 100, 96),
      col(17, Math.min(S + 10, 94), 94),
      col(17, Math.min(S + 10, 95), 86),
      col(12, Math.min(S + 8, 95), 74),
      col(12, Math.max(S - 3, 50), 60),
    ],
    bgBase: col(0, 42, 8),
    glowTop: rgba(H, 80, 65, 0.17),
    gradFrom: rgba(H, 50, 24, 0.82),
    gradTo: rgba(H + 6, 45, 8, 0.98),
    rightGlow: rgba(H + 10, 58, 52, 0.16),
    surfaceRgb: channels(H, 46, 10),
    accentRgb: channels(H, S, 62),
    swatch: customHex,
  };
}

let cached: AccentTheme | null = null;
const listeners = new Set<() => void>();

export function readAccentTheme(): AccentTheme {
  if (cached) return cached;
  const preset: AccentPreset = readText(kAccentPresetKey) === "custom" ? "custom" : "blue";
  const stored = readText(kAccentCustomKey);
  const customHex = stored !== null && kHex.test(stored) ? stored : kDefaultCustomHex;
  cached = { preset, customHex, palette: preset === "custom" ? derivePalette(customHex) : kBluePalette };
  return cached;
}

const kGrades = [50, 100, 200, 300, 400];

export function applyAccentTheme(theme: AccentTheme, root: HTMLElement = document.documentElement): void {
  const { palette } = theme;
  const vars: [string, string][] = [
    ["--app-bg-base", palette.bgBase],
    ["--surface-rgb", palette.surfaceRgb],
    ["--decor-glow-top", palette.glowTop],
    ["--decor-grad-from", palette.gradFrom],
    ["--decor-grad-to", palette.gradTo],
    ["--decor-right-glow", palette.rightGlow],
    ["--accent-rgb", palette.accentRgb],
    ...kGrades.map((grade, i): [string, string] => [`--color-cyan-${grade}`, palette.cyan[i]]),
    ...kGrades.map((grade, i): [string, string] => [`--color-sky-${grade}`, palette.sky[i]]),
    ["--accent-rgb-300", hexToRgb(palette.cyan[3]).join(",")],
  ];
  for (const [name, value] of vars) root.style.setProperty(name, value);
}

function changed(): void {
  cached = null;
  for (const listener of [...listeners]) listener();
}

export function chooseAccentPreset(preset: AccentPreset): void {
  writeText(kAccentPresetKey, preset);
  changed();
}

export function chooseAccentColour(hex: string): void {
  if (!kHex.test(hex)) return;
  writeText(kAccentCustomKey, hex);
  writeText(kAccentPresetKey, "custom");
  changed();
}

export function subscribeAccentTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Applies the current theme now and again after every change; called once when the page script loads.
export function installAccentTheme(): () => void {
  applyAccentTheme(readAccentTheme());
  return subscribeAccentTheme(() => applyAccentTheme(readAccentTheme()));
}

export function resetAccentThemeForTests(): void {
  cached = null;
  listeners.clear();
}
