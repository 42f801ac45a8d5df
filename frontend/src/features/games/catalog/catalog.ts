// The catalogue of recommended games (backend records filled in from the built-in table), how a catalogue entry
// and a local game are recognised as the same game, and the map that remembers which local game an entry became.
import type { CatalogGameEntry } from "../../../client/content-backend";
import type { ImportInstallRules } from "../../../client/import-rules";
import type { GameView } from "../../../client/types";
import { kBuiltInGames, kDefaultCover, kGameArt, type BuiltInGame, type GameArt } from "./game-table";

export interface RecommendedGame {
  id: string;
  name: string;
  launcherHint: string;
  launchLevel: number;
  modStorageKey: string | null;
  executableHint: string;
  defaultModPath: string | null;
  defaultSavePath: string | null;
  importRules: ImportInstallRules | null;
  coverImageUrl: string | null;
  description: string;
  notes: string;
  cover: string;
  badge: string;
}

// The fields of a local game this page reads; the game library answers them all, older records may lack some.
export interface LocalGame extends GameView {
  launcherHint?: string;
  launchLevel?: number;
  modStorageKey?: string;
  executableHint?: string;
  defaultModPath?: string;
  defaultSavePath?: string;
  description?: string;
  notes?: string;
  installDir?: string;
  detectedInstallDirs?: string[];
  modsDir?: string;
  savesDir?: string;
  coverImagePath?: string;
  coverImageUrl?: string;
  sourceKind?: string;
  status?: string;
}


export const str = (value: unknown): string => (typeof value === "string" ? value : "");

// Letters and digits of any script only, so "Baldur's Gate 3" and "baldurs gate 3" meet.
export function nameKey(text: string | null | undefined): string {
  return (text ?? "").trim().toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
}

export function storageSlug(text: string | null | undefined): string {
  return (text ?? "")
    .trim()
    .toLowerCase()
    .replace(/\s+/g, "")
    .replace(/[^a-z0-9_-]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

const nonEmpty = (value: string | null | undefined): string | null => (value && value !== "" ? value : null);

function builtInRowFor(displayName: string): BuiltInGame | undefined {
  return kBuiltInGames.find((row) => row.name === displayName || row.launcherHint === displayName);
}

export function defaultBadge(name: string): string {
  return [...name].slice(0, 10).join("").toUpperCase();
}

export function entryFromRecord(record: CatalogGameEntry): RecommendedGame {
  const name = str(record.display_name);
  const row = builtInRowFor(name);
  return {
    id: `remote-game-${record.id}`,
    name,
    launcherHint: nonEmpty(str(record.launcher_hint)) ?? name,
    launchLevel: typeof record.launch_level === "number" ? record.launch_level : 0,
    modStorageKey: nonEmpty(str(record.mod_storage_key)),
    executableHint: nonEmpty(str(record.executable_name)) ?? row?.executableHint ?? "",
    defaultModPath: nonEmpty(str(record.default_mod_path)),
    defaultSavePath: nonEmpty(str(record.default_save_path)),
    importRules: record.import_rules ?? null,
    coverImageUrl: nonEmpty(str(record.cover_image_url)),
    description: str(record.description),
    notes: nonEmpty(str(record.notes)) ?? row?.notes ?? "",
    cover: row?.cover ?? kDefaultCover,
    badge: row?.badge ?? defaultBadge(name),
  };
}

export function catalogEntries(records: readonly CatalogGameEntry[] | undefined): RecommendedGame[] {
  return (records ?? []).map(entryFromRecord);
}

const equalKeys = (a: string, b: string) => a !== "" && a === b;

export function isSameGame(local: LocalGame, entry: RecommendedGame): boolean {
  const entrySlug = storageSlug(entry.modStorageKey);
  const localHint = nameKey(local.launcherHint);
  return (
    equalKeys(local.id, entrySlug) ||
    equalKeys(storageSlug(local.modStorageKey), entrySlug) ||
    equalKeys(nameKey(local.name), nameKey(entry.name)) ||
    equalKeys(localHint, nameKey(entry.launcherHint)) ||
    equalKeys(localHint, nameKey(entry.id)) ||
    equalKeys(nameKey(local.name), nameKey(entry.launcherHint)) ||
    equalKeys(localHint, nameKey(entry.name))
  );
}

export type CatalogLocalIds = Record<string, string>;

export function localGameOf(
  entry: RecommendedGame,
  games: readonly LocalGame[],
  map: Readonly<CatalogLocalIds>,
): LocalGame | null {
  const mapped = map[entry.id];
  const byMap = mapped ? games.find((game) => game.id === mapped) : undefined;
  return byMap ?? games.find((game) => isSameGame(game, entry)) ?? null;
}

// Local games borrow the description and cover of their catalogue entry where they have none of their own.
export function listedLocalGames(games: readonly LocalGame[], entries: readonly RecommendedGame[]): LocalGame[] {
  return games.map((game) => {
    const entry = entries.find((candidate) => isSameGame(game, candidate));
    if (!entry) return game;
    return {
      ...game,
      description: str(game.description) || entry.description,
      coverImageUrl: str(game.coverImageUrl) || (entry.coverImageUrl ?? undefined),
    };
  });
}

export function cardLook(game: LocalGame): GameArt {
  const ids = [game.id, game.name, str(game.launcherHint)].filter((value) => value !== "");
  const row = kBuiltInGames.find((candidate) =>
    [candidate.id, candidate.name, candidate.launcherHint].some((value) => ids.includes(value)),
  );
  if (row) return { cover: row.cover, badge: row.badge };
  return kGameArt[game.id] ?? { cover: kDefaultCover, badge: game.name };
}

// The entry the configure dialog shows for a local game: the same game, else a loose name match (logged, since
// the backend's rules may then belong to another game), else one made from the local game itself.
export function entryForLocalGame(game: LocalGame, entries: readonly RecommendedGame[]): RecommendedGame {
  const strict = entries.find((entry) => isSameGame(game, entry));
  if (strict) return strict;
  const key = nameKey(game.name);
  const loose =
    key === ""
      ? undefined
      : entries.find((entry) => {
          const other = nameKey(entry.name);
          return other !== "" && (other.includes(key) || key.includes(other));
        });
  if (loose) {
    console.warn(`[catalog] 「${game.name}」未严格匹配到后台条目，宽松匹配到「${loose.name}」`);
    return loose;
  }
  console.warn(`[catalog] 「${game.name}」未严格匹配到后台条目，宽松匹配也失败，将退回本地条目（后台规则会丢失）`);
  return {
    id: `local-game-${game.id}`,
    name: game.name,
    launcherHint: str(game.launcherHint),
    launchLevel: typeof game.launchLevel === "number" ? game.launchLevel : 0,
    modStorageKey: nonEmpty(str(game.modStorageKey)) ?? nonEmpty(str(game.launcherHint)),
    executableHint: str(game.executableHint),
    defaultModPath: nonEmpty(str(game.defaultModPath)),
    defaultSavePath: nonEmpty(str(game.defaultSavePath)),
    importRules: null,
    coverImageUrl: nonEmpty(str(game.coverImageUrl)) ?? nonEmpty(str(game.coverImagePath)),
    description: str(game.description),
    notes: str(game.notes),
    cover: kDefaultCover,
    badge: defaultBadge(game.name),
  };
}

// The key under which a new game and the entry it came from meet after a display-filter confirm.
export function additionKey(record: { modStorageKey?: string | null; launcherHint?: string | null; name: string }) {
  return storageSlug(record.modStorageKey || record.launcherHint || record.name);
}
