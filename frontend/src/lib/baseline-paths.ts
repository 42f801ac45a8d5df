// Shared by the rules editor (merge of backend folders, rules from rows) and the baseline dialog.
// Sorting the folders a pure baseline covers: inside the game folder, outside it (absolute), or refused. A restore
// empties or replaces every one of them, so anything that may climb out of the game folder is refused outright.
export type BaselinePathKind = "empty" | "invalid" | "outside" | "in-game";
export type PathSystem = "windows" | "linux";

export interface BaselinePathClass {
  kind: BaselinePathKind;
  value: string;
  hint: string;
}

export const kInvalidHint = "路径里不能有 “..” —— 它可能指向游戏目录之外，会被拒绝";
export const kOutsideHint = "游戏根目录之外的绝对路径（恢复时会清空/还原这个文件夹）";
export const kInGameHint = "游戏根目录内的相对路径";
export const kForeignPathHint = "这是 Windows 的盘符或共享路径，在本系统上无效，会被拒绝";

// The summary's "os" decides how an absolute folder is written; anything not Windows is taken as Linux.
export function pathSystemOf(os: string | null | undefined): PathSystem {
  return !os || os.toLowerCase().startsWith("win") ? "windows" : "linux";
}

const hasParentPiece = (text: string) =>
  text
    .replace(/\\/g, "/")
    .split("/")
    .some((piece) => piece.trim() === "..");

const kDrive = /^[A-Za-z]:[\\/]/;
const kUnc = /^(\\\\|\/\/)/;

// On Linux a Windows drive or share path can only be a mistake; it is refused rather than read as relative.
export function classifyBaselinePath(typed: string, system: PathSystem = "windows"): BaselinePathClass {
  const text = typed.trim();
  if (text === "") return { kind: "empty", value: "", hint: "" };
  if (hasParentPiece(text)) return { kind: "invalid", value: text, hint: kInvalidHint };
  if (system === "linux" && (/^[A-Za-z]:/.test(text) || text.startsWith("\\\\")))
    return { kind: "invalid", value: text, hint: kForeignPathHint };
  const absolute = system === "linux" ? text.startsWith("/") : kDrive.test(text) || kUnc.test(text) || /^[\\/]/.test(text);
  if (absolute) {
    const trimmed = text.replace(/[\\/]+$/, "");
    return { kind: "outside", value: trimmed === "" ? text.slice(0, 1) : trimmed, hint: kOutsideHint };
  }
  const value = text.replace(/\\/g, "/").replace(/\/+/g, "/").replace(/^\/+|\/+$/g, "");
  return { kind: "in-game", value, hint: kInGameHint };
}

export interface BaselinePathSummary {
  inGame: number;
  outside: string[];
  invalid: string[];
}

export function summariseBaselinePaths(folders: readonly string[], system: PathSystem = "windows"): BaselinePathSummary {
  const summary: BaselinePathSummary = { inGame: 0, outside: [], invalid: [] };
  for (const folder of folders) {
    const sorted = classifyBaselinePath(folder, system);
    if (sorted.kind === "in-game") summary.inGame += 1;
    else if (sorted.kind === "outside") summary.outside.push(sorted.value);
    else if (sorted.kind === "invalid") summary.invalid.push(sorted.value);
  }
  return summary;
}

export function outsideFoldersText(outside: readonly string[]): string {
  return [
    "⚠️ 下面这些目录**不在游戏根目录里**，恢复纯净化时会按各自的恢复方式被整体处理：",
    ...outside.map((folder) => `· ${folder}`),
  ].join("\n");
}

// The footer under the baseline list; empty when there is nothing valid to count.
export function baselineFooterText(summary: BaselinePathSummary): string {
  if (summary.inGame === 0 && summary.outside.length === 0) return "";
  let text = `当前：游戏内 ${summary.inGame} 条`;
  if (summary.outside.length > 0) text += `、游戏外 ${summary.outside.length} 条`;
  if (summary.invalid.length > 0) text += `、无效 ${summary.invalid.length} 条`;
  return `${text}。`;
}
