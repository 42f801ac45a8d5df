// The assistant's conversation as the panel keeps it: the entry kinds and the pure steps that the back end's
// events apply to the list (streamed answers, downloads, confirmations), plus the panel's text formats.
import { splitAddresses, type TextPart } from "../../components/ui/linked-text";
import type { EventPayloads } from "../../generated/commands";

export type ConfirmResolution = "approved" | "cancelled";

export type AiEntry =
  | { kind: "user"; id: number; text: string; images: string[] }
  | { kind: "assistant"; id: number; text: string; reasoning: string }
  | { kind: "tool"; id: number; summary: string; ok: boolean }
  | { kind: "confirm"; id: number; summary: string; resolution: ConfirmResolution | null }
  | {
      kind: "download";
      id: number;
      taskId: string;
      // 0 to 100 with one decimal; null while the size is unknown.
      percent: number | null;
      stage: string;
      received: number;
      total: number;
      done: boolean;
      failure: string | null;
    }
  | { kind: "error"; id: number; text: string };

export type DownloadEntry = Extract<AiEntry, { kind: "download" }>;

// Keys for the list's rows; they only need to be unique within the page.
let entryCounter = 0;
export const nextEntryId = () => ++entryCounter;

export const kImagesOnlyText = "（图片）";
export const kDownloadDoneStage = "已完成并入库";
export const kDownloadFailedStage = "下载失败";
export const kStopWaitingText =
  "已停止等待本次回复。后端可能仍在处理（下载会继续），你可以继续发消息；若长时间无响应建议重启管理器并把 ai.log 发我。";
export const kLinkOpenFailedText = "没能自动打开浏览窗口，请手动复制这个链接：";
export const kDefaultModel = "deepseek-flash";

// A streamed piece goes to the answer of the current turn: the first answer met walking back before any user
// message. Tool, confirmation, download and error rows are passed over, so text written after a tool ran joins
// the answer above the tool rows.
export function appendDelta(entries: AiEntry[], field: "text" | "reasoning", delta: string): AiEntry[] {
  for (let index = entries.length - 1; index >= 0; index -= 1) {
    const entry = entries[index];
    if (entry.kind === "user") break;
    if (entry.kind === "assistant") {
      const next = entries.slice();
      next[index] = { ...entry, [field]: entry[field] + delta };
      return next;
    }
  }
  const fresh: AiEntry = { kind: "assistant", id: nextEntryId(), text: "", reasoning: "" };
  return [...entries, { ...fresh, [field]: delta }];
}

export function downloadPercent(received: number, total: number | null | undefined): number | null {
  if (!total || total <= 0) return null;
  return Math.min(100, Math.round((received / total) * 1000) / 10);
}

function lastIndexOf(entries: AiEntry[], test: (entry: DownloadEntry) => boolean): number {
  for (let index = entries.length - 1; index >= 0; index -= 1) {
    const entry = entries[index];
    if (entry.kind === "download" && test(entry)) return index;
  }
  return -1;
}

function replaced(entries: AiEntry[], index: number, entry: AiEntry): AiEntry[] {
  const next = entries.slice();
  next[index] = entry;
  return next;
}

function newDownload(taskId: string, over: Partial<DownloadEntry>): DownloadEntry {
  return {
    kind: "download",
    id: nextEntryId(),
    taskId,
    percent: null,
    stage: "",
    received: 0,
    total: 0,
    done: false,
    failure: null,
    ...over,
  };
}

export function applyDownloadProgress(entries: AiEntry[], payload: EventPayloads["mod-download-progress"]): AiEntry[] {
  const received = Number(payload.receivedBytes) || 0;
  const total = Number(payload.totalBytes) || 0;
  const update = { percent: downloadPercent(received, total), stage: payload.stage, received, total };
  const index = lastIndexOf(entries, (entry) => entry.taskId === payload.taskId && !entry.done);
  if (index < 0) return [...entries, newDownload(payload.taskId, update)];
  return replaced(entries, index, { ...(entries[index] as DownloadEntry), ...update });
}

export function applyDownloadDone(entries: AiEntry[], taskId: string): AiEntry[] {
  const update = { percent: 100, stage: kDownloadDoneStage, done: true };
  const index = lastIndexOf(entries, (entry) => entry.taskId === taskId);
  if (index < 0) return [...entries, newDownload(taskId, update)];
  return replaced(entries, index, { ...(entries[index] as DownloadEntry), ...update });
}

export function applyDownloadError(entries: AiEntry[], taskId: string, message: string): AiEntry[] {
  const update = { stage: kDownloadFailedStage, done: true, failure: message };
  const index = lastIndexOf(entries, (entry) => entry.taskId === taskId);
  if (index < 0) return [...entries, newDownload(taskId, update)];
  return replaced(entries, index, { ...(entries[index] as DownloadEntry), ...update });
}

// The latest card still waiting for an answer takes the user's choice.
export function resolveLatestConfirm(entries: AiEntry[], resolution: ConfirmResolution): AiEntry[] {
  for (let index = entries.length - 1; index >= 0; index -= 1) {
    const entry = entries[index];
    if (entry.kind === "confirm" && entry.resolution === null) return replaced(entries, index, { ...entry, resolution });
  }
  return entries;
}

// Sizes of the download rows: B, KB, MB, GB in steps of 1,024; one decimal below 10 above bytes.
export function formatTransferSize(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${text} ${units[unit]}`;
}

// What a download row shows at its right end.
export function downloadSideText(entry: DownloadEntry): string {
  if (entry.failure !== null) return "";
  if (entry.total > 0) return `${formatTransferSize(entry.received)} / ${formatTransferSize(entry.total)}`;
  if (entry.done) return "完成";
  return "准备中…";
}

export function downloadIcon(entry: DownloadEntry): string {
  if (entry.failure !== null) return "❌";
  if (entry.done) return "✅";
  return "⬇";
}

export type { TextPart };

// An address in an answer runs from its scheme up to whitespace, an angle bracket, a quote, a closing
// parenthesis (plain or full-width) or 】, which is how the model closes the addresses it puts in brackets.
const kAnswerAddress = /https?:\/\/[^\s<>"'）)】]+/g;

export function splitAnswerLinks(text: string): TextPart[] {
  return splitAddresses(text, kAnswerAddress);
}

// The row that follows the back end's request to open a mod's file page for the user.
export function downloadPageText(payload: { url: string; name?: string | null; reason?: string | null }, opened: boolean): string {
  const reason = payload.reason || "需要网页授权";
  const target = payload.name ? `\n目标：${payload.name}` : "";
  const body = opened
    ? "已打开文件页，请点一次「Mod manager download」或「Slow download」，管理器会自动接管下载。"
    : "请手动打开下面这个链接，点一次「Mod manager download」或「Slow download」，管理器会自动接管下载。";
  return `${reason}：${body}${target}\n${payload.url}`;
}

export function usageText(usage: { tokens: number; costYuan: number }): string {
  return `本轮 ${usage.tokens} tokens ≈ ${usage.costYuan.toFixed(4)} 元`;
}

export const kMaxImages = 3;

export interface PendingImage {
  id: string;
  dataUrl: string;
}

export function newImageId(now = Date.now()): string {
  const letters = Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `img-${now}-${letters}`;
}

// Of the files given only images count, and only the first three of them are read; a file that cannot be read
// is dropped.
export async function readImages(files: readonly File[], read: (file: File) => Promise<string>): Promise<string[]> {
  const images = files.filter((file) => file.type.startsWith("image/")).slice(0, kMaxImages);
  const urls = await Promise.all(images.map((file) => read(file).then((url) => url, () => null)));
  return urls.filter((url): url is string => url !== null);
}

// The images read fill the pending list up to three; the rest are left out.
export function appendImages(pending: PendingImage[], urls: readonly string[]): PendingImage[] {
  const room = Math.max(0, kMaxImages - pending.length);
  return [...pending, ...urls.slice(0, room).map((dataUrl) => ({ id: newImageId(), dataUrl }))];
}

export const imageFilesOf = (list: FileList | null | undefined): File[] =>
  list ? Array.from(list).filter((file) => file.type.startsWith("image/")) : [];

export function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}
