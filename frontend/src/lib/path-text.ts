// Paths shown to the user are written with the separator of the system the program runs on.
import { useQuery } from "@tanstack/react-query";
import { getAppSummary } from "../client/commands";

export type PathSeparator = "/" | "\\";

// Until the summary has arrived the page writes Windows paths, the form the game folders of most users take.
export function pathSeparator(os: string | null | undefined): PathSeparator {
  if (!os) return "\\";
  return os.toLowerCase().startsWith("win") ? "\\" : "/";
}

// Both separators are accepted in relative texts from mods and rules; the shown text uses one.
export function withSeparator(path: string, separator: PathSeparator): string {
  return path.replace(/[\\/]/g, separator);
}

// The folder a mod is installed to, relative to the game's root: "游戏根目录" and the folder without leading separators.
export function gameRootTargetText(installTargetDir: string | null | undefined, separator: PathSeparator): string {
  const folder = withSeparator((installTargetDir ?? "").trim(), separator).replace(/^[\\/]+/, "");
  return folder === "" ? "游戏根目录" : `游戏根目录${separator}${folder}`;
}

// The same cache entry as the root's summary query, so no second request is made.
export function usePathSeparator(): PathSeparator {
  const summary = useQuery({ queryKey: ["desktop", "app-summary"], queryFn: getAppSummary });
  return pathSeparator(summary.data?.os);
}
