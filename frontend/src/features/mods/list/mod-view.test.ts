// The order of the mods table's rows: prerequisites first in every sort, the name key, categories, and series.
import { describe, expect, it } from "vitest";
import type { ModRecord } from "../../../client/types";
import { currentOrderNames, listRows, nameKey, renderedRange, rowRecords, sortRecords, type SortEntry } from "./mod-view";

const mod = (fileName: string, extra: Partial<ModRecord> = {}): ModRecord => ({
  fileName,
  name: fileName,
  enabled: false,
  modType: "",
  sizeBytes: 0,
  ...extra,
});

const sortedNames = (mods: ModRecord[], sort: SortEntry[]) =>
  sortRecords(rowRecords(mods), sort).map((record) => record.fileName);

describe("name key", () => {
  it.each([
    ["  Better UI  ", "Bet"],
    ["xX x Better UI", "Bet"],
    ["【画质】 Better UI", "Bet"],
    ["x 【画质】Better", "Bet"],
    ["xylophone", "ylo"],
    ["【未闭合 Name", "【未闭"],
    ["中文名称模组", "中文名"],
  ])("%j → %j", (name, key) => expect(nameKey(name)).toBe(key));
});

describe("row order", () => {
  const prerequisite = mod("lib.zip", { name: "zzz 框架", modType: "前置", sizeBytes: 1 });
  const big = mod("big.zip", { name: "Big", sizeBytes: 9_000, enabled: true });
  const small = mod("small.zip", { name: "Small", sizeBytes: 10 });

  it.each<SortEntry>([
    { key: "order", direction: "asc" },
    { key: "order", direction: "desc" },
    { key: "name", direction: "asc" },
    { key: "name", direction: "desc" },
    { key: "size", direction: "desc" },
    { key: "size", direction: "asc" },
    { key: "status", direction: "desc" },
    { key: "category", direction: "desc" },
  ])("puts a prerequisite mod first when sorting by $key $direction", (entry) => {
    expect(sortedNames([big, small, prerequisite], [entry])[0]).toBe("lib.zip");
  });

  it("lets the load order decide between names whose keys agree in three characters", () => {
    const mods = [mod("2.zip", { name: "【画质】Better Shadows" }), mod("1.zip", { name: "Bethany" }), mod("3.zip", { name: "Alpha" })];
    expect(sortedNames(mods, [{ key: "name", direction: "asc" }])).toEqual(["3.zip", "2.zip", "1.zip"]);
  });

  it("sorts a name with leading x's by what follows them", () => {
    const mods = [mod("b.zip", { name: "Beta" }), mod("x.zip", { name: "xX Alpha" }), mod("c.zip", { name: "Charlie" })];
    expect(sortedNames(mods, [{ key: "name", direction: "asc" }])).toEqual(["x.zip", "b.zip", "c.zip"]);
  });

  it("puts Latin categories before Chinese ones ascending and after them descending", () => {
    const mods = [mod("cn.zip", { modType: "画质" }), mod("en.zip", { modType: "Graphics" }), mod("none.zip")];
    expect(sortedNames(mods, [{ key: "category", direction: "asc" }])).toEqual(["en.zip", "cn.zip", "none.zip"]);
    expect(sortedNames(mods, [{ key: "category", direction: "desc" }])).toEqual(["none.zip", "cn.zip", "en.zip"]);
  });

  it("compares numbers in names by value", () => {
    const mods = [mod("10.zip", { name: "v10" }), mod("9.zip", { name: "v9" })];
    expect(sortedNames(mods, [{ key: "name", direction: "asc" }])).toEqual(["9.zip", "10.zip"]);
  });

  it("keeps the display order, appends mods it does not name and moves prerequisites to the front", () => {
    const mods = [mod("a"), mod("b"), mod("p", { modType: " 前置 " }), mod("c")];
    expect(currentOrderNames(mods, ["c", "gone", "a"])).toEqual(["p", "c", "a", "b"]);
    expect(currentOrderNames(mods, null)).toEqual(["p", "a", "b", "c"]);
  });
});

describe("series rows", () => {
  it("shows one series row in place of its first member; opened, its members follow by place in the series", () => {
    const series = (fileName: string, groupIndex: number) =>
      mod(fileName, { groupId: "s1", groupName: "大型合集", groupIndex });
    const mods = [
      mod("p1"),
      mod("p2"),
      series("s-c", 2),
      mod("p4"),
      mod("p5"),
      mod("p6"),
      series("s-a", 0),
      mod("p8"),
      series("s-b", 1),
    ];
    const sorted = sortRecords(rowRecords(mods), [{ key: "order", direction: "asc" }]);
    const closed = listRows(sorted, new Set());
    expect(closed.map((row) => (row.kind === "series" ? "series" : row.record.fileName))).toEqual([
      "p1", "p2", "series", "p4", "p5", "p6", "p8",
    ]);
    const open = listRows(sorted, new Set(["s1"]));
    expect(open.slice(2, 6).map((row) => (row.kind === "series" ? "series" : `${row.record.fileName}`))).toEqual([
      "series", "s-a", "s-b", "s-c",
    ]);
    expect(open[3]).toMatchObject({ kind: "member", place: 1 });
  });

  it("treats a mod with a group id but no group name as a plain row", () => {
    const rows = listRows(rowRecords([mod("a", { groupId: "s1" })]), new Set());
    expect(rows[0].kind).toBe("mod");
  });
});

describe("rendered range", () => {
  it.each([
    [0, 560, 5000, 0, 20],
    [5000, 560, 5000, 92, 120],
    [5030, 545, 5000, 92, 120],
    [249_500, 560, 5000, 4982, 5000],
    [0, 560, 3, 0, 3],
  ])("top %i, height %i, %i rows → %i … %i", (top, height, count, start, end) => {
    expect(renderedRange(top, height, count)).toEqual({ start, end });
  });
});
