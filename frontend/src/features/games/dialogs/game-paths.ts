// Launch paths, install folders and executable names as the game dialogs read and write them. Users paste paths
// with either separator, so both split; what is written back uses the separator of the system the program runs on.
import type { PathSeparator } from "../../../lib/path-text";

export function pathPieces(path: string): string[] {
  return path.split(/[\\/]+/).filter((piece) => piece !== "");
}

export function lastComponent(path: string): string {
  const pieces = pathPieces(path);
  return pieces[pieces.length - 1] ?? "";
}

export function launchLevelValue(levelText: string): number {
  const level = Number.parseInt(levelText, 10);
  return Number.isFinite(level) && level > 0 ? level : 0;
}

// The level counts parent folders from the executable: 1 is the executable's own folder. A level that climbs past
// the first piece leaves no folder.
export function installDirFromLaunchPath(launchPath: string, levelText: string, separator: PathSeparator): string {
  const pieces = pathPieces(launchPath);
  const level = launchLevelValue(levelText) || 1;
  if (pieces.length <= level) return "";
  const folder = pieces.slice(0, pieces.length - level).join(separator);
  // A POSIX path keeps its root, else "/home/u/G" would come back as the relative "home/u/G".
  return separator === "/" && launchPath.startsWith("/") ? `/${folder}` : folder;
}

const isAbsoluteHint = (hint: string) => /^[A-Za-z]:[\\/]/.test(hint) || hint.startsWith("\\\\") || hint.startsWith("/");

export function joinLaunchPath(folder: string, executableHint: string, separator: PathSeparator): string {
  if (folder === "" || executableHint === "") return "";
  if (isAbsoluteHint(executableHint)) return executableHint;
  return `${folder.replace(/[\\/]+$/, "")}${separator}${executableHint.replace(/^[\\/]+/, "")}`;
}

const kNativeSuffixes = [".sh", ".x86_64", ".x86", ".appimage"];

// On Windows a game starts from an .exe; elsewhere also from a native executable, which often has no extension.
export function isExecutableName(text: string, os: string | null | undefined): boolean {
  const name = text.trim().toLowerCase();
  if (name === "") return false;
  if (name.endsWith(".exe")) return true;
  if (!os || os.toLowerCase().startsWith("win")) return false;
  if (kNativeSuffixes.some((suffix) => name.endsWith(suffix))) return true;
  return !lastComponent(name).includes(".");
}

// Non-digits typed into the level are dropped; an emptied field reads 0.
export function levelInput(text: string): string {
  const digits = text.replace(/\D+/g, "");
  return digits === "" ? "0" : digits;
}

// What the level means for the chosen executable: the folders 0 (same as 1), 1 and 2 give, none without a path.
export function levelHint(launchPath: string, separator: PathSeparator): string | null {
  const own = installDirFromLaunchPath(launchPath, "1", separator);
  if (own === "") return null;
  const parent = installDirFromLaunchPath(launchPath, "2", separator);
  return `0 或 1：${own}（程序所在文件夹）；2：${parent || "（无）"}`;
}
