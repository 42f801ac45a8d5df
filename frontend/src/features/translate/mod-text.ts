// Which of a mod's English texts are worth translating, how they are cut into the pieces the offline model
// translates well, and how the translated pieces are put back together.
import { translateText } from "./offline-engine";

export type TranslateMode = "auto" | "force";
export type PieceTranslator = (text: string) => Promise<string>;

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

const kCjkChar = "\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF";
const kOpeners = "【\\[〖〔「『";
const kClosers = "】\\]〗〕」』";
// Any opener pairs with any closer; brackets do not nest.
const kBracketed = new RegExp(`[${kOpeners}][^${kClosers}]*[${kClosers}]`, "g");
const kCjkGap = new RegExp(`([${kCjkChar}])\\s+(?=[${kCjkChar}])`, "g");

const cjkLimit = (mode: TranslateMode) => (mode === "force" ? 8 : 3);

function worthTranslating(text: string, mode: TranslateMode): boolean {
  return hasWord(text) && cjkCount(text) < cjkLimit(mode);
}

const hasBracketedWord = (text: string) =>
  [...text.matchAll(kBracketed)].some((match) => hasWord(match[0].slice(1, -1)));

// Mostly Chinese already: nothing left worth refining.
const cjkDominates = (text: string) => {
  const cjk = cjkCount(text);
  return cjk > 0 && cjk * 4 >= latinCount(text);
};

// Bracketed segments are translated inside their brackets, the stretches between them as a whole.
async function translateMixed(text: string, mode: TranslateMode, piece: PieceTranslator): Promise<string> {
  const parts: string[] = [];
  let at = 0;
  const plain = async (stretch: string) => {
    if (stretch === "") return;
    parts.push(worthTranslating(stretch, mode) ? await piece(stretch.trim()) : stretch);
  };
  for (const match of text.matchAll(kBracketed)) {
    await plain(text.slice(at, match.index));
    const segment = match[0];
    const inner = segment.slice(1, -1);
    parts.push(
      cjkCount(inner) === 0 && hasWord(inner) ? `${segment[0]}${await piece(inner.trim())}${segment.at(-1)}` : segment,
    );
    at = match.index + segment.length;
  }
  await plain(text.slice(at));
  return refine(parts.join(""), piece);
}

const kSeparator = /(\s+[-–—:]+\s+|\s*[,，;；]\s*)/;
const kPhrase = /[A-Za-z][A-Za-z0-9'&./-]*(?:\s+[A-Za-z0-9][A-Za-z0-9'&./-]*)*/g;

// A phrase left in English on purpose: a short one, a proper name, an abbreviation.
const keepPhrase = (phrase: string) =>
  latinCount(phrase) < 4 || /^[A-Z][a-z]+$/.test(phrase) || /^[A-Z0-9]{2,5}$/.test(phrase);

const usable = (translation: string, source: string) =>
  translation !== "" && translation !== source && cjkCount(translation) > 0;

async function refinePiece(part: string, piece: PieceTranslator): Promise<string> {
  if (part === "" || latinCount(part) < 4 || cjkDominates(part)) return part;
  const source = part.trim();
  let translated = await piece(source);
  if (cjkCount(translated) > 0 && latinCount(translated) >= 4) {
    const phrases = (translated.match(kPhrase) ?? []).slice(0, 8);
    for (const phrase of phrases) {
      if (keepPhrase(phrase)) continue;
      const phraseTranslation = await piece(phrase);
      if (usable(phraseTranslation, phrase)) translated = translated.split(phrase).join(phraseTranslation);
    }
  }
  return usable(translated, source) ? translated : part;
}

// English that a translation left behind is translated once more, piece by piece, at most twice.
async function refine(text: string, piece: PieceTranslator): Promise<string> {
  if (latinCount(text) < 8 || cjkDominates(text)) return text;
  let current = text;
  for (let pass = 0; pass < 2; pass += 1) {
    const parts = current.split(kSeparator);
    let changed = false;
    for (const [index, part] of parts.entries()) {
      // The split keeps each separator at an odd index.
      if (index % 2 === 1) continue;
      const next = await refinePiece(part, piece);
      if (next !== part) {
        parts[index] = next;
        changed = true;
      }
    }
    if (!changed) break;
    current = parts.join("");
    if (latinCount(current) < 8 || cjkDominates(current)) break;
  }
  return current.replace(kCjkGap, "$1");
}

const squeeze = (text: string) => text.replace(/\s+/g, " ").trim();

const kTrailingVersion = /[._-]*[vV]?\d+(?:\.\d+){1,3}(?:[-_](?:alpha|beta|rc|pre|hotfix)\d*)?$/;

// A one-word name such as BetterUI_v2.1.3 is read as its words (Better UI) and a version kept aside.
function prepareName(name: string): { prepared: string; version: string | null } {
  if (/\s/.test(name)) return { prepared: name, version: null };
  let rest = name;
  let version: string | null = null;
  const match = kTrailingVersion.exec(name);
  if (match && match.index >= 2) {
    version = match[0].replace(/^[._-]*[vV]?/, "").trim();
    rest = name.slice(0, match.index).trim();
  }
  const prepared = squeeze(
    rest
      .replace(/[_-]/g, " ")
      .replace(/([A-Z]+)([A-Z][a-z])/g, "$1 $2")
      .replace(/([a-z0-9])([A-Z])/g, "$1 $2"),
  );
  return { prepared, version };
}

export async function translateModName(
  name: string,
  mode: TranslateMode,
  piece: PieceTranslator = translateText,
): Promise<string | null> {
  const trimmed = name.trim();
  if (trimmed === "" || !hasWord(trimmed) || (mode === "auto" && !isEnglishText(trimmed))) return null;
  const { prepared, version } = prepareName(trimmed);
  const translated = squeeze(await translateMixed(prepared || trimmed, mode, piece));
  if (translated === "" || translated === prepared || translated === trimmed) return null;
  return version !== null && !translated.includes(version) ? `${translated} ${version}` : translated;
}

const kMaxLines = 120;
const kCharBudget = 6000;
const kMaxLineLength = 500;

// Lines that hold paths, addresses, file names or section headers are never sent to the model.
function lineIsSendable(line: string): boolean {
  const trimmed = line.trim();
  if (trimmed === "" || trimmed.length > kMaxLineLength) return false;
  if (/^\[[^[\]]+\]$/.test(trimmed)) return false;
  if (/https?:\/\/|www\./.test(trimmed)) return false;
  if (/[A-Za-z]:[\\/]/.test(trimmed) || trimmed.includes("\\\\")) return false;
  if (/\.[A-Za-z0-9]{1,5}(?:$|[\\/])/.test(trimmed)) return false;
  return hasWord(trimmed);
}

const kKeyValue = /^(\s*[A-Za-z0-9_.-]+\s*[:=]\s*)(.*?)(\s*)$/;

export async function translateModDescription(
  text: string,
  mode: TranslateMode,
  progress?: (done: number, total: number) => void,
  piece: PieceTranslator = translateText,
): Promise<string | null> {
  const normalised = text.replace(/\r\n?/g, "\n").trim();
  if (normalised === "" || (mode === "auto" && !descriptionLooksEnglish(normalised))) return null;
  const lines = normalised.split("\n").slice(0, kMaxLines);

  // The budget is checked before a line is taken, so the line that crosses it is still translated.
  let budget = kCharBudget;
  const jobs: { index: number; run: () => Promise<string> }[] = [];
  for (const [index, line] of lines.entries()) {
    if (budget <= 0 || !lineIsSendable(line)) continue;
    if (!(cjkCount(line) < cjkLimit(mode) || hasBracketedWord(line))) continue;
    const keyValue = kKeyValue.exec(line);
    if (keyValue) {
      const [, key, value, trailing] = keyValue;
      if (!(worthTranslating(value, mode) || hasBracketedWord(value))) continue;
      budget -= value.length;
      jobs.push({ index, run: async () => `${key}${await translateMixed(value, mode, piece)}${trailing}` });
    } else {
      budget -= line.trim().length;
      jobs.push({ index, run: () => translateMixed(line, mode, piece) });
    }
  }

  progress?.(0, jobs.length);
  for (const [done, job] of jobs.entries()) {
    lines[job.index] = await job.run();
    progress?.(done + 1, jobs.length);
  }
  const joined = lines.join("\n").trim();
  return joined === "" || joined === normalised ? null : joined;
}

(globalThis as Record<string, unknown>).__localizeProgress = {
  ...((globalThis as Record<string, unknown>).__localizeProgress as object),
  translateName: (name: string, mode: TranslateMode = "force") => translateModName(name, mode),
  translateDesc: (text: string, mode: TranslateMode = "force") => translateModDescription(text, mode),
};
