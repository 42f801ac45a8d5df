// How strongly the panels shield the text from the background, and which text colours go over it: a set of
// style variables and classes for the page's shell element.
import type { Tone } from "./tone";

export const kDefaultOpacity = 0.6;
export const kMinPanelAlpha = 0.15;

export interface ShellAppearanceInput {
  hasMedia: boolean;
  // The stored strength, and the slider's value while it is dragged.
  opacity: number | null | undefined;
  override: number | null;
  tone: Tone;
}

export interface ShellAppearance {
  panelAlpha: number;
  classNames: string[];
  variables: Record<string, string>;
  // The colour behind everything; null leaves the style sheet's own.
  backdrop: string | null;
  // The protection layer over the media; null without media.
  overlay: string | null;
}

// Style values carry no floating-point noise such as 0.12100000000000001.
const n = (value: number) => String(Number(value.toFixed(4)));

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function shellAppearance({ hasMedia, opacity, override, tone }: ShellAppearanceInput): ShellAppearance {
  const stored = typeof opacity === "number" && Number.isFinite(opacity) ? opacity : kDefaultOpacity;
  const o = override ?? stored;
  const p = hasMedia ? clamp(o, kMinPanelAlpha, 1) : 1;
  const dark = tone === "dark";
  const variables: Record<string, string> = { "--panel-alpha": n(p) };
  if (dark) {
    variables["--app-text-primary"] = "rgba(7, 17, 31, 0.96)";
    variables["--app-text-secondary"] = "rgba(15, 30, 48, 0.82)";
    variables["--app-text-muted"] = "rgba(26, 43, 61, 0.68)";
    variables["--app-text-shadow"] =
      `0 1px ${n(2 + 3 * p)}px rgba(255,255,255,${n(0.58 + 0.3 * p)}), 0 0 ${n(5 + 7 * p)}px rgba(255,255,255,${n(0.2 + 0.22 * p)})`;
  } else {
    variables["--app-text-primary"] = "rgba(255, 255, 255, 1)";
    variables["--app-text-secondary"] = "rgba(255, 255, 255, 0.86)";
    variables["--app-text-muted"] = "rgba(255, 255, 255, 0.72)";
    variables["--app-text-shadow"] =
      `0 1px ${n(2 + 3 * p)}px rgba(0,0,0,${n(0.66 + 0.3 * p)}), 0 0 ${n(5 + 7 * p)}px rgba(0,0,0,${n(0.2 + 0.28 * p)})`;
  }
  if (!hasMedia) return { panelAlpha: p, classNames: [], variables, backdrop: null, overlay: null };

  const surface = dark ? "248, 250, 252" : "3, 7, 16";
  variables["--surface-faint"] = `rgba(${surface}, ${n(0.025 + p * 0.16)})`;
  variables["--surface-low"] = `rgba(${surface}, ${n(0.05 + p * 0.32)})`;
  variables["--surface-medium"] = `rgba(${surface}, ${n(0.07 + p * 0.48)})`;
  const overlayAlpha = dark ? 0.02 + p * 0.12 : 0.04 + p * 0.18;
  return {
    panelAlpha: p,
    classNames: ["has-wallpaper", dark ? "wallpaper-text-dark" : "wallpaper-text-light"],
    variables,
    backdrop: `rgba(2, 6, 23, ${n(Math.min(0.24, 0.08 + o * 0.18))})`,
    overlay: `rgba(${surface}, ${n(overlayAlpha)})`,
  };
}
