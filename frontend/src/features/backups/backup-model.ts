// What the save backups dialog shows of each backup, and how the number of backups to keep is read.
export interface BackupEntry {
  path: string;
  fileName: string;
  sizeBytes: number;
  modifiedUnix: number | null;
}

export interface RankTag {
  label: string;
  tone: "amber" | "fuchsia" | "gold" | "emerald" | "sky" | "slate";
}

const kRanks: readonly RankTag[] = [
  { label: "老祖级存档", tone: "amber" },
  { label: "元婴级存档", tone: "fuchsia" },
  { label: "金丹级存档", tone: "gold" },
  { label: "筑基级存档", tone: "emerald" },
  { label: "练气级存档", tone: "sky" },
  { label: "凡人级存档", tone: "slate" },
];

// The list is newest first, so the rank counts from its end: the oldest backup ranks highest.
export function rankTag(index: number, count: number): RankTag {
  const fromEnd = count - 1 - index;
  return kRanks[Math.min(Math.max(fromEnd, 0), kRanks.length - 1)];
}

export function parseKeepLatest(typed: string): number {
  const text = typed.trim();
  if (text === "") return 1;
  if (!/^[+-]?\d+$/.test(text)) return 1;
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value >= 1 ? value : 1;
}

const two = (n: number) => String(n).padStart(2, "0");

export function backupTimeText(modifiedUnix: number | null | undefined): string {
  if (!modifiedUnix) return "未知时间";
  const date = new Date(modifiedUnix * 1000);
  return `${two(date.getMonth() + 1)}/${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function backupEntries(answer: unknown): BackupEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((item): item is Record<string, unknown> => item !== null && typeof item === "object")
    .map((item) => ({
      path: typeof item.path === "string" ? item.path : "",
      fileName: typeof item.fileName === "string" ? item.fileName : "",
      sizeBytes: typeof item.sizeBytes === "number" ? item.sizeBytes : 0,
      modifiedUnix: typeof item.modifiedUnix === "number" ? item.modifiedUnix : null,
    }));
}

// A chosen export target always names a ZIP file.
export function withZipEnding(path: string): string {
  return /\.zip$/i.test(path) ? path : `${path}.zip`;
}
