// The import dialog's reasoning without the screen: which sources are chosen, whether the inspection matches
// them, whether a multi-mod source is split, and the request the dialog hands to the import.
import { gameRootTargetText, withSeparator, type PathSeparator } from "../../lib/path-text";

export type ImportMode = "single" | "batch" | "pack";
export type SplitDecision = "single" | "split" | "ambiguous";

export interface Inspection {
  sourcePath: string;
  imageCount: number;
  textCount: number;
  detectedGroupModCount: number;
  detectedGroupName: string | null;
  splitDecision: SplitDecision;
  inferredName: string | null;
  folderRulePaths: string[];
  // Where each file goes in the game once the mod is enabled (for a game with a folder).
  installTargets: InstallTarget[];
}

export interface InstallTarget {
  sourcePath: string;
  targetPath: string;
}

export interface ImportRequest {
  mode: ImportMode;
  sourcePath: string;
  sourcePaths: string[];
  name: string | null;
  splitGroupArchive: boolean;
}

export interface SourceState {
  sourceList: string[];
  firstSource: string;
}

export function sourcesFromPaths(paths: readonly string[]): SourceState {
  const kept = paths.map((path) => path.trim()).filter((path) => path !== "");
  return { sourceList: kept.length > 1 ? kept : [], firstSource: kept[0] ?? "" };
}

export function currentSources(sourceList: readonly string[], firstSource: string): string[] {
  if (sourceList.length > 0) return [...sourceList];
  const first = firstSource.trim();
  return first === "" ? [] : [first];
}

const blankToNull = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);

export function parseInspection(answer: unknown): Inspection | null {
  if (answer === null || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  const count = (value: unknown) => (Array.isArray(value) ? value.length : 0);
  const decision = raw.splitDecision === "split" || raw.splitDecision === "ambiguous" ? raw.splitDecision : "single";
  const matches = Array.isArray(raw.ruleMatches) ? raw.ruleMatches : [];
  const targets = Array.isArray(raw.installTargets) ? raw.installTargets : [];
  return {
    sourcePath: typeof raw.sourcePath === "string" ? raw.sourcePath : "",
    imageCount: count(raw.imageFiles),
    textCount: count(raw.textFiles),
    detectedGroupModCount: typeof raw.detectedGroupModCount === "number" ? raw.detectedGroupModCount : 0,
    detectedGroupName: blankToNull(raw.detectedGroupName),
    splitDecision: decision,
    inferredName: blankToNull(raw.inferredName),
    folderRulePaths: matches
      .filter((match): match is Record<string, unknown> => match !== null && typeof match === "object")
      .filter((match) => match.ruleKind === "folder" && typeof match.sourcePath === "string")
      .map((match) => match.sourcePath as string),
    installTargets: targets
      .filter((target): target is Record<string, unknown> => target !== null && typeof target === "object")
      .filter((target) => typeof target.sourcePath === "string" && typeof target.targetPath === "string")
      .map((target) => ({ sourcePath: target.sourcePath as string, targetPath: target.targetPath as string })),
  };
}

// A target below the game's folder is shown from "游戏根目录"; one elsewhere (a rule's absolute folder) as it is.
export function installTargetText(target: string, installDir: string | null | undefined, separator: PathSeparator): string {
  const root = (installDir ?? "").trim().replace(/[\\/]+$/, "");
  const shown = withSeparator(target, separator);
  if (root === "") return shown;
  const rootShown = withSeparator(root, separator);
  return shown.startsWith(rootShown + separator) ? gameRootTargetText(shown.slice(rootShown.length + 1), separator) : shown;
}

export function inspectionInStep(sources: readonly string[], inspection: Inspection | null): boolean {
  return sources.length !== 1 || inspection === null || inspection.sourcePath.trim() === sources[0];
}

export interface SplitState {
  offered: boolean;
  forced: boolean;
  checked: boolean;
}

export function splitState(sources: readonly string[], inspection: Inspection | null, ticked: boolean): SplitState {
  const decision = inspection?.splitDecision ?? "single";
  const offered = sources.length <= 1 && decision !== "single";
  const forced = sources.length <= 1 && decision === "split";
  return { offered, forced, checked: forced || (offered && ticked) };
}

export function splitExplanation(sources: readonly string[], inspection: Inspection | null): string {
  if (sources.length > 1) return "批量导入多个来源时固定按普通顺序逐个导入，每个来源保持为一个 MOD。";
  const decision = inspection?.splitDecision ?? "single";
  if (decision === "split")
    return `拆分规则检测到 ${inspection?.detectedGroupModCount ?? 0} 个 MOD，将自动拆开导入并按同一系列聚合展示。`;
  if (decision === "ambiguous")
    return "当前结构存在多个候选单元，但并不明确。默认整包导入；勾选后可手动按同一系列拆分并聚合展示。";
  return "当前来源会按单个 MOD 导入，不启用自动拆分。";
}

export const lastPathComponent = (path: string) => path.split(/[\\/]/).filter((piece) => piece !== "").pop() ?? path;

export function buildImportRequest(
  mode: ImportMode,
  sources: readonly string[],
  inspection: Inspection | null,
  split: SplitState,
): ImportRequest {
  const requestMode: ImportMode = mode === "pack" ? "pack" : sources.length > 1 ? "batch" : "single";
  let name: string | null = null;
  if (sources.length === 1) {
    const fileName = lastPathComponent(sources[0]);
    name =
      inspection && inspection.detectedGroupModCount >= 2
        ? (inspection.detectedGroupName ?? fileName)
        : (inspection?.inferredName ?? fileName);
  }
  return {
    mode: requestMode,
    sourcePath: sources[0] ?? "",
    sourcePaths: [...sources],
    name,
    splitGroupArchive: mode !== "pack" && split.offered ? split.checked : false,
  };
}
