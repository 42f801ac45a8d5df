// The parts of a game's rules that the game dialogs count or edit themselves; the full editors plug in from outside.
import type { ImportInstallRules } from "../../../client/import-rules";
import { installRowsFromRules, type ImportInstallRules as CommandRules } from "../../../lib/install-rules";

type Row = Record<string, unknown>;
const filled = (value: unknown) => typeof value === "string" && value.trim() !== "";

export function emptyRules(): ImportInstallRules {
  return {
    extensionRules: [],
    folderRules: [],
    singleModArchiveRules: [],
    pureBaselineRules: [],
    pakSequenceRules: [],
    paradox: null,
    extensionRulesUserSet: false,
    folderRulesUserSet: false,
    singleModArchiveRulesUserSet: false,
    pureBaselineRulesUserSet: false,
    pakSequenceUserSet: false,
  };
}

// The rules editor shows one row per target folder, holding every extension and folder name that goes there;
// the card counts those rows, not the rules they are saved as.
export function installRuleCount(rules: ImportInstallRules): number {
  return installRowsFromRules(rules as CommandRules).filter((row) => row.filePattern.trim() !== "").length;
}

export function baselineRuleCount(rules: ImportInstallRules): number {
  return (rules.pureBaselineRules as Row[]).filter((rule) => filled(rule?.relativePath)).length;
}

export function splitRows(rules: ImportInstallRules): string[] {
  return (rules.singleModArchiveRules as Row[]).map((rule) => (typeof rule?.pattern === "string" ? rule.pattern : ""));
}

// Rows keep the ids of the rules they came from so that an edit does not read as a new rule.
export function withSplitRows(rules: ImportInstallRules, rows: string[]): ImportInstallRules {
  const previous = rules.singleModArchiveRules as Row[];
  return {
    ...rules,
    singleModArchiveRules: rows.map((pattern, index) => ({
      id: previous[index]?.id ?? `single-mod-${Date.now().toString(36)}-${index}`,
      pattern,
    })),
    singleModArchiveRulesUserSet: true,
  };
}

// Blank split rows are not rules.
export function rulesForSave(rules: ImportInstallRules): ImportInstallRules {
  return { ...rules, singleModArchiveRules: (rules.singleModArchiveRules as Row[]).filter((rule) => filled(rule?.pattern)) };
}

export function hasAnyRule(rules: ImportInstallRules): boolean {
  return (
    rules.extensionRules.length + rules.folderRules.length + rules.singleModArchiveRules.length +
      rules.pureBaselineRules.length + rules.pakSequenceRules.length > 0 || rules.paradox !== null
  );
}
