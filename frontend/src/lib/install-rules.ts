// Shared by the rules editor, the baseline dialog and the game dialogs that hold the rules while they are edited.
// A game's import and install rules as the page edits them: the merge of the user's own rules with those the
// content backend supplies, the editor's rows made from rules, and rules made back from the rows.
import type {
  ImportExtensionRule,
  ImportFolderRule,
  ImportInstallRules,
  ImportSingleModArchiveRule,
  PakSequenceRule,
  ParadoxRule,
  PureBaselineRule,
} from "../generated/commands";
import { classifyBaselinePath, type PathSystem } from "./baseline-paths";

export type { ImportInstallRules };

export interface InstallRow {
  id: string;
  filePattern: string;
  targetDir: string;
}
export interface SplitRow {
  id: string;
  pattern: string;
}
export type BaselineMode = "empty" | "snapshot";
export interface BaselineRow {
  id: string;
  relativePath: string;
  mode: BaselineMode;
}
export interface ParadoxSetting {
  enabled: boolean;
  gameKey: string;
  userSet: boolean;
}
export interface PakSetting {
  enabled: boolean;
  pattern: string;
  targetDir: string;
  nameTemplate: string;
  userSet: boolean;
}
export interface ClassFlags {
  install: boolean;
  split: boolean;
  baseline: boolean;
}
export interface RulesDraft {
  installRows: InstallRow[];
  splitRows: SplitRow[];
  baselineRows: BaselineRow[];
  paradox: ParadoxSetting;
  pak: PakSetting;
  flags: ClassFlags;
}

export const kPakPresetPattern = "*.pak";
export const kPakPresetTemplate = "re_chunk_000.pak.patch_{n:3}.pak";
export const kMissingPlaceholderText = "（模板里缺少 {n} 占位符）";

export interface ParadoxGame {
  key: string;
  name: string;
  canEnable: boolean;
  note: string;
}

export const kParadoxGames: readonly ParadoxGame[] = [
  { key: "eu4", name: "欧陆风云 IV", canEnable: true, note: "索引法已实测通过（确认游戏真的读了外部目录）" },
  { key: "hoi4", name: "钢铁雄心 IV", canEnable: true, note: "与 EU4 同代，机制相同" },
  { key: "stellaris", name: "群星", canEnable: true, note: "与 EU4 同代，机制相同" },
  { key: "ck3", name: "十字军之王 III", canEnable: true, note: "新版启动器以 sqlite 为准，绕过启动器是否可行尚未实测" },
  { key: "vic3", name: "维多利亚 3", canEnable: false, note: "没有 dlc_load.json，只能生成索引、无法启用" },
];

const randomPart = () =>
  Array.from({ length: 5 }, () => "0123456789abcdefghijklmnopqrstuvwxyz"[Math.floor(Math.random() * 36)]).join("");

export const newInstallRowId = () => `rule-${Date.now()}-${randomPart()}`;
export const newSplitRowId = () => `single-mod-${Date.now()}-${randomPart()}`;
export const newBaselineRowId = () => `pure-baseline-${Date.now()}-${randomPart()}`;

const list = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : []);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

// A target folder the content backend names must stay inside the game folder: the back end would refuse it
// anyway, and a merged rule the user never wrote should not even be offered.
export function isUnsafeTarget(targetDir: string): boolean {
  const target = targetDir.trim();
  return (
    /^[A-Za-z]:/.test(target) ||
    /^[\\/]/.test(target) ||
    target
      .replace(/\\/g, "/")
      .split("/")
      .some((piece) => piece.trim() === "..")
  );
}

function safeBackendRules(backend: ImportInstallRules, system: PathSystem): ImportInstallRules {
  const keepTarget = (rule: { targetDir?: unknown }) => !isUnsafeTarget(text(rule.targetDir));
  return {
    ...backend,
    extensionRules: list(backend.extensionRules).filter(keepTarget),
    folderRules: list(backend.folderRules).filter(keepTarget),
    pakSequenceRules: list(backend.pakSequenceRules).filter(keepTarget),
    pureBaselineRules: list(backend.pureBaselineRules).filter(
      (rule) => classifyBaselinePath(text(rule.relativePath), system).kind === "in-game",
    ),
  };
}

// The user's class flags decide, class by class, whose list counts.
export function mergeImportRules(
  local: ImportInstallRules | null | undefined,
  backend: ImportInstallRules | null | undefined,
  system: PathSystem = "windows",
): ImportInstallRules | null {
  const remote = backend ? safeBackendRules(backend, system) : null;
  if (!local) return remote;
  if (!remote) return local;
  const installFlag = local.extensionRulesUserSet === true || local.folderRulesUserSet === true;
  const splitFlag = local.singleModArchiveRulesUserSet === true;
  const baselineFlag = local.pureBaselineRulesUserSet === true;
  const pick = <T>(flag: boolean, mine: T[] | undefined, theirs: T[] | undefined): T[] =>
    flag ? list(mine) : list(theirs).length > 0 ? list(theirs) : list(mine);
  let paradox: ParadoxRule | null;
  if (local.paradox?.userSet === true) paradox = local.paradox;
  else if (remote.paradox) paradox = { ...remote.paradox, userSet: false };
  else paradox = local.paradox ?? null;
  const pakRules =
    local.pakSequenceUserSet === true
      ? list(local.pakSequenceRules)
      : list(remote.pakSequenceRules).length > 0
        ? list(remote.pakSequenceRules)
        : list(local.pakSequenceRules);
  return {
    extensionRules: pick(installFlag, local.extensionRules, remote.extensionRules),
    folderRules: pick(installFlag, local.folderRules, remote.folderRules),
    singleModArchiveRules: pick(splitFlag, local.singleModArchiveRules, remote.singleModArchiveRules),
    pureBaselineRules: pick(baselineFlag, local.pureBaselineRules, remote.pureBaselineRules),
    paradox,
    pakSequenceRules: pakRules,
    extensionRulesUserSet: installFlag,
    folderRulesUserSet: installFlag,
    singleModArchiveRulesUserSet: splitFlag,
    pureBaselineRulesUserSet: baselineFlag,
    pakSequenceUserSet: local.pakSequenceUserSet === true,
  };
}

export function installRowsFromRules(rules: ImportInstallRules | null | undefined): InstallRow[] {
  const groups = new Map<string, string[]>();
  const add = (target: string, value: string) => {
    const values = groups.get(target) ?? [];
    if (!values.includes(value)) values.push(value);
    groups.set(target, values);
  };
  for (const rule of list(rules?.extensionRules)) {
    const extension = text(rule.extension);
    add(text(rule.targetDir), extension.startsWith(".") ? extension : `.${extension}`);
  }
  for (const rule of list(rules?.folderRules)) add(text(rule.targetDir), text(rule.folderName));
  const rows = [...groups].map(([targetDir, values], index) => ({
    id: `rule-${index + 1}`,
    filePattern: values.join(","),
    targetDir,
  }));
  return rows.length > 0 ? rows : [{ id: newInstallRowId(), filePattern: "", targetDir: "" }];
}

const storedId = (id: unknown, fallback: string) => (typeof id === "string" && id !== "" ? id : fallback);

export function draftFromRules(rules: ImportInstallRules | null | undefined): RulesDraft {
  const paradox = rules?.paradox ?? null;
  const pak = list(rules?.pakSequenceRules)[0];
  return {
    installRows: installRowsFromRules(rules),
    splitRows: list(rules?.singleModArchiveRules)
      .filter((rule) => text(rule.pattern).trim() !== "")
      .map((rule, index) => ({ id: storedId(rule.id, `single-mod-${index + 1}`), pattern: text(rule.pattern) })),
    baselineRows: list(rules?.pureBaselineRules)
      .filter((rule) => text(rule.relativePath).trim() !== "")
      .map((rule, index) => ({
        id: storedId(rule.id, `pure-baseline-${index + 1}`),
        relativePath: text(rule.relativePath),
        mode: rule.mode === "empty" ? "empty" : "snapshot",
      })),
    paradox:
      paradox?.enabled === true && text(paradox.gameKey) !== ""
        ? { enabled: true, gameKey: text(paradox.gameKey), userSet: paradox.userSet === true }
        : { enabled: false, gameKey: "", userSet: paradox?.userSet === true },
    pak: pak
      ? {
          enabled: true,
          pattern: text(pak.pattern),
          targetDir: text(pak.targetDir),
          nameTemplate: text(pak.nameTemplate),
          userSet: false,
        }
      : { enabled: false, pattern: kPakPresetPattern, targetDir: "", nameTemplate: "", userSet: false },
    flags: {
      install: rules?.extensionRulesUserSet === true || rules?.folderRulesUserSet === true,
      split: rules?.singleModArchiveRulesUserSet === true,
      baseline: rules?.pureBaselineRulesUserSet === true,
    },
  };
}

const lastComponent = (piece: string) => piece.split(/[\\/]/).filter((part) => part !== "").pop() ?? piece;

export function rulesFromDraft(draft: RulesDraft, system: PathSystem = "windows"): ImportInstallRules {
  const extensionRules: ImportExtensionRule[] = [];
  const folderRules: ImportFolderRule[] = [];
  for (const row of draft.installRows) {
    const targetDir = row.targetDir.trim();
    const pieces = row.filePattern
      .split(/[,|]/)
      .map((piece) => piece.trim())
      .filter((piece) => piece !== "");
    for (const piece of pieces) {
      if (piece.startsWith(".")) {
        extensionRules.push({
          id: `ext-${extensionRules.length + 1}`,
          extension: piece.slice(1).toLowerCase(),
          targetDir,
          pathType: "relative",
        });
      } else {
        folderRules.push({
          id: `folder-${folderRules.length + 1}`,
          folderName: lastComponent(piece),
          targetDir,
          pathType: "relative",
        });
      }
    }
  }
  const singleModArchiveRules: ImportSingleModArchiveRule[] = [];
  for (const row of draft.splitRows) {
    const pattern = row.pattern.trim().replace(/\\/g, "/").replace(/\/+/g, "/").replace(/^\/+|\/+$/g, "");
    if (pattern === "") continue;
    singleModArchiveRules.push({ id: storedId(row.id, `single-mod-${singleModArchiveRules.length + 1}`), pattern });
  }
  const pureBaselineRules: PureBaselineRule[] = [];
  for (const row of draft.baselineRows) {
    const value = classifyBaselinePath(row.relativePath, system).value;
    if (value === "") continue;
    pureBaselineRules.push({
      id: storedId(row.id, `pure-baseline-${pureBaselineRules.length + 1}`),
      relativePath: value,
      mode: row.mode,
    });
  }
  const { paradox, pak, flags } = draft;
  let paradoxRule: ParadoxRule | null = null;
  if (paradox.enabled) paradoxRule = { enabled: true, gameKey: paradox.gameKey, userSet: paradox.userSet };
  else if (paradox.userSet) paradoxRule = { enabled: false, gameKey: paradox.gameKey, userSet: true };
  const pakSequenceRules: PakSequenceRule[] =
    pak.enabled && pak.pattern.trim() !== "" && pak.nameTemplate.trim() !== ""
      ? [{ id: "pak-seq-1", pattern: pak.pattern.trim(), targetDir: pak.targetDir.trim(), nameTemplate: pak.nameTemplate.trim() }]
      : [];
  return {
    extensionRules,
    folderRules,
    singleModArchiveRules,
    pureBaselineRules,
    paradox: paradoxRule,
    pakSequenceRules,
    extensionRulesUserSet: flags.install,
    folderRulesUserSet: flags.install,
    singleModArchiveRulesUserSet: flags.split,
    pureBaselineRulesUserSet: flags.baseline,
    pakSequenceUserSet: pak.userSet,
  };
}

// A new game's rules are sent only when they say something; otherwise the game is added without rules.
export function newGameRules(
  installRows: InstallRow[],
  splitRows: SplitRow[],
  paradox: ParadoxSetting,
  pak: PakSetting,
): ImportInstallRules | null {
  const rules = rulesFromDraft({
    installRows,
    splitRows,
    baselineRows: [],
    paradox,
    pak,
    flags: { install: true, split: true, baseline: false },
  });
  const meaningful =
    list(rules.extensionRules).length + list(rules.folderRules).length + list(rules.singleModArchiveRules).length +
      list(rules.pakSequenceRules).length >
      0 || rules.paradox?.enabled === true;
  return meaningful ? rules : null;
}

export function pakTemplatePreview(template: string): string {
  const match = /\{n(?::(\d+))?\}/.exec(template);
  if (!match) return kMissingPlaceholderText;
  const width = match[1] ? Number.parseInt(match[1], 10) : 0;
  const number = width > 0 ? "11".padStart(width, "0") : "11";
  return template.slice(0, match.index) + number + template.slice(match.index + match[0].length);
}
