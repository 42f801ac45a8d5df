// Per-game choices that belong to single screens but must outlive them: the root keeps them, so that leaving a
// screen and coming back finds the same order, selection and profile. Two of them are remembered across starts.
import { useCallback, useMemo, useState } from "react";
import { readObject, writeObject } from "../client/local-store";

export const kSelectedProfilesKey = "korvel.selectedModProfileIdsByGame";
export const kCatalogLocalIdsKey = "korvel.catalogGameLocalIds";
export const kDefaultKeepLatest = 5;

export interface KeyedMap<V> {
  values: Readonly<Record<string, V>>;
  // null removes the entry.
  set(key: string, value: V | null): void;
}

// Only text values are taken from a stored object; anything else in it reads as missing.
function readStoredTexts(storageKey: string): Record<string, string> {
  const stored = readObject(storageKey);
  return Object.fromEntries(Object.entries(stored).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
}

export function useKeyedMap<V>(storageKey?: string): KeyedMap<V> {
  const [values, setValues] = useState<Record<string, V>>(() =>
    storageKey ? (readStoredTexts(storageKey) as Record<string, V>) : {},
  );
  const set = useCallback(
    (key: string, value: V | null) => {
      setValues((previous) => {
        const next = { ...previous };
        if (value === null) delete next[key];
        else next[key] = value;
        if (storageKey) writeObject(storageKey, next);
        return next;
      });
    },
    [storageKey],
  );
  return useMemo(() => ({ values, set }), [values, set]);
}

export interface PerGameMaps {
  // Game id to the mod file names in the order the user arranged (mod list).
  displayOrders: KeyedMap<string[]>;
  // Game id to the file names picked in the selection bar.
  selectedMods: KeyedMap<string[]>;
  // Game id to how many save backups a prune keeps; see keepLatestFor.
  keepLatest: KeyedMap<number>;
  // Game id to the selected mod profile id (stored).
  selectedProfiles: KeyedMap<string>;
  // Catalogue game id to the local game id it was added as (stored).
  catalogLocalIds: KeyedMap<string>;
}

export function usePerGameMaps(): PerGameMaps {
  const displayOrders = useKeyedMap<string[]>();
  const selectedMods = useKeyedMap<string[]>();
  const keepLatest = useKeyedMap<number>();
  const selectedProfiles = useKeyedMap<string>(kSelectedProfilesKey);
  const catalogLocalIds = useKeyedMap<string>(kCatalogLocalIdsKey);
  return useMemo(
    () => ({ displayOrders, selectedMods, keepLatest, selectedProfiles, catalogLocalIds }),
    [displayOrders, selectedMods, keepLatest, selectedProfiles, catalogLocalIds],
  );
}

export function keepLatestFor(maps: PerGameMaps, gameId: string): number {
  return maps.keepLatest.values[gameId] ?? kDefaultKeepLatest;
}

