// The download queue's entries and the rules that move them: names, smoothed speed, the three download events,
// percents and the texts of a row. Pure functions over an insertion-ordered map, so that rows keep the place in
// which their id first entered.
import type { EventPayloads, WorkshopDownloadRequest } from "../../../generated/commands";
import { formatCatalogSize } from "../catalog-format";

// "held": a download that the page started by itself, waiting for the user's own 下载 (nothing fetched yet).
export type DownloadStatus = "held" | "downloading" | "importing" | "done" | "error";

export interface DownloadEntry {
  id: string;
  name: string;
  status: DownloadStatus;
  received: number;
  total: number;
  // Smoothed bytes per second.
  speed: number;
  stage: string;
  description?: string;
  // The direct address, known for downloads that the page started.
  url?: string;
  error?: string;
  paused?: boolean;
  // Set on rows of another kind than a plain HTTP download ("workshop"); absent on HTTP rows.
  kind?: string;
  percent?: number | null;
  localPath?: string;
  wsRequest?: WorkshopDownloadRequest;
  // A held row's file size when the response said it, the host the file comes from and the page that started it.
  size?: number | null;
  host?: string;
  pageUrl?: string | null;
  fromFrame?: boolean;
}

export type QueueEntries = ReadonlyMap<string, DownloadEntry>;

export interface SpeedSample {
  t: number;
  bytes: number;
  speed: number;
}

export const kStageWaiting = "等待下载…";
export const kStageImported = "已入库";
export const kStageFailed = "下载失败";
export const kStagePaused = "已暂停";
export const kStageDownloading = "下载中…";
export const kStageHeld = "等待确认";
export const kRemoveDoneAfterMs = 4000;
const kSampleMinSeconds = 0.05;

export function isActive(entry: DownloadEntry): boolean {
  return entry.status === "downloading" || entry.status === "importing";
}

export function activeCount(entries: QueueEntries): number {
  let count = 0;
  for (const entry of entries.values()) if (isActive(entry)) count += 1;
  return count;
}

// The title of a download: the page's name for it, else the address's last path segment, else "MOD".
export function downloadName(url: string, name?: string | null): string {
  const given = (name ?? "").trim();
  if (given) return given;
  try {
    const segments = new URL(url).pathname.split("/").filter((segment) => segment !== "");
    const last = segments[segments.length - 1];
    if (last === undefined) return "MOD";
    return decodeURIComponent(last) || "MOD";
  } catch {
    return "MOD";
  }
}

// The next speed sample for bytes received at `now` (ms). Samples closer than 50 ms keep the previous one; the
// rate is smoothed as 0.6 × the old rate + 0.4 × the instant one once there is an old rate.
export function nextSample(sample: SpeedSample | undefined, now: number, bytes: number): SpeedSample {
  if (!sample) return { t: now, bytes, speed: 0 };
  const seconds = (now - sample.t) / 1000;
  if (seconds <= kSampleMinSeconds) return sample;
  const instant = (bytes - sample.bytes) / seconds;
  const speed = sample.speed > 0 ? sample.speed * 0.6 + instant * 0.4 : instant;
  return { t: now, bytes, speed };
}

// Sizes and rates: "0 B" for anything that is not a positive number.
export function queueBytes(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "0 B";
  return formatCatalogSize(value);
}

export function isImportingStage(stage: string): boolean {
  return stage.includes("导入") || stage.includes("解压");
}

function withEntry(entries: QueueEntries, entry: DownloadEntry): Map<string, DownloadEntry> {
  const next = new Map(entries);
  next.set(entry.id, entry);
  return next;
}

export function withoutEntry(entries: QueueEntries, id: string): QueueEntries {
  if (!entries.has(id)) return entries;
  const next = new Map(entries);
  next.delete(id);
  return next;
}

// A started download's row: its name and description, never a picture. The picture a download's metadata names
// may come from a web page (its og:image, a card it drew), in the same field as a service's own, and korvel's
// window asks for no address that a page named; the back end fetches it for the mod's cover, refusing every
// address that is not public.
export function startedEntry(
  id: string,
  url: string,
  metadata: { name?: string | null; description?: string | null } | null | undefined,
): DownloadEntry {
  const entry: DownloadEntry = {
    id,
    name: downloadName(url, metadata?.name),
    status: "downloading",
    received: 0,
    total: 0,
    speed: 0,
    stage: kStageWaiting,
    url,
  };
  const description = (metadata?.description ?? "").trim();
  if (description) entry.description = description;
  return entry;
}

// A download the page started by itself: a row of its own, named only from its own file name.
export function heldEntry(id: string, event: EventPayloads["browse-download-held"]): DownloadEntry {
  return {
    id,
    name: downloadName(event.url, event.fileName),
    status: "held",
    received: 0,
    total: 0,
    speed: 0,
    stage: kStageHeld,
    url: event.url,
    size: event.size,
    host: event.host,
    pageUrl: event.pageUrl,
    fromFrame: event.fromFrame,
  };
}

// The line under a held row's name: where the file comes from, its size when known, and the page that asked.
export function heldSourceText(entry: DownloadEntry): string {
  const parts = [`来自 ${entry.host || "未知来源"}`];
  if (typeof entry.size === "number" && entry.size > 0) parts.push(queueBytes(entry.size));
  if (entry.pageUrl) parts.push(`${entry.fromFrame ? "页面内嵌框架，所在页面" : "由页面发起"} ${addressWithoutScheme(entry.pageUrl)}`);
  return parts.join(" · ");
}

export function addEntry(entries: QueueEntries, entry: DownloadEntry): QueueEntries {
  return withEntry(entries, entry);
}

// A progress report with the smoothed speed already worked out.
export function applyProgress(entries: QueueEntries, event: EventPayloads["mod-download-progress"], speed: number): QueueEntries {
  const importing = isImportingStage(event.stage ?? "");
  const status: DownloadStatus = importing ? "importing" : "downloading";
  const received = event.receivedBytes ?? 0;
  const total = event.totalBytes ?? 0;
  const entry = entries.get(event.taskId);
  if (entry && (entry.status === "done" || entry.status === "error")) return entries;
  if (entry)
    return withEntry(entries, {
      ...entry,
      received,
      total: total !== 0 ? total : entry.total,
      stage: event.stage,
      status,
      speed: importing ? 0 : speed,
    });
  return withEntry(entries, { id: event.taskId, name: "MOD", status, received, total, speed, stage: event.stage });
}

export function applyFinished(entries: QueueEntries, taskId: string): QueueEntries {
  const entry = entries.get(taskId);
  if (!entry) return entries;
  return withEntry(entries, {
    ...entry,
    status: "done",
    received: entry.total > 0 ? entry.total : entry.received,
    speed: 0,
    stage: kStageImported,
  });
}

export function applyError(entries: QueueEntries, taskId: string, message: string): QueueEntries {
  const entry = entries.get(taskId);
  if (!entry) return entries;
  return withEntry(entries, { ...entry, status: "error", speed: 0, error: message, stage: kStageFailed });
}

// The answer of the start call failed: the failure shows unless an event already ended the entry.
export function applyStartFailure(entries: QueueEntries, taskId: string, message: string): QueueEntries {
  const entry = entries.get(taskId);
  if (!entry || entry.status === "done" || entry.status === "error") return entries;
  return withEntry(entries, { ...entry, status: "error", error: message });
}

export function withPaused(entries: QueueEntries, taskId: string, paused: boolean): QueueEntries {
  const entry = entries.get(taskId);
  if (!entry) return entries;
  return withEntry(entries, { ...entry, paused, stage: paused ? kStagePaused : kStageDownloading });
}

export function isWorkshop(entry: DownloadEntry): boolean {
  return entry.kind === "workshop";
}

// Whole percent, at most 100; null while unknown.
export function entryPercent(entry: DownloadEntry): number | null {
  if (isWorkshop(entry)) {
    if (typeof entry.percent !== "number" || !Number.isFinite(entry.percent)) return null;
    return Math.min(100, Math.round(entry.percent));
  }
  if (entry.total > 0) return Math.min(100, Math.round((entry.received * 100) / entry.total));
  return entry.status === "done" ? 100 : null;
}

export function statusMark(entry: DownloadEntry): string {
  if (entry.status === "held") return "⏸";
  if (entry.status === "error") return "✕";
  if (entry.status === "done") return "✓";
  if (entry.status === "importing") return "📦";
  return "⬇";
}

export function statusText(entry: DownloadEntry): string {
  if (entry.status === "held") return kStageHeld;
  if (entry.status === "error") return entry.error || kStageFailed;
  if (entry.status === "done") return isWorkshop(entry) ? "已下载到本地（可打开目录或导入当前游戏）" : "已自动入库到当前游戏";
  if (entry.status === "importing") return "下载完成，正在解压入库…";
  return entry.stage || kStageDownloading;
}

// What stands beside the status text while downloading: the percent (and rate), else the bytes so far.
export function progressText(entry: DownloadEntry): string {
  if (entry.status !== "downloading") return "";
  const percent = entryPercent(entry);
  if (isWorkshop(entry)) return percent === null ? "" : `${percent}%`;
  if (entry.total > 0) return `${percent}% · ${queueBytes(entry.speed)}/s`;
  return queueBytes(entry.received);
}

// "N网 (NexusMods)" reads "N网": everything from the first "(" to the last ")" goes, with the blanks around it.
export function siteShortName(name: string): string {
  const open = name.indexOf("(");
  const close = name.lastIndexOf(")");
  if (open < 0 || close < open) return name;
  return `${name.slice(0, open).trimEnd()}${name.slice(close + 1).trimStart()}`;
}

export function addressWithoutScheme(url: string): string {
  return url.replace(/^https?:\/\//i, "");
}
