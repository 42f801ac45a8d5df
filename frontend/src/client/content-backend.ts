// The maker's content backend, read straight from the page: catalogue games, home content, the startup
// announcement, cloud-update notices and tutorial links. Read-only; no time limits, no retries here.
import { buildContentConfig, type ContentConfig } from "./content-config";
import { normaliseImportRules, type ImportInstallRules } from "./import-rules";
import { readText, removeKey } from "./local-store";

export const kBackendBaseUrlKey = "korvel.backendBaseUrl";

const trimBase = (value: string) => value.trim().replace(/\/+$/, "");

// The effective base address; the empty text means the content backend is off and nothing is requested.
export function resolveBackendBaseUrl(config: ContentConfig = buildContentConfig()): string {
  const stored = readText(kBackendBaseUrlKey);
  if (stored !== null) {
    const hub = config.resourceHubUrl.replace(/\/$/, "");
    if (hub !== "" && trimBase(stored) === hub) {
      // An old build stored the resource hub here by mistake; it is not a content backend.
      removeKey(kBackendBaseUrlKey);
      return trimBase(config.defaultBackendBaseUrl);
    }
    return trimBase(stored);
  }
  return trimBase(config.defaultBackendBaseUrl);
}

export function resolveImageUrl(base: string, value: string | null | undefined): string | null {
  if (value === undefined || value === null) return null;
  if (value === "") return "";
  if (/^(https?:\/\/|data:|blob:)/i.test(value)) return value;
  return value.startsWith("/") ? `${base}${value}` : `${base}/${value}`;
}

export async function fetchJson<T>(base: string, path: string, options: { method?: string; body?: unknown } = {}): Promise<T> {
  const response = await fetch(`${base}${path}`, {
    method: options.method ?? "GET",
    headers: { "Content-Type": "application/json" },
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  if (!response.ok) {
    const body = await response.text().catch(() => "");
    throw new Error(body || `Request failed: ${response.status}`);
  }
  return (await response.json()) as T;
}

export interface CatalogGameEntry {
  id: number;
  display_name: string;
  launcher_hint?: string;
  launch_level?: number;
  mod_storage_key?: string;
  executable_name?: string;
  default_mod_path?: string;
  default_save_path?: string;
  import_rules: ImportInstallRules | null;
  cover_image_url?: string | null;
  description?: string;
  notes?: string;
  launch_tip?: string;
}

export interface HomeAnnouncement {
  id: number | string;
  active: boolean;
  sort_order?: number;
  display_size?: string;
  title?: string;
  subtitle?: string;
  badge?: string;
  image_url?: string | null;
  target_url?: string;
}

export interface HomeQuickLink {
  id: number | string;
  active: boolean;
  label?: string;
  description?: string;
  url?: string;
}

export interface HomeContent {
  announcements: HomeAnnouncement[];
  quick_links: HomeQuickLink[];
}

export interface StartupAnnouncement {
  id: number | string;
  active: boolean;
  title?: string;
  content?: string;
  image_url?: string | null;
}

export interface CloudUpdate {
  active: boolean;
  dialog_title?: string;
  dialog_content?: string;
  image_url?: string | null;
  install_logic?: unknown;
  target_url?: string;
  cta_label?: string;
}

export interface TutorialLinks {
  game_setup_tutorial_url?: string;
}

export async function fetchCatalogGames(base: string): Promise<CatalogGameEntry[]> {
  const list = await fetchJson<unknown>(base, "/api/v1/games?status=show");
  if (!Array.isArray(list)) return [];
  return list.map((entry: Record<string, unknown>) => ({
    ...(entry as unknown as CatalogGameEntry),
    cover_image_url: resolveImageUrl(base, entry.cover_image_url as string | null | undefined),
    import_rules: normaliseImportRules(entry.import_rules),
  }));
}

export async function fetchHomeContent(base: string): Promise<HomeContent> {
  const record = await fetchJson<Partial<HomeContent> | null>(base, "/api/v1/desktop-content/home");
  const announcements = Array.isArray(record?.announcements) ? record.announcements : [];
  return {
    ...record,
    announcements: announcements.map((item) => ({ ...item, image_url: resolveImageUrl(base, item.image_url) })),
    quick_links: Array.isArray(record?.quick_links) ? record.quick_links : [],
  };
}

export async function fetchStartupAnnouncement(base: string): Promise<StartupAnnouncement | null> {
  const record = await fetchJson<StartupAnnouncement | null>(base, "/api/v1/desktop-content/startup-announcement");
  return record ? { ...record, image_url: resolveImageUrl(base, record.image_url) } : null;
}

export async function fetchCloudUpdate(base: string, localGameId: string): Promise<CloudUpdate | null> {
  const path = `/api/v1/cloud-updates/by-game?desktop_game_id=${encodeURIComponent(localGameId)}`;
  const record = await fetchJson<CloudUpdate | null>(base, path);
  return record ? { ...record, image_url: resolveImageUrl(base, record.image_url) } : null;
}

export function fetchTutorialLinks(base: string): Promise<TutorialLinks> {
  return fetchJson<TutorialLinks>(base, "/api/v1/app-settings/tutorial-links");
}
