// What the background file is, told from its name alone: the page never sniffs the bytes.

export interface MediaKind {
  // Lower-cased, without the dot; empty when the name has none.
  extension: string;
  isVideo: boolean;
  mimeType: string;
}

const kMimeTypes: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  bmp: "image/bmp",
  gif: "image/gif",
  mp4: "video/mp4",
  m4v: "video/x-m4v",
  webm: "video/webm",
  ogg: "video/ogg",
  ogv: "video/ogg",
};

const kVideoExtensions = new Set(["mp4", "m4v", "webm", "ogg", "ogv"]);

// A Windows long path may hold "?" as part of its prefix, so only other paths lose a query or fragment part.
const kLongPathPrefix = "\\\\?\\";

export function mediaExtension(path: string): string {
  let name = path;
  if (!name.startsWith(kLongPathPrefix)) {
    const cut = name.search(/[?#]/);
    if (cut >= 0) name = name.slice(0, cut);
  }
  return /\.([A-Za-z0-9]+)$/.exec(name)?.[1].toLowerCase() ?? "";
}

export function mediaKind(path: string): MediaKind {
  const extension = mediaExtension(path);
  return {
    extension,
    isVideo: kVideoExtensions.has(extension),
    mimeType: kMimeTypes[extension] ?? "application/octet-stream",
  };
}

// Web addresses and inline pictures or videos are shown as they are; everything else is a file read as bytes.
export function isDirectMediaAddress(path: string): boolean {
  return /^(https?:\/\/|data:(image|video)\/)/i.test(path);
}
