// Which of a mod's English texts are worth translating: measures of a text's CJK and Latin letters.
const kCjk = /[\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF]/g;

export const cjkCount = (text: string) => text.match(kCjk)?.length ?? 0;
export const latinCount = (text: string) => text.match(/[A-Za-z]/g)?.length ?? 0;
export const hasWord = (text: string) => /[A-Za-z]{2}/.test(text);

// A name is English enough when it has a word and hardly any CJK.
export function isEnglishText(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && hasWord(trimmed) && cjkCount(trimmed) < 3;
}

// A longer text is mostly English.
export function descriptionLooksEnglish(text: string): boolean {
  const trimmed = text.trim();
  const latin = latinCount(trimmed);
  const cjk = cjkCount(trimmed);
  return latin >= 8 && cjk < 6 && cjk * 4 < latin;
}

export interface LocalizableMod {
  fileName: string;
  name?: unknown;
  description?: unknown;
  localizedName?: unknown;
  localizedDescription?: unknown;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

// A translation that is missing, or that still reads as English, leaves the text in need.
const stillEnglish = (localized: unknown) => text(localized).trim() === "" || descriptionLooksEnglish(text(localized));

export function nameNeedsLocalization(mod: LocalizableMod): boolean {
  return isEnglishText(text(mod.name)) && stillEnglish(mod.localizedName);
}

export function descriptionNeedsLocalization(mod: LocalizableMod): boolean {
  return descriptionLooksEnglish(text(mod.description)) && stillEnglish(mod.localizedDescription);
}

export function modNeedsLocalization(mod: LocalizableMod): boolean {
  return nameNeedsLocalization(mod) || descriptionNeedsLocalization(mod);
}
