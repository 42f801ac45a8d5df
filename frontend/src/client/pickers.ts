// Native file pickers through the host's dialogs. Outside the desktop shell each explains in an alert that the
// desktop program is needed and answers as if cancelled.
import type { DialogFilter, OpenDialogOptions } from "../bridge";
import { isDesktopShell } from "./core";

const kArchiveExtensions = ["zip", "zipx", "rar", "7z", "tar", "tgz", "tbz", "tbz2", "txz", "gz", "bz2", "xz"];
const kImageExtensions = ["png", "jpg", "jpeg", "webp", "bmp", "gif"];

const kFilters = {
  image: { name: "Image", extensions: kImageExtensions },
  background: { name: "Background media", extensions: [...kImageExtensions, "mp4", "m4v", "webm"] },
  executable: { name: "EXE", extensions: ["exe"] },
  archive: { name: "MOD archives", extensions: kArchiveExtensions },
} satisfies Record<string, DialogFilter>;

async function openDialog(options: OpenDialogOptions): Promise<unknown> {
  const dialog = await import("./dialog");
  return dialog.open(options);
}

function asPath(answer: unknown): string | null {
  return typeof answer === "string" ? answer : null;
}

function asPaths(answer: unknown): string[] {
  if (typeof answer === "string") return [answer];
  if (Array.isArray(answer) && answer.every((item) => typeof item === "string")) return answer as string[];
  return [];
}

async function pickOne(options: OpenDialogOptions, previewText: string): Promise<string | null> {
  if (!isDesktopShell()) {
    window.alert(previewText);
    return null;
  }
  return asPath(await openDialog({ ...options, multiple: false }));
}

async function pickMany(options: OpenDialogOptions, previewText: string): Promise<string[]> {
  if (!isDesktopShell()) {
    window.alert(previewText);
    return [];
  }
  return asPaths(await openDialog({ ...options, multiple: true }));
}

export const pickFolder = (title?: string) =>
  pickOne({ directory: true, title }, "Please use the desktop app to choose a folder.");

export const pickFolders = (title?: string) =>
  pickMany({ directory: true, title }, "Please use the desktop app to choose folders.");

export const pickImage = (title?: string) =>
  pickOne({ directory: false, title, filters: [kFilters.image] }, "Please use the desktop app to choose an image file.");

export const pickBackground = (title?: string) =>
  pickOne(
    { directory: false, title, filters: [kFilters.background] },
    "Please use the desktop app to choose a background file.",
  );

export const pickExecutable = (title?: string) =>
  pickOne({ directory: false, title, filters: [kFilters.executable] }, "Please use the desktop app to choose an EXE file.");

export const pickArchive = (title?: string) =>
  pickOne({ directory: false, title, filters: [kFilters.archive] }, "Please use the desktop app to choose a MOD archive.");

export const pickArchives = (title?: string) =>
  pickMany({ directory: false, title, filters: [kFilters.archive] }, "Please use the desktop app to choose MOD archives.");

// A place to write a ZIP file; the host asks before replacing an existing one.
export async function pickSaveZip(title: string, defaultPath: string): Promise<string | null> {
  if (!isDesktopShell()) {
    window.alert("Please use the desktop app to choose where to save.");
    return null;
  }
  const dialog = await import("./dialog");
  return asPath(await dialog.save({ title, defaultPath, filters: [{ name: "ZIP", extensions: ["zip"] }] }));
}
