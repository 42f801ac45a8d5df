// Which pictures the detail panel shows for a mod, and how the picture viewer zooms.
import { localFileAddress } from "../../../client/core";

export interface PreviewSource {
  image?: unknown;
  imageFiles?: unknown;
}

const kUnchanged = /^(https?:\/\/|data:image\/)/i;

function imageAddress(path: string, nonce: number): string | null {
  if (kUnchanged.test(path)) return path;
  // The nonce makes the web view fetch a local picture again after its file was renamed or replaced.
  return localFileAddress(path, { bust: nonce === 0 ? null : nonce });
}

// `image` first, then the other pictures, each once; paths the shell cannot address are left out.
export function previewAddresses(mod: PreviewSource, nonce: number): string[] {
  const paths: string[] = [];
  if (typeof mod.image === "string") paths.push(mod.image);
  if (Array.isArray(mod.imageFiles)) {
    for (const entry of mod.imageFiles) if (typeof entry === "string") paths.push(entry);
  }
  const addresses = new Set<string>();
  for (const path of new Set(paths.filter((path) => path !== ""))) {
    const address = imageAddress(path, nonce);
    if (address) addresses.add(address);
  }
  return [...addresses];
}

export const kMinZoom = 0.25;
export const kMaxZoom = 4;
export const kWheelStep = 0.15;
export const kButtonStep = 0.25;

const round2 = (value: number) => Math.round(value * 100) / 100;

export function clampZoom(value: number): number {
  return Math.min(kMaxZoom, Math.max(kMinZoom, round2(value)));
}

// One wheel notch; a negative delta (wheel up) enlarges.
export function zoomByWheel(zoom: number, deltaY: number): number {
  if (deltaY === 0) return zoom;
  return clampZoom(zoom + (deltaY < 0 ? kWheelStep : -kWheelStep));
}

export function zoomButtonStep(zoom: number, direction: 1 | -1): number {
  return clampZoom(zoom + direction * kButtonStep);
}

export function zoomPercent(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}
