// The features hold their own data: none reaches into the page's root or into another feature, and the shared
// pieces reach into neither.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const kSrc = resolve(__dirname, "..");

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

// Each relative import of a file, as a path below src/.
function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  return [...text.matchAll(/(?:from|import|vi\.mock\()\s*["'](\.[^"']+)["']/g)].map((m) =>
    relative(kSrc, resolve(dirname(file), m[1])),
  );
}

function offending(folder: string, allowed: (file: string, target: string) => boolean): string[] {
  return sourceFiles(join(kSrc, folder)).flatMap((file) =>
    importsOf(file)
      .filter((target) => !allowed(relative(kSrc, file), target))
      .map((target) => `${relative(kSrc, file)} -> ${target}`),
  );
}

const featureOf = (path: string) => path.split("/")[1];

describe("import edges", () => {
  it("keep every feature to itself and the shared layers", () => {
    const bad = offending("features", (file, target) =>
      target.startsWith("features/") ? featureOf(target) === featureOf(file) : !target.startsWith("app/"));
    expect(bad).toEqual([]);
  });

  it.each(["lib", "components", "client"])("keep %s free of the root and the features", (folder) => {
    const bad = offending(folder, (_file, target) => !target.startsWith("app/") && !target.startsWith("features/"));
    expect(bad).toEqual([]);
  });
});
