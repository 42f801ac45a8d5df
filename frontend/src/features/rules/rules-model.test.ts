import { describe, expect, it } from "vitest";
import {
  draftFromRules,
  installRowsFromRules,
  kMissingPlaceholderText,
  mergeImportRules,
  pakTemplatePreview,
  rulesFromDraft,
  type ImportInstallRules,
  type InstallRow,
} from "../../lib/install-rules";

const draftWith = (installRows: InstallRow[]) => ({ ...draftFromRules(null), installRows });

describe("install rows and rules", () => {
  it("groups stored rules by target and gives the same rules back with new ids", () => {
    const stored: ImportInstallRules = {
      extensionRules: [{ id: "keep-a", extension: "pak", targetDir: "Paks", pathType: "relative" }],
      folderRules: [{ id: "keep-b", folderName: "BepInEx", targetDir: "Paks", pathType: "relative" }],
    };
    const rows = installRowsFromRules(stored);
    expect(rows).toEqual([{ id: "rule-1", filePattern: ".pak,BepInEx", targetDir: "Paks" }]);
    const saved = rulesFromDraft(draftWith(rows));
    expect(saved.extensionRules).toEqual([{ id: "ext-1", extension: "pak", targetDir: "Paks", pathType: "relative" }]);
    expect(saved.folderRules).toEqual([{ id: "folder-1", folderName: "BepInEx", targetDir: "Paks", pathType: "relative" }]);
  });

  it.each([
    [".PAK|.Dll, mods", " Mods ", ["pak", "dll"], ["mods"], "Mods"],
    ["bin/x64", "", [], ["x64"], ""],
    ["*", "", [], ["*"], ""],
    [" , | ", "x", [], [], "x"],
  ])("pattern %j to %j", (filePattern, targetDir, extensions, folders, target) => {
    const saved = rulesFromDraft(draftWith([{ id: "r", filePattern, targetDir }]));
    expect(saved.extensionRules?.map((rule) => rule.extension)).toEqual(extensions);
    expect(saved.folderRules?.map((rule) => rule.folderName)).toEqual(folders);
    for (const rule of [...(saved.extensionRules ?? []), ...(saved.folderRules ?? [])]) expect(rule.targetDir).toBe(target);
  });

  it("saves a rule that was stored as absolute as relative", () => {
    const stored: ImportInstallRules = {
      extensionRules: [{ id: "x", extension: ".dll", targetDir: "bin", pathType: "absolute" }],
    };
    const saved = rulesFromDraft(draftFromRules(stored));
    expect(saved.extensionRules).toEqual([{ id: "ext-1", extension: "dll", targetDir: "bin", pathType: "relative" }]);
  });

  it("gives one empty row without rules", () => {
    const rows = installRowsFromRules(null);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ filePattern: "", targetDir: "" });
    expect(rows[0].id).toMatch(/^rule-\d+-[0-9a-z]{5}$/);
  });

  it("keeps a pak switch turned off as the user's choice", () => {
    const draft = draftFromRules({ pakSequenceRules: [{ id: "p", pattern: "*.pak", targetDir: "", nameTemplate: "{n}" }] });
    const saved = rulesFromDraft({ ...draft, pak: { ...draft.pak, enabled: false, userSet: true } });
    expect(saved.pakSequenceRules).toEqual([]);
    expect(saved.pakSequenceUserSet).toBe(true);
  });
});

describe("merge of local and backend rules", () => {
  const local: ImportInstallRules = {
    extensionRules: [{ id: "l", extension: "dll", targetDir: "Local" }],
    pureBaselineRules: [{ id: "lb", relativePath: "mods", mode: "empty" }],
    singleModArchiveRules: [{ id: "ls", pattern: "local" }],
  };
  const backend: ImportInstallRules = {
    extensionRules: [
      { id: "b1", extension: "pak", targetDir: "Paks" },
      { id: "b2", extension: "exe", targetDir: "C:\\Windows" },
      { id: "b3", extension: "ini", targetDir: "/etc" },
      { id: "b4", extension: "dat", targetDir: "Paks/../../x" },
    ],
    folderRules: [],
    singleModArchiveRules: [{ id: "bs", pattern: "remote" }],
    pureBaselineRules: [
      { id: "bb1", relativePath: "Content/Paks/~mods", mode: "empty" },
      { id: "bb2", relativePath: "D:\\Other", mode: "empty" },
      { id: "bb3", relativePath: "../up", mode: "empty" },
    ],
  };

  it.each([
    ["no flags: the backend wins where it has rules", {}, ["pak"], ["remote"], ["Content/Paks/~mods"]],
    ["install flag: local install rules", { folderRulesUserSet: true }, ["dll"], ["remote"], ["Content/Paks/~mods"]],
    ["split flag", { singleModArchiveRulesUserSet: true }, ["pak"], ["local"], ["Content/Paks/~mods"]],
    ["baseline flag", { pureBaselineRulesUserSet: true }, ["pak"], ["remote"], ["mods"]],
  ])("%s", (_name, flags, extensions, splits, baselines) => {
    const merged = mergeImportRules({ ...local, ...flags }, backend);
    expect(merged?.extensionRules?.map((rule) => rule.extension)).toEqual(extensions);
    expect(merged?.singleModArchiveRules?.map((rule) => rule.pattern)).toEqual(splits);
    expect(merged?.pureBaselineRules?.map((rule) => rule.relativePath)).toEqual(baselines);
  });

  it("never takes an absolute or climbing backend target, also without local rules", () => {
    const merged = mergeImportRules(null, backend);
    expect(merged?.extensionRules?.map((rule) => rule.id)).toEqual(["b1"]);
    expect(merged?.pureBaselineRules?.map((rule) => rule.id)).toEqual(["bb1"]);
    const linux = mergeImportRules(null, { pureBaselineRules: [{ id: "x", relativePath: "/home/u/mods" }] }, "linux");
    expect(linux?.pureBaselineRules).toEqual([]);
  });

  it("falls back to local lists when every backend rule was dropped", () => {
    const merged = mergeImportRules(local, { extensionRules: [{ id: "b", extension: "exe", targetDir: "\\\\share\\x" }] });
    expect(merged?.extensionRules?.map((rule) => rule.id)).toEqual(["l"]);
  });

  it("takes the paradox mode by the user's flag", () => {
    const remote = { paradox: { enabled: true, gameKey: "eu4" } };
    expect(mergeImportRules({ paradox: { enabled: false, gameKey: "", userSet: true } }, remote)?.paradox).toEqual({
      enabled: false,
      gameKey: "",
      userSet: true,
    });
    expect(mergeImportRules({}, remote)?.paradox).toEqual({ enabled: true, gameKey: "eu4", userSet: false });
  });
});

describe("pak template preview", () => {
  it.each([
    ["re_chunk_000.pak.patch_{n:3}.pak", "re_chunk_000.pak.patch_011.pak"],
    ["{n}", "11"],
    ["{n:0}", "11"],
    ["a{n:4}b{n}", "a0011b{n}"],
    ["patch.pak", kMissingPlaceholderText],
  ])("%s", (template, preview) => expect(pakTemplatePreview(template)).toBe(preview));
});
