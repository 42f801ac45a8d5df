// Display formats of catalogue cards and the card download request.
import type { CardDownloadRequest } from "../../generated/commands";

export const kCatalogSortChoices = [
  { value: "hot", label: "下载", hint: "按总下载量从高到低" },
  { value: "endorsements", label: "点赞", hint: "按点赞（endorse）数从高到低" },
  { value: "createdAt", label: "发布日期", hint: "最新发布的在前" },
  { value: "updatedAt", label: "最后更新", hint: "最近更新的在前" },
  { value: "name", label: "模组名称", hint: "按名称字母序" },
  { value: "size", label: "文件大小", hint: "按体积从大到小" },
] as const;

export type CatalogSort = (typeof kCatalogSortChoices)[number]["value"];

const kSizeUnits = ["B", "KB", "MB", "GB"];

export function formatCatalogSize(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "—";
  let size = value;
  let unit = 0;
  while (size >= 1024 && unit < kSizeUnits.length - 1) {
    size /= 1024;
    unit += 1;
  }
  return `${size >= 100 ? size.toFixed(0) : size.toFixed(1)} ${kSizeUnits[unit]}`;
}

export function formatCatalogCount(value: number): string {
  return value >= 10_000 ? `${(value / 10_000).toFixed(1)}万` : String(value);
}

const kMinute = 60_000;
const kHour = 60 * kMinute;
const kDay = 24 * kHour;

export function formatRelativeTime(date: string | null | undefined, now: number = Date.now()): string {
  if (!date) return "";
  const time = Date.parse(date);
  if (Number.isNaN(time)) return "";
  const d = now - time;
  if (d < kMinute) return "刚刚";
  if (d < kHour) return `${Math.floor(d / kMinute)} 分钟前`;
  if (d < kDay) return `${Math.floor(d / kHour)} 小时前`;
  if (d < 30 * kDay) return `${Math.floor(d / kDay)} 天前`;
  if (d < 365 * kDay) return `${Math.floor(d / (30 * kDay))} 个月前`;
  return `${Math.floor(d / (365 * kDay))} 年前`;
}

export interface CatalogMod {
  id: number | string;
  name: string;
  summary?: string | null;
  iconUrl?: string | null;
  pageUrl?: string | null;
}

export type { CardDownloadRequest };

export function cardDownloadRequest(
  source: string,
  domain: string,
  mod: CatalogMod,
  fileId?: number | string | null,
): CardDownloadRequest {
  return {
    source,
    domain,
    // The back end decodes catalogue ids as text, whichever site they come from.
    modId: String(mod.id),
    fileId: fileId === undefined || fileId === null ? null : String(fileId),
    name: mod.name,
    description: mod.summary ? mod.summary : null,
    imageUrl: mod.iconUrl || null,
    pageUrl: mod.pageUrl || null,
  };
}
