// The addresses of the outside sites and of the maker's services, read once at start from the program that serves
// the page ("/endpoints.json", the page's share of the program's endpoints record). The public sites always have
// an address (the program's or the built-in one); a maker's service that is missing is not configured, and its
// feature says so. Outside the program (a plain browser preview) there is no such record: the page then takes
// the build's VITE_KORVEL_* addresses.
import { useSyncExternalStore } from "react";
import { isDesktopShell } from "./core";

export interface PageEndpoints {
  nexusWeb: string;
  nexusUsers: string;
  thunderstore: string;
  deepseekPlatform: string;
  contentBackend?: string;
  resourceHub?: string;
  communityForum?: string;
  shareDrive?: string;
}

export const kEndpointsPath = "/endpoints.json";

export const kDefaultEndpoints: PageEndpoints = {
  nexusWeb: "https://www.nexusmods.com",
  nexusUsers: "https://users.nexusmods.com",
  thunderstore: "https://thunderstore.io",
  deepseekPlatform: "https://platform.deepseek.com",
};

const kPublicKeys = ["nexusWeb", "nexusUsers", "thunderstore", "deepseekPlatform"] as const;
const kMakerKeys = ["contentBackend", "resourceHub", "communityForum", "shareDrive"] as const;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The record from the program's answer: an answer that is not a JSON object counts as none; a key whose value is
// not a non-empty text is missing.
export function endpointsFrom(answer: unknown): PageEndpoints {
  const record: PageEndpoints = { ...kDefaultEndpoints };
  if (!isRecord(answer)) return record;
  for (const key of [...kPublicKeys, ...kMakerKeys]) {
    const value = answer[key];
    if (typeof value === "string" && value.trim() !== "") record[key] = value.trim();
  }
  return record;
}

let preview: { key: string; record: PageEndpoints } | null = null;

// The browser preview's record, from the build's addresses; the same object while they stay the same.
function previewEndpoints(): PageEndpoints {
  const env = import.meta.env ?? {};
  const answer = {
    contentBackend: env.VITE_KORVEL_CONTENT_BACKEND_URL,
    resourceHub: env.VITE_KORVEL_RESOURCE_HUB_URL,
    communityForum: env.VITE_KORVEL_COMMUNITY_URL,
    shareDrive: env.VITE_KORVEL_SHARE_DRIVE_URL,
  };
  const key = JSON.stringify(answer);
  if (preview?.key !== key) preview = { key, record: endpointsFrom(answer) };
  return preview.record;
}

let served: PageEndpoints | null = null;
let loading: Promise<PageEndpoints> | null = null;
const listeners = new Set<() => void>();

async function fetchServed(): Promise<PageEndpoints> {
  try {
    const answer = await fetch(kEndpointsPath, { cache: "no-store", credentials: "same-origin" });
    if (!answer.ok) return endpointsFrom(null);
    return endpointsFrom(await answer.json());
  } catch {
    return endpointsFrom(null);
  }
}

// Reads the program's record the first time it is asked for; later calls answer the same record.
export function loadEndpoints(): Promise<PageEndpoints> {
  if (!isDesktopShell()) return Promise.resolve(previewEndpoints());
  if (served) return Promise.resolve(served);
  loading ??= fetchServed().then((record) => {
    served = record;
    for (const listener of listeners) listener();
    return record;
  });
  return loading;
}

// The record, or null while the program's answer is still on its way.
export function currentEndpoints(): PageEndpoints | null {
  if (!isDesktopShell()) return previewEndpoints();
  if (!served) void loadEndpoints();
  return served;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useEndpoints(): PageEndpoints | null {
  return useSyncExternalStore(subscribe, currentEndpoints, currentEndpoints);
}

// One address of the record: undefined while it is read or when the program names none.
export function useEndpoint(key: keyof PageEndpoints): string | undefined {
  return useEndpoints()?.[key];
}

// Tests start each case from an unread record, or from a given one.
export function resetEndpointsForTests(record: PageEndpoints | null = null): void {
  served = record;
  loading = null;
  preview = null;
}
