import { describe, expect, it } from "vitest";
import { cardDownloadRequest, formatCatalogCount, formatCatalogSize, formatRelativeTime } from "./catalog-format";

describe("catalogue formats", () => {
  it.each([
    [1_048_576, "1.0 MB"],
    [0, "—"],
    [-5, "—"],
    [Number.NaN, "—"],
    [1536, "1.5 KB"],
    [120 * 1_048_576, "120 MB"],
    [512, "512 B"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("size %s is %s", (value, text) => expect(formatCatalogSize(value)).toBe(text));

  it.each([
    [9999, "9999"],
    [12_345, "1.2万"],
    [10_000, "1.0万"],
  ])("count %s is %s", (value, text) => expect(formatCatalogCount(value)).toBe(text));

  const now = Date.parse("2026-06-01T00:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const day = 86_400_000;
  it.each([
    ["future", ago(-day), "刚刚"],
    ["30 s", ago(30_000), "刚刚"],
    ["5 min", ago(5 * 60_000), "5 分钟前"],
    ["3 h", ago(3 * 3_600_000), "3 小时前"],
    ["29 d", ago(29 * day), "29 天前"],
    ["45 d", ago(45 * day), "1 个月前"],
    ["400 d", ago(400 * day), "1 年前"],
    ["unreadable", "not a date", ""],
  ])("relative time %s", (_name, date, text) => expect(formatRelativeTime(date, now)).toBe(text));

  it("builds the card download request", () => {
    expect(cardDownloadRequest("nexus", "skyrim", { id: 5, name: "M", summary: "", iconUrl: null, pageUrl: "https://p" })).toEqual({
      source: "nexus",
      domain: "skyrim",
      modId: "5",
      fileId: null,
      name: "M",
      description: null,
      imageUrl: null,
      pageUrl: "https://p",
    });
  });
});
