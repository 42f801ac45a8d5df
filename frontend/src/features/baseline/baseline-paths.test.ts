import { describe, expect, it } from "vitest";
import {
  baselineFooterText,
  classifyBaselinePath,
  kForeignPathHint,
  kInvalidHint,
  summariseBaselinePaths,
  type PathSystem,
} from "../../lib/baseline-paths";

describe("baseline folder classifier", () => {
  it.each<[PathSystem, string, string, string]>([
    ["windows", "  ", "empty", ""],
    ["windows", "\\Games\\Mods\\", "outside", "\\Games\\Mods"],
    ["windows", "bin\\\\mods\\", "in-game", "bin/mods"],
    ["windows", "C:\\Games\\..\\Windows", "invalid", "C:\\Games\\..\\Windows"],
    ["windows", "E:\\Mods\\", "outside", "E:\\Mods"],
    ["windows", "\\\\server\\share\\mods", "outside", "\\\\server\\share\\mods"],
    ["windows", "/mods/", "outside", "/mods"],
    ["windows", "//bin///mods//", "outside", "//bin///mods"],
    ["windows", "mods / .. ", "invalid", "mods / .."],
    ["linux", "/home/u/mods/", "outside", "/home/u/mods"],
    ["linux", "C:\\Games", "invalid", "C:\\Games"],
    ["linux", "\\\\server\\share", "invalid", "\\\\server\\share"],
    ["linux", "bin//mods/", "in-game", "bin/mods"],
    ["linux", "/opt/../etc", "invalid", "/opt/../etc"],
  ])("%s %j is %s", (system, typed, kind, value) => {
    expect(classifyBaselinePath(typed, system)).toMatchObject({ kind, value });
  });

  it.each<[PathSystem, string, string]>([
    ["linux", "C:\\Games", kForeignPathHint],
    ["linux", "d:/mods", kForeignPathHint],
    ["linux", "\\\\server\\share", kForeignPathHint],
    ["linux", "/opt/../etc", kInvalidHint],
    ["windows", "C:\\Games\\..\\x", kInvalidHint],
  ])("%s %j is refused with its own hint", (system, typed, hint) => {
    expect(classifyBaselinePath(typed, system)).toMatchObject({ kind: "invalid", hint });
  });

  it("counts the classes for the footer", () => {
    expect(baselineFooterText(summariseBaselinePaths(["D:\\Mods"]))).toBe("当前：游戏内 0 条、游戏外 1 条。");
    const mixed = summariseBaselinePaths(["mods", "../x", "E:\\y", ""]);
    expect(mixed).toEqual({ inGame: 1, outside: ["E:\\y"], invalid: ["../x"] });
    expect(baselineFooterText(mixed)).toBe("当前：游戏内 1 条、游戏外 1 条、无效 1 条。");
    expect(baselineFooterText(summariseBaselinePaths(["../x"]))).toBe("");
  });
});
