// The mod sites of the browse screen and the address of a site for a game: the two built-in sites, the user's own
// sites and the hidden built-ins (all three kept in local storage), the game slug, the site's path word for a
// game and the filling of a site's address template.
import { readText, writeText } from "../../client/local-store";
import type { PageEndpoints } from "../../client/endpoints";

export interface BrowseSite {
  id: string;
  name: string;
  // An address with optional "{game}", "{game_en}" and "{game_id}".
  urlTemplate: string;
  // Game id or game slug to the site's path word (built-in sites only).
  gamePathMap?: Record<string, string>;
  builtin: boolean;
}

export interface BrowseGame {
  id: string;
  name: string;
  executableHint?: string | null;
}

export const kCustomSitesKey = "mod-manager:custom-browse-sites";
export const kHiddenSitesKey = "mod-manager:browse-hidden-sites";
export const kNativeModeKey = "mod-manager:browse-native";

export const kNexusSiteId = "nexusmods";
export const kThunderstoreSiteId = "thunderstore";

// Ids that earlier versions could hide; they name no site any more and are never kept.
const kRetiredSiteIds = new Set(["3dmgame", "steam-workshop"]);

export const kNexusDomains: Record<string, string> = {
  cyberpunk2077: "cyberpunk2077",
  skyrimse: "skyrimspecialedition",
  skyrim: "skyrim",
  fallout4: "fallout4",
  falloutnv: "newvegas",
  fallout3: "fallout3",
  oblivion: "oblivion",
  morrowind: "morrowind",
  witcher3: "witcher3",
  stardewvalley: "stardewvalley",
  hogwartslegacy: "hogwartslegacy",
  eldenring: "eldenring",
  re4remake: "residentevil4remake",
  bg3: "baldursgate3",
  starfield: "starfield",
  "how-to-fish": "howtofish",
  howtofish: "howtofish",
  sottr: "shadowofthetombraider",
  shadowofthetombraider: "shadowofthetombraider",
  rottr: "riseofthetombraider",
  riseofthetombraider: "riseofthetombraider",
  tombraider: "tombraider2013",
  taleofimmortal: "taleofimmortal",
  guigubahuang: "taleofimmortal",
  reddeadredemption2: "reddeadredemption2",
  rdr2: "reddeadredemption2",
  gtav: "gtav",
  gta5: "gtav",
  citiesskylines: "citiesskylines",
  monsterhunterworld: "monsterhunterworld",
  blackmythwukong: "blackmythwukong",
};

export const kThunderstoreCommunities: Record<string, string> = {
  cyberpunk2077: "cyberpunk-2077",
  skyrimse: "skyrim-special-edition",
  witcher3: "the-witcher-3-wild-hunt",
  stardewvalley: "stardew-valley",
  hogwartslegacy: "hogwarts-legacy",
  eldenring: "elden-ring",
  valheim: "valheim",
  "how-to-fish": "how-to-fish",
  howtofish: "how-to-fish",
};

const withoutFinalSlash = (address: string) => address.replace(/\/+$/, "");

// The built-in sites, on the hosts of the endpoints record, in their order.
export function builtinSites(endpoints: Pick<PageEndpoints, "nexusWeb" | "thunderstore">): BrowseSite[] {
  return [
    {
      id: kNexusSiteId,
      name: "N网 (NexusMods)",
      urlTemplate: `${withoutFinalSlash(endpoints.nexusWeb)}/games/{game}`,
      gamePathMap: kNexusDomains,
      builtin: true,
    },
    {
      id: kThunderstoreSiteId,
      name: "Thunderstore",
      urlTemplate: `${withoutFinalSlash(endpoints.thunderstore)}/c/{game}/`,
      gamePathMap: kThunderstoreCommunities,
      builtin: true,
    },
  ];
}

function readArray(key: string): unknown[] {
  const text = readText(key);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

// The user's sites, taken as they were stored.
export function readCustomSites(): BrowseSite[] {
  return readArray(kCustomSitesKey) as BrowseSite[];
}

export function writeCustomSites(sites: BrowseSite[]): void {
  writeText(kCustomSitesKey, JSON.stringify(sites));
}

export function keptHiddenIds(ids: readonly unknown[]): string[] {
  return ids.filter((id): id is string => typeof id === "string" && !kRetiredSiteIds.has(id));
}

export function readHiddenSiteIds(): string[] {
  return keptHiddenIds(readArray(kHiddenSitesKey));
}

export function writeHiddenSiteIds(ids: readonly string[]): void {
  writeText(kHiddenSitesKey, JSON.stringify(keptHiddenIds(ids)));
}

export function readNativeMode(): boolean {
  return readText(kNativeModeKey) === "1";
}

export function writeNativeMode(native: boolean): void {
  writeText(kNativeModeKey, native ? "1" : "0");
}

export function visibleSites(builtins: BrowseSite[], custom: BrowseSite[], hidden: readonly string[]): BrowseSite[] {
  return [...builtins, ...custom].filter((site) => !hidden.includes(site.id));
}

// The visible site with the selected id, else the first visible site, else none.
export function currentSite(visible: BrowseSite[], selectedId: string): BrowseSite | null {
  return visible.find((site) => site.id === selectedId) ?? visible[0] ?? null;
}

// The game's executable name, reduced to what a site may use in an address: "C:\Games\Black_Myth Wukong.exe"
// gives "black-myth-wukong".
export function gameSlug(executableHint: string | null | undefined): string {
  const hint = executableHint ?? "";
  const last = hint.split(/[/\\]/).pop() ?? "";
  const name = last === "" ? hint : last;
  return name
    .replace(/\.exe$/i, "")
    .trim()
    .toLowerCase()
    .replace(/[\s_]+/g, "-")
    .replace(/[^a-z0-9-]/g, "");
}

export function pathWord(map: Record<string, string> | undefined, gameId: string, slug: string): string | null {
  const table = map ?? {};
  if (gameId !== "" && Object.hasOwn(table, gameId)) return table[gameId];
  if (slug !== "" && Object.hasOwn(table, slug)) return table[slug];
  if (slug !== "") return slug;
  if (gameId !== "") return gameId;
  return null;
}

// The site's template filled for the game; a placeholder without a value stays as written.
export function fillTemplate(site: BrowseSite, game: BrowseGame | null): string {
  const gameId = game?.id ?? "";
  const slug = gameSlug(game?.executableHint);
  const word = pathWord(site.gamePathMap, gameId, slug);
  let address = String(site.urlTemplate ?? "");
  if (word !== null) address = address.replaceAll("{game}", word);
  if (slug !== "") address = address.replaceAll("{game_en}", slug);
  if (gameId !== "") address = address.replaceAll("{game_id}", gameId);
  return address;
}

// Whether the Nexus site needs the back end to find the game's Nexus domain: neither the game id nor the slug is
// in the site's map.
export function needsNexusMatch(site: BrowseSite | null, game: BrowseGame | null): boolean {
  if (!site || site.id !== kNexusSiteId || !game) return false;
  const slug = gameSlug(game.executableHint);
  return !Object.hasOwn(kNexusDomains, game.id) && !(slug !== "" && Object.hasOwn(kNexusDomains, slug));
}

export interface NexusMatch {
  gameId: string;
  domain: string;
  name: string;
}

export interface SiteAddressInputs {
  site: BrowseSite | null;
  game: BrowseGame | null;
  nexusWeb: string;
  needed: boolean;
  match: NexusMatch | null;
  failed: boolean;
}

export function siteAddress({ site, game, nexusWeb, needed, match, failed }: SiteAddressInputs): string {
  if (!site) return "";
  if (site.id === kNexusSiteId) {
    const base = withoutFinalSlash(nexusWeb);
    if (match && game && match.gameId === game.id) return `${base}/games/${match.domain}`;
    if (needed && !failed) return `${base}/games`;
  }
  return fillTemplate(site, game);
}

// The domain the native catalogue list reads: the match for the selected game on the Nexus site, else the
// site's path word for the game, or empty.
export function catalogDomain(site: BrowseSite | null, game: BrowseGame | null, match: NexusMatch | null): string {
  if (!site) return "";
  if (site.id === kNexusSiteId && match && game && match.gameId === game.id) return match.domain;
  return pathWord(site.gamePathMap, game?.id ?? "", gameSlug(game?.executableHint)) ?? "";
}

export function offersNativeMode(inShell: boolean, site: BrowseSite | null): boolean {
  return inShell && (site?.id === kNexusSiteId || site?.id === kThunderstoreSiteId);
}

export const kAddressRefusedText = "网址必须以 http:// 或 https:// 开头";

// A new site of the user's from the dialog's inputs, or the text that refuses it.
export function newCustomSite(name: string, template: string, now: number = Date.now()): BrowseSite | string {
  const urlTemplate = template.trim();
  if (!/^https?:\/\//i.test(urlTemplate)) return kAddressRefusedText;
  return { id: `custom-${now}`, name: name.trim(), urlTemplate, builtin: false };
}
