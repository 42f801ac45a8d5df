// Whether the background is bright enough to need dark text, judged from a 40 x 40 thumbnail's luminance.

export type Tone = "light" | "dark";

export type TextMode = "auto" | "light-text" | "dark-text";

export const kToneSampleSize = 40;

const kMinAlpha = 32;
const kBright = 0.72;
const kDark = 0.2;
const kMixedShare = 0.14;
const kDarkTextMean = 0.58;

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance(r: number, g: number, b: number): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export interface ToneMeasure {
  tone: Tone;
  counted: number;
  mean: number;
  brightShare: number;
  darkShare: number;
}

// RGBA bytes, four per pixel. Nearly transparent pixels say nothing about what lies behind the text.
export function measureTone(pixels: ArrayLike<number>): ToneMeasure {
  let counted = 0;
  let sum = 0;
  let bright = 0;
  let dark = 0;
  for (let at = 0; at + 3 < pixels.length; at += 4) {
    if (pixels[at + 3] < kMinAlpha) continue;
    const value = relativeLuminance(pixels[at], pixels[at + 1], pixels[at + 2]);
    counted += 1;
    sum += value;
    if (value > kBright) bright += 1;
    else if (value < kDark) dark += 1;
  }
  if (counted === 0) return { tone: "light", counted, mean: 0, brightShare: 0, darkShare: 0 };
  const mean = sum / counted;
  const brightShare = bright / counted;
  const darkShare = dark / counted;
  // A picture with large bright and large dark areas has no text colour that reads well everywhere; light text
  // over the protection layer does best.
  const mixed = brightShare > kMixedShare && darkShare > kMixedShare;
  return { tone: mean >= kDarkTextMean && !mixed ? "dark" : "light", counted, mean, brightShare, darkShare };
}

export function effectiveTone(mode: string | null | undefined, analysed: Tone): Tone {
  if (mode === "dark-text") return "dark";
  if (mode === "light-text") return "light";
  return analysed;
}

type Drawable = CanvasImageSource;

function decodePicture(address: string): Promise<Drawable> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("picture could not be decoded"));
    image.src = address;
  });
}

function decodeFirstFrame(address: string): Promise<Drawable> {
  return new Promise((resolve, reject) => {
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.preload = "auto";
    video.onloadeddata = () => resolve(video);
    video.onerror = () => reject(new Error("video could not be decoded"));
    video.src = address;
  });
}

function samplePixels(source: Drawable): Uint8ClampedArray {
  const canvas = document.createElement("canvas");
  canvas.width = kToneSampleSize;
  canvas.height = kToneSampleSize;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("no 2d canvas");
  context.drawImage(source, 0, 0, kToneSampleSize, kToneSampleSize);
  return context.getImageData(0, 0, kToneSampleSize, kToneSampleSize).data;
}

// Any failure reads as "light": light text over the protection layer is the safe default.
export async function analyseTone(address: string, isVideo: boolean): Promise<Tone> {
  let objectUrl: string | null = null;
  try {
    const response = await fetch(address);
    if (!response.ok) return "light";
    objectUrl = URL.createObjectURL(await response.blob());
    const source = await (isVideo ? decodeFirstFrame(objectUrl) : decodePicture(objectUrl));
    return measureTone(samplePixels(source)).tone;
  } catch {
    return "light";
  } finally {
    if (objectUrl) URL.revokeObjectURL(objectUrl);
  }
}
