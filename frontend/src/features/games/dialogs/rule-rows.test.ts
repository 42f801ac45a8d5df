import { describe, expect, it } from "vitest";
import { emptyRules, installRuleCount } from "./rule-rows";

describe("the install rules card's count", () => {
  const ext = (extension: string, targetDir: string) => ({ id: extension, extension, targetDir, pathType: "relative" });
  const folder = (folderName: string, targetDir: string) => ({ id: folderName, folderName, targetDir, pathType: "relative" });
  it.each([
    ["no rules", [], [], 0],
    ["two extensions and a folder for one target: one row", [ext("pak", "Paks"), ext("sig", "Paks")], [folder("mods", "Paks")], 1],
    ["one rule for each of two targets: two rows", [ext("dll", "bin")], [folder("BepInEx", "")], 2],
    ["a folder rule without a name: no row", [], [folder(" ", "mods")], 0],
  ])("%s", (_name, extensionRules, folderRules, count) => {
    expect(installRuleCount({ ...emptyRules(), extensionRules, folderRules } as never)).toBe(count);
  });
});
